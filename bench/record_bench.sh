#!/usr/bin/env bash
# Recording speed: `varnex record` of a 5-minute 1080p 25 fps H.264 stream
# (about 150 MB) against `ffmpeg -c copy` remuxing the same elementary stream
# to MP4 and against `cp --reflink=never` of the private stream file, in one
# run. Prints the times, the ratios and the recorder's peak memory.
#   bench/record_bench.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-build}")
work=${2:-$build/bench-record}
mkdir -p "$work"
cd "$work"
varnex=$build/bin/varnex
export LD_LIBRARY_PATH=$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
seconds=${VARNEX_BENCH_SECONDS:-300}

source "$here/record_input.sh"
best() {  # best of three runs of a command, in seconds
  local b=""
  for _ in 1 2 3; do
    rm -f out.mp4 out_ff.mp4 copy.sdv
    local t0 t1 d
    t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || (( $(echo "$d < $b" | bc -l) )); then b=$d; fi
  done
  echo "$b"
}
cat es_$seconds.h264 es_$seconds.sdv >/dev/null  # warm the page cache

t_rec=$(best "$varnex" record --quiet es_$seconds.sdv out.mp4)
t_ff=$(best ffmpeg -nostdin -v error -y -f h264 -framerate 25 -i es_$seconds.h264 -c copy out_ff.mp4)
t_cp=$(best cp --reflink=never es_$seconds.sdv copy.sdv)
t_lib=""
if [ -x "$build/bin/record_frames_bench" ]; then
  t_lib=$(best "$build/bin/record_frames_bench" es_$seconds.sdv out.mp4)
fi
peak_kib=$( { /usr/bin/time -f '%M' "$varnex" record --quiet es_$seconds.sdv out.mp4 >/dev/null; } 2>&1 | tail -1)
size=$(stat -c %s es_$seconds.sdv)

printf 'input            %d bytes, %s s of 1080p25\n' "$size" "$seconds"
printf 'varnex record    %.3f s\n' "$t_rec"
printf 'ffmpeg -c copy   %.3f s   (varnex is %.2fx faster; target >= 4)\n' "$t_ff" "$(echo "$t_ff / $t_rec" | bc -l)"
printf 'cp               %.3f s   (varnex takes %.2fx cp; target <= 1.3)\n' "$t_cp" "$(echo "$t_rec / $t_cp" | bc -l)"
if [ -n "$t_lib" ]; then
  printf 'library alone    %.3f s   (MP4Rt_Write over the mapped file: %.2fx cp)\n' "$t_lib" "$(echo "$t_lib / $t_cp" | bc -l)"
fi
printf 'peak memory      %.1f MiB (target < 32)\n' "$(echo "$peak_kib / 1024" | bc -l)"
rm -f out.mp4 out_ff.mp4 copy.sdv
