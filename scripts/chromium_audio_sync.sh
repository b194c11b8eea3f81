#!/usr/bin/env bash
# Records a tone that sounds during every even second and is silent during
# every odd one, as 8 kHz AAC, 16 kHz AAC and A-law (varnex pack, varnex
# record), plays each recording in headless Chromium from the start and after
# a seek to 5.5 s, and checks that the audio is heard changing at the same
# media times both ways, within 25 ms.
#   scripts/chromium_audio_sync.sh [BUILD_DIR]
# Needs chromium on PATH (Debian's chromium package), node and npm;
# playwright-core is installed from npm into BUILD_DIR/chromium-check.
# Exit status: 0 in sync, 1 out of sync, 77 when chromium or the npm module
# is not at hand.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tool=$build/bin/varnex
chromium=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$chromium" ] || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "chromium, node or npm is not installed: nothing checked" >&2
  exit 77
fi
modules=$build/chromium-check/node_modules
if [ ! -d "$modules/playwright-core" ]; then
  mkdir -p "$build/chromium-check"
  if ! (cd "$build/chromium-check" && timeout 120 npm install --no-save --no-package-lock --no-audit --no-fund \
        --loglevel=error playwright-core@1.49.1 >/dev/null 2>&1); then
    echo "npm could not install playwright-core: nothing checked" >&2
    exit 77
  fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ff() { ffmpeg -nostdin -hide_banner -v error -y "$@"; }
tone() { echo "aevalsrc=0.5*sin(2*PI*440*t)*(1-mod(floor(t)\,2)):s=$1:d=10"; }
ff -f lavfi -i testsrc2=size=160x120:rate=25:duration=10 -c:v libx264 -preset ultrafast -bf 0 -g 25 \
  -pix_fmt yuv420p -f h264 video.h264
ff -f lavfi -i "$(tone 8000)" -c:a pcm_alaw -f alaw tone.alaw
ff -f lavfi -i "$(tone 8000)" -c:a aac -f adts tone8k.aac
ff -f lavfi -i "$(tone 16000)" -c:a aac -f adts tone16k.aac
for a in tone8k.aac tone16k.aac tone.alaw; do
  "$tool" pack --quiet --audio "$a" video.h264 "${a%.*}.sdv"
  "$tool" record --quiet "${a%.*}.sdv" "rec_${a%.*}.mp4"
done
node "$here/chromium_audio_sync.js" "$modules" "$chromium" 5.5 rec_tone8k.mp4 rec_tone16k.mp4 rec_tone.mp4 \
  >heard.json
python3 - heard.json <<'EOF'
import json, sys
ok = True
for line in open(sys.argv[1]):
    r = json.loads(line)
    # the changes from 6 s on, heard both ways; a level flickering about the
    # threshold counts once
    def changes(ts):
        out = []
        for t in ts:
            if t > 5.9 and (not out or t - out[-1] > 0.1):
                out.append(t)
        return out
    start = changes(r["start"])
    seek = changes(r["seek"])
    pairs = list(zip(start, seek))
    worst = max((abs(a - b) for a, b in pairs), default=None)
    good = len(start) == len(seek) and len(pairs) >= 3 and worst is not None and worst <= 0.025
    ok &= good
    print("%-18s %s: %d changes from 6 s, largest difference %s" %
          (r["file"], "in sync" if good else "OUT OF SYNC", len(pairs),
           "-" if worst is None else "%.1f ms" % (worst * 1000)))
    if not good:
        print("  from the start: " + " ".join("%.3f" % t for t in start))
        print("  after the seek: " + " ".join("%.3f" % t for t in seek))
sys.exit(0 if ok else 1)
EOF
