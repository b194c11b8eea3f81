#!/usr/bin/env bash
# Set-up, build, and the main job on the bundled sample samples/sample.sdv (a private stream file,
# made by scripts/make_sample.sh): record it to MP4, play the MP4 back as private frames, extract
# a stretch from a time, convert the sample through the filter library and inspect the result.
# FFmpeg judges each output. Outputs go to BUILD_DIR/demo (default build/demo).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" -DVARNEX_BUILD_TESTS=OFF
build=${BUILD_DIR:-$here/build}
varnex="$build/bin/varnex"
sample="$here/samples/sample.sdv"
out="$build/demo"
mkdir -p "$out"
rm -f "$out"/*

step() { printf '\n== %s\n' "$*"; }
# frames FILE: how many video frames FFmpeg decodes from FILE
frames() { ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
# md5s FILE: one MD5 per decoded video frame
md5s() { ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#' | cut -d, -f6; }

"$varnex" --version

step "record: varnex record samples/sample.sdv sample.mp4 (every frame through MP4Rt_Write)"
"$varnex" record "$sample" "$out/sample.mp4"
ffprobe -v error -show_entries stream=index,codec_type,codec_name,width,height,avg_frame_rate,sample_rate,nb_frames \
  -of compact=p=0 "$out/sample.mp4"

step "play: varnex play sample.mp4 back.sdv --annexb back.h264 (every frame through MP4_Read)"
"$varnex" play "$out/sample.mp4" "$out/back.sdv" --annexb "$out/back.h264"
if [ "$(md5s "$out/back.h264")" = "$(md5s "$out/sample.mp4")" ]; then
  echo "back.h264 decodes to the same $(frames "$out/back.h264") frames as sample.mp4"
else
  echo "demo: back.h264 does not decode like sample.mp4" >&2
  exit 1
fi

step "seek: varnex play --from 2s --frames 25 sample.mp4 - --annexb part.h264 (MP4_SeekByTime)"
"$varnex" play --from 2s --frames 25 "$out/sample.mp4" - --annexb "$out/part.h264"
echo "part.h264 holds $(frames "$out/part.h264") frames, from the key frame at 2 s"

step "convert: varnex convert samples/sample.sdv converted.mp4 (MP4_ConvertSdvToMp4)"
"$varnex" convert "$sample" "$out/converted.mp4"
echo "converted.mp4 holds $(frames "$out/converted.mp4") frames"

step "inspect: varnex info converted.mp4"
"$varnex" info "$out/converted.mp4"

echo
echo "demo done: outputs in $out"
