#!/usr/bin/env bash
# Reader benchmark: a 5-minute 1080p recording read to Annex B three ways, in
# one run: `varnex play --annexb`, `ffmpeg -c copy -bsf:v h264_mp4toannexb`, and
# `cat` of the same file (the floor: bytes through the page cache).
#
#   bench/play_bench.sh [BUILD_DIR] [WORK_DIR]
#
# The recording is made once into WORK_DIR (default BUILD_DIR/bench-work): a
# 1080p H.264 stream from FFmpeg's test source, packed with `varnex pack` and
# recorded with `varnex record`. Each reader runs 3 times; the best wall time
# counts. Targets: varnex faster than FFmpeg and within 2x of cat.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=${2:-$build/bench-work}
mkdir -p "$work"
varnex="$build/bin/varnex"
ff() { ffmpeg -nostdin -hide_banner -v error -y "$@"; }

es="$work/1080p_5min.h264"
sdv="$work/1080p_5min.sdv"
mp4="$work/1080p_5min.mp4"
if [ ! -s "$mp4" ]; then
  [ -s "$es" ] || ff -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=300" -c:v libx264 -preset ultrafast \
    -g 50 -bf 0 -pix_fmt yuv420p "$es"
  "$varnex" pack --quiet --codec h264 --fps 25 --width 1920 --height 1080 "$es" "$sdv"
  "$varnex" record --quiet "$sdv" "$mp4"
fi
size=$(stat -c %s "$mp4")

best() {  # best wall time in seconds of 3 runs of "$@"; OUT is removed before each run
  local b=""
  for _ in 1 2 3; do
    rm -f "$OUT"
    sync
    local t0 t1 d
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" = 1 ]; then b=$d; fi
  done
  printf '%.3f' "$b"
}

cat "$mp4" > /dev/null  # warm the page cache for every reader alike
t_cat=$(OUT=$work/cat.out best sh -c "cat '$mp4' > '$work/cat.out'")
t_ff=$(OUT=$work/ffmpeg.h264 best ff -i "$mp4" -map 0:v:0 -c copy -bsf:v h264_mp4toannexb -f h264 "$work/ffmpeg.h264")
t_vx=$(OUT=$work/varnex.h264 best "$varnex" play --quiet "$mp4" - --annexb "$work/varnex.h264")
rm -f "$work/varnex.h264"
rss=$( { /usr/bin/time -f '%M' "$varnex" play --quiet "$mp4" - --annexb "$work/varnex.h264" >/dev/null; } 2>&1 | tail -1)
frames=$("$varnex" play --json "$mp4" - --annexb "$work/varnex.h264" | sed -n 's/.*"frames":\([0-9]*\).*/\1/p')

echo "file: $mp4 ($size bytes, $frames frames)"
printf '%-28s %8s s\n' "cat" "$t_cat" "ffmpeg -c copy (annexb)" "$t_ff" "varnex play --annexb" "$t_vx"
echo "varnex peak RSS: ${rss} KiB"
printf 'varnex / ffmpeg: %.2f   varnex / cat: %.2f\n' "$(echo "$t_vx / $t_ff" | bc -l)" "$(echo "$t_vx / $t_cat" | bc -l)"
if cmp -s "$work/varnex.h264" "$work/ffmpeg.h264"; then echo "annexb outputs: identical bytes"; else echo "annexb outputs: differ in bytes (start-code lengths / parameter-set placement)"; fi
