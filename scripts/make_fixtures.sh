#!/usr/bin/env bash
# Makes the test clips with FFmpeg into OUTDIR (default: ./fixtures).
# Short clips from FFmpeg's test sources; run once per build tree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-fixtures}
mkdir -p "$out"
cd "$out"
# files as other producers write them, in foreign/ (stamped on their own)
bash "$here/make_foreign_fixtures.sh" foreign
# sources of the recordings the outside players judge (tests/peers), stamped on their own:
# 6 s of 160x120 at 25 fps, a key frame a second; a 440 Hz tone in every even second
if [ ! -f peers/.done-v1 ]; then
  mkdir -p peers
  pf() { ffmpeg -nostdin -hide_banner -v error -y "$@"; }
  pv="-f lavfi -i testsrc2=size=160x120:rate=25:duration=6 -pix_fmt yuv420p"
  tone() { echo "aevalsrc=0.5*sin(2*PI*440*t)*(1-mod(floor(t)\,2)):s=$1:d=6"; }
  pf $pv -c:v libx264 -preset ultrafast -bf 0 -g 25 -f h264 peers/video.h264
  pf $pv -c:v libx265 -x265-params log-level=error:keyint=25:bframes=0 -f hevc peers/video.h265
  pf -f lavfi -i "$(tone 8000)" -c:a aac -f adts peers/tone8k.aac
  pf -f lavfi -i "$(tone 16000)" -c:a aac -f adts peers/tone16k.aac
  pf -f lavfi -i "$(tone 8000)" -c:a pcm_alaw -f alaw peers/tone.alaw
  pf -f lavfi -i "$(tone 8000)" -c:a pcm_mulaw -f mulaw peers/tone.mulaw
  touch peers/.done-v1
fi
stamp=.done-v1
[ -f "$stamp" ] && exit 0

ff() { ffmpeg -nostdin -hide_banner -v error -y "$@"; }
src() { echo "testsrc2=size=$1:rate=25:duration=$2"; }

# --- H.264 elementary streams (Annex B) ---------------------------------------
ff -f lavfi -i "$(src 320x240 2)" -c:v libx264 -profile:v baseline -g 25 -pix_fmt yuv420p h264_baseline.h264
ff -f lavfi -i "$(src 320x240 2)" -c:v libx264 -profile:v main -bf 2 -g 25 -pix_fmt yuv420p h264_main_bframes.h264
ff -f lavfi -i "$(src 320x240 2)" -c:v libx264 -profile:v high -bf 0 -g 25 -pix_fmt yuv420p h264_high.h264
ff -f lavfi -i "$(src 1280x720 1)" -c:v libx264 -profile:v high -preset ultrafast -g 25 -pix_fmt yuv420p h264_720p.h264
ff -f lavfi -i "$(src 1920x1080 1)" -c:v libx264 -profile:v high -preset ultrafast -g 25 -pix_fmt yuv420p h264_1080p.h264
ff -f lavfi -i "$(src 320x240 2)" -c:v libx264 -profile:v high -slices 2 -g 25 -pix_fmt yuv420p h264_two_slices.h264
# 12 s, key frames every 2 s: seeking
ff -f lavfi -i "$(src 320x240 12)" -c:v libx264 -profile:v main -bf 0 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p h264_12s_gop50.h264
# a height change half way (split mode)
ff -f lavfi -i "$(src 320x240 1)" -c:v libx264 -g 25 -pix_fmt yuv420p h264_240.h264
ff -f lavfi -i "$(src 320x180 1)" -c:v libx264 -g 25 -pix_fmt yuv420p h264_180.h264

# --- H.265 elementary streams ---------------------------------------------------
x265q="-x265-params log-level=error"
ff -f lavfi -i "$(src 320x240 2)" -c:v libx265 $x265q:keyint=25 -pix_fmt yuv420p h265_main.h265
ff -f lavfi -i "$(src 320x240 2)" -c:v libx265 $x265q:keyint=25:bframes=0 -pix_fmt yuv420p h265_nobframes.h265
ff -f lavfi -i "$(src 320x240 2)" -c:v libx265 $x265q:keyint=25:open-gop=1:bframes=3 -pix_fmt yuv420p h265_cra.h265

# --- audio ------------------------------------------------------------------------
sine8k="sine=frequency=440:sample_rate=8000:duration=2"
ff -f lavfi -i "$sine8k" -c:a pcm_alaw -f alaw audio_8k.alaw
ff -f lavfi -i "$sine8k" -c:a pcm_mulaw -f mulaw audio_8k.mulaw
ff -f lavfi -i "$sine8k" -c:a adpcm_ima_wav -block_size 256 audio_8k_adpcm.wav
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -ac 2 -c:a aac -b:a 96k -f adts audio_44k_stereo.aac
ff -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=2" -ac 1 -c:a aac -b:a 32k -f adts audio_16k_mono.aac
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=12" -c:a pcm_alaw -f alaw audio_8k_12s.alaw

# --- MP4 files as other tools make them ------------------------------------------
v2="-f lavfi -i $(src 320x240 2)"
a2="-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2"
ff $v2 -c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p mp4_h264.mp4
ff $v2 -c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p -movflags +faststart mp4_h264_faststart.mp4
ff $v2 $a2 -c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -c:a aac -b:a 96k mp4_h264_bframes_aac.mp4
ff $v2 -c:v libx265 $x265q:keyint=25 -tag:v hev1 -pix_fmt yuv420p mp4_hevc_hev1.mp4
ff $v2 -c:v libx265 $x265q:keyint=25 -tag:v hvc1 -pix_fmt yuv420p mp4_hevc_hvc1.mp4
ff $v2 -f lavfi -i "$sine8k" -c:v libx264 -g 25 -pix_fmt yuv420p -c:a pcm_alaw -f mov mov_h264_alaw.mov
ff $v2 -f lavfi -i "$sine8k" -c:v libx264 -g 25 -pix_fmt yuv420p -c:a pcm_mulaw -f mov mov_h264_ulaw.mov
ff $v2 $a2 -f lavfi -i "sine=frequency=880:sample_rate=22050:duration=2" -map 0 -map 1 -map 2 \
  -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac mp4_h264_two_audio.mp4
ff $v2 -c:v libx264 -g 25 -pix_fmt yuv420p -movflags frag_keyframe+empty_moov mp4_fragmented.mp4
ff $v2 -c:v libx264 -g 25 -pix_fmt yuv420p -tag:v avc3 mp4_h264_avc3.mp4

touch "$stamp"
