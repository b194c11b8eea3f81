#!/usr/bin/env bash
# Reads every #include "..." of the library's modules and fails when a module
# includes a folder its row of the layer map (CONTRIBUTING.md, "Layout") does
# not allow. check_includes.sh [SOURCE_DIR] [--edges]: --edges prints the
# cross-folder include edges (count, from, to) instead of checking.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
mode=${2:-check}
cd "$root"

# module: what it may include besides itself. "folder" allows the whole
# folder, "folder/file.h" that one header only.
declare -A allow=(
  [include/varnex]=""
  [src/platform]=""
  [src/privstream]="include/varnex"
  [src/base]="include/varnex loaders src/platform"
  [src/stream]="src/base/log.h"
  [container]=""
  [src/inspect]="include/varnex container src/base loaders/CLS_TrelmApi.h"
  [src/record]="include/varnex src/stream container src/base loaders src/platform"
  [src/play]="include/varnex src/stream container src/base src/inspect"
  [src/convert]="include/varnex src/record CommonCode/Sievo src/base loaders/CLS_TrelmApi.h"
  [src/api]="include/varnex src/platform src/base src/privstream src/stream container src/inspect src/record src/play src/convert loaders CommonCode/Sievo"
  [CommonCode/Sievo]="src/base src/platform"
  [loaders]="src/platform src/base/log.h"
  [plugins/trelm]="src/privstream"
  [plugins/sievo]="src/privstream"
  [plugins/streamenc]="src/privstream"
  [tools/varnex]="include/varnex src/privstream src/stream plugins/trelm plugins/sievo plugins/streamenc src/platform/dynlib.h src/base/secure_zero.h"
)

# The module a repository path belongs to.
module_of() {
  case $1 in
    src/*/*|plugins/*/*|tools/*/*) echo "${1%/*}" | cut -d/ -f1-2 ;;
    include/varnex/*) echo include/varnex ;;
    container/*) echo container ;;
    loaders/*) echo loaders ;;
    CommonCode/Sievo/*) echo CommonCode/Sievo ;;
    *) echo "${1%/*}" ;;
  esac
}

# The repository path an include names, seen from the including file; empty
# when it is none of ours (a system header written with quotes).
resolve() {
  local from_dir=$1 name=$2 base
  for base in "$from_dir" src container/include include . ; do
    if [[ -f $base/$name ]]; then
      realpath -m --relative-to="$root" "$base/$name"
      return
    fi
  done
}

bad=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for mod in "${!allow[@]}"; do
  [[ -d $mod ]] || continue
  while IFS= read -r file; do
    while IFS= read -r name; do
      target=$(resolve "$(dirname "$file")" "$name")
      [[ -n $target ]] || continue
      tmod=$(module_of "$target")
      [[ $tmod == "$mod" ]] && continue
      echo "$mod $tmod" >>"$edges"
      ok=0
      for a in ${allow[$mod]}; do
        if [[ $a == "$tmod" || $a == "$target" ]]; then ok=1; break; fi
      done
      if [[ $ok == 0 && $mode != --edges ]]; then
        echo "$file: includes \"$name\" ($tmod), which $mod may not use"
        bad=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done < <(find "$mod" -maxdepth 2 -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
done
if [[ $mode == --edges ]]; then
  sort "$edges" | uniq -c | sort -k2,2 -k3,3
  exit 0
fi
exit $bad
