# Sourced by the recording and conversion benchmarks: their shared input, a
# ${seconds}s 1080p 25 fps H.264 stream (es_$seconds.h264) and its private
# stream file (es_$seconds.sdv), made once in the current folder with $varnex.
if [ ! -f es_$seconds.h264 ]; then
  echo "making a ${seconds}s 1080p stream (once)..." >&2
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
    -c:v libx264 -preset ultrafast -b:v 4000k -maxrate 4000k -bufsize 8000k -g 50 -pix_fmt yuv420p \
    -threads 4 es_$seconds.h264
fi
[ -f es_$seconds.sdv ] || "$varnex" pack --quiet --fps 25 --width 1920 --height 1080 es_$seconds.h264 es_$seconds.sdv

now() { date +%s.%N; }
