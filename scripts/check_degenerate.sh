#!/usr/bin/env bash
# Work and memory of untrusted input: each degenerate file of tests/play/degenerate_files.cpp
# (huge sample counts and sizes, every sample at one time, one key frame, records that match
# nothing, a million tiny boxes) costs at most 1 s of CPU and 64 MiB, both for every library
# call on it (MP4_Open, reading, seeks, inspection, repair) and for `varnex play` on it, which
# must end by itself. Each runs in a process of its own (play_degenerate_driver).
# Usage: scripts/check_degenerate.sh [BUILD_DIR]   (default: BUILD_DIR or build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$here/build}}
max_cpu_ms=${DEGENERATE_MAX_CPU_MS:-1000}
max_rss_kib=${DEGENERATE_MAX_RSS_KIB:-65536}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bin/play_degenerate_driver" "$dir" "$build/bin/varnex" >"$dir/report"
# calls NAME CPU_MS RSS_KIB EXIT OUTCOME... / play NAME CPU_MS RSS_KIB EXIT
awk -v cpu="$max_cpu_ms" -v rss="$max_rss_kib" '
  { printf "%-5s %-24s %5d ms %7d KiB exit %d\n", $1, $2, $3, $4, $5; rows++ }
  $3 > cpu { print "  " $1 " of " $2 " took " $3 " ms of CPU (at most " cpu ")"; bad++ }
  $4 > rss { print "  " $1 " of " $2 " peaked at " $4 " KiB (at most " rss ")"; bad++ }
  $1 == "calls" && $5 != 0 { print "  the calls on " $2 " did not finish (exit " $5 ")"; bad++ }
  $1 == "play" && $5 < 0 { print "  varnex play on " $2 " did not end by itself"; bad++ }
  END { if (rows == 0) { print "no degenerate file was run"; exit 1 } exit bad > 0 }
' "$dir/report"
