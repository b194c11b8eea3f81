#!/usr/bin/env bash
# Repair speed against file size: `varnex repair` of recordings cut short (a
# 1080p25 4 Mbit/s H.264 stream recorded with --finish-every, the file cut at
# 90%, so the walk crosses the finishes' movie boxes and ends on a torn
# sample), for several lengths, against copying the same file with cp and
# making the copy durable (sync --data), which is the floor for a tool that
# reads a file once and writes it once. Prints MiB/s and the time per MiB,
# which stays flat when repair is linear in the file size.
#   bench/repair_bench.sh [BUILD_DIR] [WORK_DIR]     (lengths: VARNEX_BENCH_LENGTHS="30 120 300")
set -euo pipefail
build=$(realpath "${1:-build}")
work=${2:-$build/bench-repair}
mkdir -p "$work"
cd "$work"
varnex=$build/bin/varnex
export LD_LIBRARY_PATH=$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
lengths=${VARNEX_BENCH_LENGTHS:-30 120 300}

now() { date +%s.%N; }
best() {  # best of three runs of a command, in seconds
  local b=""
  for _ in 1 2 3; do
    rm -f rep.mp4 copy.mp4
    local t0 t1 d
    t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || (( $(echo "$d < $b" | bc -l) )); then b=$d; fi
  done
  echo "$b"
}
copy_durable() { cp --reflink=never "$1" "$2" && sync --data "$2"; }

printf '%-8s %10s %12s %12s %10s %12s %10s\n' length MiB repair_s repair_MiB/s ms/MiB copy+sync_s ratio
for s in $lengths; do
  if [ ! -f es_$s.h264 ]; then
    echo "making a ${s}s 1080p stream (once)..." >&2
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$s" \
      -c:v libx264 -preset ultrafast -b:v 4000k -maxrate 4000k -bufsize 8000k -g 50 -bf 0 -pix_fmt yuv420p \
      -threads 4 es_$s.h264
  fi
  if [ ! -f cut_$s.mp4 ]; then
    "$varnex" pack --quiet --fps 25 --width 1920 --height 1080 es_$s.h264 es_$s.sdv
    "$varnex" record --quiet --finish-every es_$s.sdv full_$s.mp4
    size=$(stat -c %s full_$s.mp4)
    head -c $((size * 9 / 10)) full_$s.mp4 > cut_$s.mp4
    rm -f full_$s.mp4 es_$s.sdv
  fi
  cat cut_$s.mp4 > /dev/null  # warm the page cache
  t_rep=$(best "$varnex" repair cut_$s.mp4 rep.mp4)
  t_cp=$(best copy_durable cut_$s.mp4 copy.mp4)
  mib=$(echo "$(stat -c %s cut_$s.mp4) / 1048576" | bc -l)
  printf '%-8s %10.1f %12.3f %12.0f %10.2f %12.3f %9.2fx\n' "${s}s" "$mib" "$t_rep" \
    "$(echo "$mib / $t_rep" | bc -l)" "$(echo "$t_rep * 1000 / $mib" | bc -l)" "$t_cp" \
    "$(echo "$t_rep / $t_cp" | bc -l)"
done
peak_kib=$( { /usr/bin/time -f '%M' "$varnex" repair cut_${lengths##* }.mp4 rep.mp4 >/dev/null; } 2>&1 | tail -1)
printf 'peak memory of the largest repair: %.1f MiB\n' "$(echo "$peak_kib / 1024" | bc -l)"
rm -f rep.mp4 copy.mp4
