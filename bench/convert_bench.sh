#!/usr/bin/env bash
# SDV conversion speed: `varnex convert` (through libSievoSDK.so and MP4_ConvertSdvToMp4) of a
# 5-minute 1080p 25 fps H.264 SDV file against `varnex record` of the same file, in one run.
# Target: conversion within 1.1 times the recording. Shares its input with record_bench.sh.
#   bench/convert_bench.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-build}")
work=${2:-$build/bench-record}
mkdir -p "$work"
cd "$work"
varnex=$build/bin/varnex
seconds=${VARNEX_BENCH_SECONDS:-300}

source "$here/record_input.sh"
median() {  # median of five runs of a command, in seconds
  local runs=()
  for _ in 1 2 3 4 5; do
    rm -f out_rec.mp4 out_conv.mp4
    local t0 t1
    t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
    runs+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${runs[@]}" | sort -g | sed -n 3p
}
cat es_$seconds.sdv >/dev/null  # warm the page cache

t_rec=$(median "$varnex" record --quiet es_$seconds.sdv out_rec.mp4)
t_conv=$(median "$varnex" convert --quiet es_$seconds.sdv out_conv.mp4)
peak_kib=$( { /usr/bin/time -f '%M' "$varnex" convert --quiet es_$seconds.sdv out_conv.mp4 >/dev/null; } 2>&1 | tail -1)

printf 'input            %d bytes, %s s of 1080p25\n' "$(stat -c %s es_$seconds.sdv)" "$seconds"
printf 'varnex record    %.3f s (median of 5)\n' "$t_rec"
printf 'varnex convert   %.3f s (median of 5; %.2fx record; target <= 1.1)\n' "$t_conv" "$(echo "$t_conv / $t_rec" | bc -l)"
printf 'peak memory      %.1f MiB (convert)\n' "$(echo "$peak_kib / 1024" | bc -l)"
rm -f out_rec.mp4 out_conv.mp4
