#!/usr/bin/env bash
# The tests labelled tsan (recordings and readers on many threads at once)
# under ThreadSanitizer, in build-tsan/. Any report fails the run.
# Usage: scripts/test-tsan.sh [ctest options]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
export BUILD_DIR=${TSAN_BUILD_DIR:-$here/build-tsan}
"$here/scripts/build.sh" -DVARNEX_BUILD_TESTS=ON -DVARNEX_TSAN=ON
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --output-on-failure -L 'fixtures|tsan' "$@"
