#!/usr/bin/env bash
# Digest benchmark: the MD5 of a 150 MB file by `varnex md5` (MP4_CMD_GET_FILE_MD5
# through the C runtime), by `varnex md5 --file-ops` (registered file operations,
# 2048-byte reads) and by `md5sum`, with hyperfine, the file in the page cache.
#
#   bench/md5_bench.sh [BUILD_DIR] [WORK_DIR]
#
# Target: varnex md5 within 10% of md5sum (mean wall time). The file is made
# once in WORK_DIR (default BUILD_DIR/bench-work) from /dev/urandom.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=${2:-$build/bench-work}
mkdir -p "$work"
varnex="$build/bin/varnex"
file="$work/digest_150MB.bin"
[ "$(stat -c %s "$file" 2>/dev/null || echo 0)" = 150000000 ] || head -c 150000000 /dev/urandom > "$file"

want=$(md5sum "$file" | cut -c1-32)
for ops in "" "--file-ops"; do
  got=$("$varnex" md5 $ops "$file" | cut -c1-32)
  [ "$got" = "$want" ] || { echo "varnex md5 $ops gave $got, md5sum $want" >&2; exit 1; }
done

cat "$file" > /dev/null  # warm the page cache for every reader alike
json="$work/md5_bench.json"
hyperfine -N -w 3 -r 20 --export-json "$json" \
  -n md5sum "md5sum $file" \
  -n "varnex md5" "$varnex md5 $file" \
  -n "varnex md5 --file-ops" "$varnex md5 --file-ops $file"

python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
base = r["md5sum"]["mean"]
for name in ("varnex md5", "varnex md5 --file-ops"):
    m = r[name]["mean"]
    print(f"{name:24s} {m*1000:7.1f} ms  {150/m:6.0f} MB/s  {m/base:5.3f} x md5sum")
print(f"{'md5sum':24s} {base*1000:7.1f} ms  {150/base:6.0f} MB/s")
ratio = r["varnex md5"]["mean"] / base
print("target (varnex md5 within 10% of md5sum):", "met" if ratio <= 1.10 else "NOT met")
sys.exit(0 if ratio <= 1.10 else 1)
PY
