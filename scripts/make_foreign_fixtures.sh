#!/usr/bin/env bash
# Makes MP4 files as other producers write them into OUTDIR (default: ./foreign):
# GStreamer's muxers, FFmpeg with unusual options, the npm muxers and layouts
# that only mp4_patch.py writes. Two seconds of 192x128 video each, but for one file
# of four 720p frames of 1.4 MB each.
# NPM_MODULES (default OUTDIR/../node_modules) receives the npm muxers; without
# the registry their files are left out and a line in NPM-UNAVAILABLE says why.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-foreign}
mkdir -p "$out"
out=$(cd "$out" && pwd)
modules=${NPM_MODULES:-$out/../node_modules}
stamp=$out/.done-v5
[ -f "$stamp" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ff() { ffmpeg -nostdin -hide_banner -v error -y "$@"; }
patch() { python3 "$here/mp4_patch.py" "$@"; }
size=192x128
video() { echo "testsrc2=size=${2:-$size}:rate=25:duration=${1:-2}"; }
tone() { echo "sine=frequency=440:sample_rate=${2:-22050}:duration=${1:-2}"; }
x264="-c:v libx264 -g 12 -pix_fmt yuv420p"
x265="-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error:keyint=12:min-keyint=12"

# --- GStreamer ---------------------------------------------------------------------
gst() { gst-launch-1.0 -q "$@" >/dev/null; }
gv="videotestsrc num-buffers=50 ! video/x-raw,width=192,height=128,framerate=25/1"
ga="audiotestsrc num-buffers=43 samplesperbuffer=1024 ! audio/x-raw,rate=22050,channels=1"
enc264="x264enc key-int-max=12 bitrate=300 ! h264parse"
gst $gv ! x264enc key-int-max=12 bitrate=300 bframes=2 ! h264parse ! mp4mux name=m ! \
  filesink location="$out/gst_mp4mux.mp4" $ga ! avenc_aac ! m.
gst $gv ! $enc264 ! qtmux name=m ! filesink location="$out/gst_qtmux.mov" \
  $ga ! audioconvert ! audio/x-raw,format=S16LE ! m.
gst $gv ! $enc264 ! 3gppmux name=m ! filesink location="$out/gst_3gppmux.3gp" $ga ! avenc_aac ! m.
gst $gv ! $enc264 ! mp4mux fragment-duration=400 name=m ! filesink location="$out/gst_fragmented.mp4" \
  $ga ! avenc_aac ! m.
gst $gv ! $enc264 ! mp4mux reserved-max-duration=10000000000 reserved-moov-update-period=500000000 ! \
  filesink location="$out/gst_reserved_moov.mp4"
gst $gv ! x265enc key-int-max=12 bitrate=300 option-string=log-level=error ! h265parse ! mp4mux ! \
  filesink location="$out/gst_hevc.mp4"
gst $gv ! x265enc key-int-max=12 bitrate=300 option-string=log-level=error ! h265parse ! \
  mp4mux fragment-duration=400 ! filesink location="$out/gst_hevc_fragmented.mp4"
gst $gv ! $enc264 ! mp4mux faststart=true name=m ! filesink location="$out/gst_faststart.mp4" $ga ! avenc_aac ! m.
# fragments only, as for a live stream: no mfra, no durations in the movie box
gst $gv ! $enc264 ! mp4mux fragment-duration=400 streamable=true ! filesink location="$out/gst_streamable.mp4"

# --- FFmpeg ------------------------------------------------------------------------
v2="-f lavfi -i $(video 2)"
a2="-f lavfi -i $(tone 2)"
aac="-c:a aac -b:a 32k"
ff $v2 $a2 $x264 -bf 2 $aac -movflags +faststart "$out/ff_faststart.mp4"
ff $v2 $a2 $x264 -bf 2 $aac -movflags frag_keyframe+empty_moov "$out/ff_frag_keyframe.mp4"
ff $v2 $x264 -bf 2 -movflags +negative_cts_offsets "$out/ff_negative_cts.mp4"
# segments with styp and sidx; Smooth Streaming (no tfdt, times in uuid boxes)
ff $v2 $a2 $x264 -bf 2 $aac -movflags +dash "$out/ff_dash.mp4"
ff $v2 $x264 -bf 2 -f ismv "$out/ff_ismv.ismv"
# B-frames: an edit list that starts the track at its first presented frame
ff $v2 $a2 $x264 -bf 2 $aac "$out/ff_editlist_bframes.mp4"
# video one second after the audio: an empty edit in front of the video
ff -itsoffset 1 $v2 $a2 $x264 -bf 2 $aac -fps_mode:v passthrough "$out/ff_empty_edit.mp4"
# a cut that does not start on a key frame: pre-roll frames before the edit's start
ff -f lavfi -i "$(video 3)" -f lavfi -i "$(tone 3)" -c:v libx264 -g 25 -pix_fmt yuv420p -bf 2 $aac src_3s.mp4
ff -ss 1.3 -i src_3s.mp4 -c copy "$out/ff_trim_copy.mp4"
# parameter sets in the stream, the configuration record's copies aside
ff $v2 $x264 -bf 2 -x264-params repeat-headers=1 -f h264 inband.h264
ff -r 25 -i inband.h264 -c copy -tag:v avc3 "$out/ff_avc3.mp4"
ff $v2 $x265:repeat-headers=1 -f hevc inband.h265
ff -r 25 -i inband.h265 -c copy -tag:v hev1 "$out/ff_hev1.mp4"
ff $v2 $x265:open-gop=1:bframes=3 -tag:v hvc1 "$out/ff_hevc_open_gop.mp4"
ff $v2 $x264 -bf 2 -x264-params open-gop=1 "$out/ff_h264_open_gop.mp4"
ff $v2 $x264 -bf 2 -x264-params repeat-headers=1 "$out/ff_avc1_inband.mp4"
# field-coded (MBAFF) pictures; four slices a picture
ff $v2 $x264 -bf 2 -flags +ildct+ilme -x264-params interlaced=1 "$out/ff_mbaff.mp4"
ff $v2 $x264 -bf 2 -slices 4 "$out/ff_slices.mp4"
# the picture size changes at the second key frame of the second half
ff -f lavfi -i "$(video 1)" $x264 -bf 0 -f h264 part1.h264
ff -f lavfi -i "$(video 1 160x96)" $x264 -bf 0 -f h264 part2.h264
cat part1.h264 part2.h264 >size_change.h264
ff -r 25 -i size_change.h264 -c copy "$out/ff_size_change.mp4"
# every seventh frame dropped, time stamps kept
ff $v2 $x264 -bf 2 -vf "select='not(eq(mod(n\,7)\,3))'" -fps_mode vfr "$out/ff_vfr_dropped.mp4"
for ts in 600 1000 90000; do
  ff $v2 $a2 $x264 -bf 2 $aac -video_track_timescale $ts "$out/ff_timescale_$ts.mp4"
done
ff $v2 $a2 $x264 -bf 2 -c:a pcm_s16le -f mov "$out/ff_quicktime.mov"
ff -f lavfi -i "testsrc2=size=$size:rate=30000/1001:duration=2" $x264 -bf 2 -video_track_timescale 30000 \
  "$out/ff_ntsc.mp4"
# every track starts at 10 s: empty edits
ff $v2 $a2 $x264 -bf 2 $aac -output_ts_offset 10 "$out/ff_ts_offset.mp4"
# tracks in odd orders, with audio the reader does not deliver
ff $a2 $v2 -map 0 -map 1 -c:a adpcm_ima_qt $x264 -f mov "$out/ff_ima4_first.mov"
ff $v2 $v2 $a2 -map 0 -map 2 -map 1 -map 2 -c:v:0 mpeg4 -q:v:0 5 -c:v:1 libx264 -g 12 -pix_fmt yuv420p \
  -c:a:0 aac -b:a:0 32k -c:a:1 libmp3lame -b:a:1 32k "$out/ff_mpeg4_then_h264.mp4"
ff $a2 $v2 -map 0 -map 1 -c:a libmp3lame -b:a 32k $x264 "$out/ff_mp3_first.mp4"
ff $a2 $v2 -map 0 -map 1 $aac $x264 -bf 2 "$out/ff_aac_first.mp4"
ff $v2 $v2 -map 0 -map 1 -c:v:0 libx265 -x265-params log-level=error:keyint=12 -c:v:1 libx264 -g 12 \
  -pix_fmt yuv420p "$out/ff_hevc_then_h264.mp4"
ff $v2 -f lavfi -i "$(tone 2 48000)" $x264 -c:a libopus -b:a 24k "$out/ff_opus.mp4"
ff $v2 -f lavfi -i "$(tone 2 48000)" $x264 -c:a ac3 -b:a 64k "$out/ff_ac3.mp4"
# samples of 1.4 MB (lossless noise)
ff -f lavfi -i "nullsrc=s=1280x720:r=25:d=0.16,geq=lum='random(1)*255':cb=128:cr=128" -c:v libx264 -qp 0 \
  -preset ultrafast -g 2 -bf 0 -pix_fmt yuv420p "$out/ff_large_frames.mp4"
# common encryption: to be refused
ff $v2 $x264 -encryption_scheme cenc-aes-ctr -encryption_key 00112233445566778899aabbccddeeff \
  -encryption_kid 00112233445566778899aabbccddeeff "$out/ff_cenc.mp4"

# --- layouts written by mp4_patch.py --------------------------------------------------
ff $v2 $a2 $x264 -bf 2 $aac plain.mp4
ff $v2 $x265 -tag:v hvc1 plain_hevc.mp4
patch rewrite plain.mp4 "$out/patch_mdat64.mp4" --mdat64
patch rewrite plain.mp4 "$out/patch_nal2.mp4" --nal-length 2
patch rewrite plain_hevc.mp4 "$out/patch_hevc_nal2.mp4" --nal-length 2
# one-byte length fields over a slice per macroblock: each unit grows by three bytes into a start code
ff -f lavfi -i testsrc2=size=1280x720:rate=25:duration=0.2 -c:v libx264 -preset ultrafast -crf 28 -g 5 -bf 0 \
  -x264-params slice-max-mbs=1 -bsf:v filter_units=remove_types=6 -pix_fmt yuv420p mb_slices.mp4
patch rewrite mb_slices.mp4 "$out/patch_nal1_mb_slices.mp4" --nal-length 1
patch rewrite plain.mp4 "$out/patch_pps_id1_first.mp4" --pps-id1-first
patch rewrite plain.mp4 "$out/patch_co64.mp4" --co64 --moov-first
patch rewrite plain.mp4 "$out/patch_stz2.mp4" --stz2
patch rewrite plain.mp4 "$out/patch_no_ftyp.mp4" --no-ftyp
ff -f lavfi -i "$(video 1)" $x264 -bf 0 first.mp4
ff -f lavfi -i "$(video 1 160x96)" $x264 -bf 0 second.mp4
patch join first.mp4 second.mp4 "$out/patch_two_descriptions.mp4"
patch join first.mp4 second.mp4 "$out/patch_two_descriptions_big_sets.mp4" --big-sets

# --- npm muxers (web applications) -----------------------------------------------------
ff $v2 $x264 -bf 0 -x264-params aud=1 -f h264 web.h264
rm -f "$out/NPM-UNAVAILABLE"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node or npm is not installed (scripts/install-deps.sh)" >"$out/NPM-UNAVAILABLE"
elif [ ! -d "$modules/mp4-muxer" ] || [ ! -d "$modules/mp4box" ]; then
  mkdir -p "$modules"
  if ! (cd "$modules/.." && timeout 120 npm install --prefix "$modules/.." --no-save --no-package-lock \
        --no-audit --no-fund --fetch-retries=0 --fetch-timeout=20000 --loglevel=error mp4-muxer@5.2.2 mp4box@0.5.4) >npm.log 2>&1; then
    { echo "npm could not install mp4-muxer@5.2.2 and mp4box@0.5.4:"; grep -m 3 "npm error" npm.log; } >"$out/NPM-UNAVAILABLE"
  fi
fi
if [ ! -f "$out/NPM-UNAVAILABLE" ]; then
  node "$here/npm_mux.js" "$modules" web.h264 192 128 "$out/npm"
fi

touch "$stamp"
