#!/usr/bin/env bash
# Soak test (not part of the tests): HOURS (default 24) of 25 fps video with
# G.711 recorded at full speed from a one-minute 320x240 stream repeated with
# advancing time stamps, the periodic finish on; then read back.
#   bench/soak.sh [HOURS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
hours=${1:-24}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNEX_BUILD_BENCH=ON -DVARNEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target soak_bench varnex_cli >/dev/null
varnex=$build/bin/varnex
work=$build/soak
mkdir -p "$work"
ff() { ffmpeg -nostdin -hide_banner -v error -y "$@"; }
if [ ! -s "$work/in.sdv" ]; then
  ff -f lavfi -i "testsrc2=size=320x240:rate=25:duration=60" -c:v libx264 -preset ultrafast -g 25 -bf 0 \
    -pix_fmt yuv420p "$work/in.h264"
  ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=60" -f alaw -ar 8000 -ac 1 "$work/in.alaw"
  "$varnex" pack --quiet --fps 25 --width 320 --height 240 --audio "$work/in.alaw" --audio-format alaw \
    "$work/in.h264" "$work/in.sdv"
fi
status=0
/usr/bin/time -f 'process peak %M KiB, %e s wall' "$build/bin/soak_bench" "$work/in.sdv" "$work/soak.mp4" "$hours" || status=$?
if [ "$status" -eq 0 ]; then
  echo "ffprobe: $(ffprobe -v error -show_entries format=duration:stream=codec_name,nb_frames -of compact "$work/soak.mp4" | tr '\n' ' ')"
fi
rm -f "$work/soak.mp4"
exit "$status"
