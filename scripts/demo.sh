#!/usr/bin/env bash
# Set-up, build, and the main job on the bundled sample.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" -DVARNEX_BUILD_TESTS=OFF
build=${BUILD_DIR:-$here/build}
"$build/bin/varnex" --version
