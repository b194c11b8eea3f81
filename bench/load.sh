#!/usr/bin/env bash
# Load test (not part of the tests): 64 recordings at once on separate threads,
# each fed a 1080p25 4 Mbit/s H.264 stream with G.711 A-law, first at
# real-time pace, then flat out; then checks that every file FFmpeg decodes to
# the same frames as the source stream.
#   bench/load.sh [CHANNELS] [PACED_SECONDS]     (defaults 64 and the whole 60 s input)
# Builds into build-bench (release); inputs and outputs in build-bench/load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
channels=${1:-64}
paced=${2:-60}
jobs=${JOBS:-4}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNEX_BUILD_BENCH=ON -DVARNEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target load_bench varnex_cli >/dev/null
varnex=$build/bin/varnex
work=$build/load
mkdir -p "$work/out"
ff() { ffmpeg -nostdin -hide_banner -v error -y "$@"; }
if [ ! -s "$work/in.sdv" ]; then
  echo "== making a 60 s 1080p25 4 Mbit/s stream with G.711" >&2
  ff -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=60" -c:v libx264 -preset ultrafast \
    -b:v 4000k -maxrate 4000k -bufsize 8000k -g 50 -bf 0 -pix_fmt yuv420p -threads "$jobs" "$work/in.h264"
  ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=60" -f alaw -ar 8000 -ac 1 "$work/in.alaw"
  "$varnex" pack --quiet --fps 25 --width 1920 --height 1080 --audio "$work/in.alaw" --audio-format alaw \
    "$work/in.h264" "$work/in.sdv"
fi
rm -f "$work"/out/*.mp4
"$build/bin/load_bench" "$work/in.sdv" "$work/out" "$channels" "$paced"

echo "== decoding every file and the source (framemd5 of the video)" >&2
ff -f h264 -framerate 25 -i "$work/in.h264" -map 0:v -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}' > "$work/src.md5"
src_frames=$(wc -l < "$work/src.md5")
check() {  # prints "ok FILE" or "BAD FILE"
  local got; got=$(ffmpeg -nostdin -v error -threads 2 -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}')
  local want; want=$(cat "$2")
  # the paced run may stop before the end of the source: compare its frames
  if [ "$(printf '%s\n' "$want" | head -n "$(printf '%s\n' "$got" | wc -l)")" = "$got" ] && [ -n "$got" ]; then
    echo "ok $(printf '%s\n' "$got" | wc -l) $1"
  else
    echo "BAD $1"
  fi
}
export -f check
ls "$work"/out/*.mp4 | xargs -P "$jobs" -I{} bash -c 'check {} '"$work/src.md5" > "$work/check.txt"
bad=$(grep -c '^BAD' "$work/check.txt" || true)
flat_full=$(grep '^ok' "$work/check.txt" | grep flat_ | awk -v n="$src_frames" '$2 == n' | wc -l)
echo "decoded $(wc -l < "$work/check.txt") files: $bad differ from the source; $flat_full of $channels flat-out files have all $src_frames frames"
rm -f "$work"/out/*.mp4
[ "$bad" -eq 0 ]
