#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over the library, the run-time libraries and the tool;
# any finding fails. Uses the compile commands of BUILD_DIR (default: build-tidy).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TIDY_BUILD_DIR:-$here/build-tidy}
cmake -S "$here" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVARNEX_BUILD_TESTS=OFF >/dev/null
python3 - "$build/compile_commands.json" "$here" >"$build/tidy-files.txt" <<'PY'
import json, sys
root = sys.argv[2]
for f in sorted({e["file"] for e in json.load(open(sys.argv[1]))}):
    rel = f[len(root) + 1:] if f.startswith(root + "/") else f
    if rel.split("/")[0] in ("src", "container", "loaders", "CommonCode", "plugins", "tools"):
        print(f)
PY
status=0
xargs -a "$build/tidy-files.txt" -n 4 -P "${JOBS:-$(nproc)}" clang-tidy -p "$build" --quiet >"$build/tidy.log" 2>&1 || status=$?
grep -E 'warning:|error:' "$build/tidy.log" | sort -u || true
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: clean ($(wc -l <"$build/tidy-files.txt") files)"
