#!/usr/bin/env bash
# The tests labelled tsan (recordings and readers on many threads at once)
# under ThreadSanitizer, in build-tsan/. Any report fails the run. Only what
# those tests use is built.
# Usage: scripts/test-tsan.sh [ctest options]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
build=${TSAN_BUILD_DIR:-$here/build-tsan}
cmake -S "$here" -B "$build" -DVARNEX_BUILD_TESTS=ON -DVARNEX_TSAN=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target threads_test base_log_threads_test tool_frame_ahead_test tool_write_queue_test varnex_log_probe varnex_cli Trelm SievoSDK ZQStreamEnc
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" -j "${JOBS:-$(nproc)}" --output-on-failure -L 'fixtures|tsan' "$@"
