#!/usr/bin/env bash
# The README as a user follows it: the tool's shell commands run as written in an empty folder,
# and the C snippets, in their order, built into one program with `cc -std=c99 -pedantic
# -Werror` and run on the bundled sample. Usage: check_readme.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
readme=$src/README.md

# ```sh blocks of the command-line tool's section
awk '/^## /{on = ($0 ~ /^## The command-line tool/)} on && /^```sh$/{blk = 1; next}
     blk && /^```$/{blk = 0; next} blk' "$readme" > "$work/tool.sh"
[ -s "$work/tool.sh" ] || { echo "no shell commands found in the tool's section" >&2; exit 1; }
mkdir "$work/sh"
(cd "$work/sh" && PATH="$build/bin:$PATH" bash -euo pipefail "$work/tool.sh") > "$work/sh.out" 2>&1 || {
  cat "$work/sh.out" >&2
  echo "the README's tool commands failed" >&2
  exit 1
}
grep -q ': OK$' "$work/sh.out" || { cat "$work/sh.out" >&2; echo "md5 --check printed no OK" >&2; exit 1; }
for f in stream.mp4 piped.mp4; do
  n=$(ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$work/sh/$f")
  [ "$n" = 100 ] || { echo "$f: $n frames, not 100" >&2; exit 1; }
done

# ```c blocks: definitions (a block that starts with "static ") at file scope, the rest one
# after the other in main: later snippets go on with what earlier ones opened
awk -v dir="$work" '/^```c$/{blk = 1; n++; next} blk && /^```$/{blk = 0; next}
     blk {print > sprintf("%s/snippet%02d.c", dir, n)}' "$readme"
{
  cat "$here/prelude.c"
  for f in "$work"/snippet*.c; do
    if head -n 1 "$f" | grep -q '^static '; then cat "$f"; fi
  done
  echo 'int main(void) {'
  echo '    begin();'
  for f in "$work"/snippet*.c; do
    if ! head -n 1 "$f" | grep -q '^static '; then cat "$f"; fi
  done
  echo '    printf("frames read %d, refused %d\n", frames_read, refused);'
  echo '    return refused == 0 && frames_read > 0 ? 0 : 1;'
  echo '}'
} > "$work/program.c"
cc -std=c99 -Wall -Wextra -pedantic -Werror -I"$src/include" "$work/program.c" -o "$work/program" \
  -L"$build/lib" -lvarnex -Wl,-rpath,"$build/lib" || { cat -n "$work/program.c" >&2; exit 1; }

mkdir "$work/c"
cd "$work/c"
cp "$src/samples/sample.sdv" in.sdv
"$build/bin/varnex" record --quiet in.sdv in.mp4
"$build/bin/varnex" record --quiet --finish-every in.sdv full.mp4
head -c $(( $(stat -c %s full.mp4) * 3 / 4 )) full.mp4 > cut.mp4
"$work/program" > out.txt 2> err.txt || { cat out.txt err.txt >&2; echo "the README's C snippets failed" >&2; exit 1; }
cat out.txt
# the snippets' results, as FFmpeg and md5sum see them
grep -qx "frames read 100, refused 0" out.txt || { echo "not every frame of in.mp4 was read" >&2; exit 1; }
grep -qx "$(md5sum in.mp4 | cut -c1-32)" out.txt || { echo "the digest printed is not md5sum's" >&2; exit 1; }
for f in out.mp4 repaired.mp4; do
  n=$(ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$f")
  [ "$n" -gt 0 ] || { echo "$f: no frames" >&2; exit 1; }
done
# seeking again after the end of the file
grep -qx "key frame at 2000 ms" out.txt || { cat err.txt >&2; echo "no seek after the end" >&2; exit 1; }
! grep -q "refused\|failed:" err.txt || { cat err.txt >&2; exit 1; }
echo "README commands and snippets ran"
