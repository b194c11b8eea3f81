#!/usr/bin/env bash
# Set-up, build and every test. Usage: scripts/test.sh [ctest options]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" -DVARNEX_BUILD_TESTS=ON
build=${BUILD_DIR:-$here/build}
ctest --test-dir "$build" -j "${JOBS:-$(nproc)}" --output-on-failure "$@"
