#!/usr/bin/env bash
# The test suite again under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/). Usage: scripts/test-sanitizers.sh [ctest options]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
export BUILD_DIR=${ASAN_BUILD_DIR:-$here/build-asan}
"$here/scripts/build.sh" -DVARNEX_BUILD_TESTS=ON -DVARNEX_SANITIZE=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --output-on-failure -LE heavy "$@"
