#!/usr/bin/env bash
# Set-up, build, and the main job on the bundled sample: record samples/sample.sdv (a private
# stream file, made by scripts/make_sample.sh) to MP4 and show what ffprobe sees in the result.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" -DVARNEX_BUILD_TESTS=OFF
build=${BUILD_DIR:-$here/build}
varnex="$build/bin/varnex"
"$varnex" --version
out="$build/demo"
mkdir -p "$out"

echo "== varnex record samples/sample.sdv $out/sample.mp4"
"$varnex" record "$here/samples/sample.sdv" "$out/sample.mp4"
echo "== ffprobe $out/sample.mp4"
ffprobe -v error -show_entries format=format_name,duration:stream=index,codec_type,codec_name,codec_tag_string,width,height,avg_frame_rate,sample_rate,channels,nb_frames \
  -of default=noprint_wrappers=1 "$out/sample.mp4"
