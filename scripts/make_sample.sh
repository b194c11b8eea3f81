#!/usr/bin/env bash
# Makes the bundled sample samples/sample.sdv: 4 s of 640x360 H.264 at 25 fps with 8 kHz G.711
# A-law audio, made from FFmpeg's test sources and packed into a private stream file by
# `varnex pack`. Usage: scripts/make_sample.sh [VARNEX] (default: build/bin/varnex).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
varnex=${1:-${BUILD_DIR:-$here/build}/bin/varnex}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -hide_banner -v error -y "$@"; }

ff -f lavfi -i "testsrc2=size=640x360:rate=25:duration=4" \
   -c:v libx264 -profile:v main -bf 0 -g 25 -threads 1 -pix_fmt yuv420p "$work/video.h264"
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=4" -c:a pcm_alaw -f alaw "$work/audio.alaw"

mkdir -p "$here/samples"
"$varnex" pack --width 640 --height 360 --fps 25 --audio "$work/audio.alaw" \
  "$work/video.h264" "$here/samples/sample.sdv"
