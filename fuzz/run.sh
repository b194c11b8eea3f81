#!/usr/bin/env bash
# Builds one libFuzzer target (clang, ASan+UBSan) in build-fuzz/ and runs it
# for a bounded time over a copy of its seed corpus (fuzz/corpus/<target>/
# when there is one, else fuzz/corpus/<module>/, <module> being the target
# name up to its first '_').
#   fuzz/run.sh TARGET SECONDS [extra libFuzzer flags]
# Exit status non-zero when the fuzzer finds a crash, leak or hang.
set -euo pipefail
target=${1:?usage: fuzz/run.sh TARGET SECONDS}
seconds=${2:?usage: fuzz/run.sh TARGET SECONDS}
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VARNEX_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${VARNEX_FUZZ_JOBS:-2}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVARNEX_BUILD_FUZZ=ON -DVARNEX_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$jobs" --target "$target" >/dev/null
seeds=$root/fuzz/corpus/$target
[ -d "$seeds" ] || seeds=$root/fuzz/corpus/${target%%_*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
[ -d "$seeds" ] && cp "$seeds"/* "$work/corpus/" 2>/dev/null || true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0
"$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" || status=$?
if [ "$status" -ne 0 ]; then
  mkdir -p "$root/fuzz/findings"
  cp "$work/artifacts"/* "$root/fuzz/findings/" 2>/dev/null || true
  echo "fuzz/run.sh: $target found a problem; inputs copied to fuzz/findings/" >&2
fi
exit "$status"
