/* Export an MP4 file as private frames.
 *
 * Every MP4_Read returns one private frame: key frames carry their parameter
 * sets, and the audio up to the frame's time follows the video.
 *
 *   export_frames INPUT.mp4 OUTPUT.frames
 */
#include <varnex/varnex.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT.mp4 OUTPUT.frames\n", argv[0]);
    return 2;
  }
  void* mp4 = MP4_Open(argv[1]);
  if (!mp4) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  uint32_t cap = MP4_GetMaxPrivateFrameSize(mp4); /* big enough for any frame */
  uint8_t* buf = cap ? malloc(cap) : NULL;
  if (!out || !buf) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    MP4_Close(mp4);
    return 1;
  }
  unsigned frames = 0, keys = 0;
  while (MP4_Read(mp4, buf, cap) == 0) { /* -1 at the end */
    const S_FrameHeader* fh = (const S_FrameHeader*)buf;
    fwrite(buf, 1, fh->u32FrameSize, out);
    frames++;
    if (fh->u8FrameType == 0) keys++;
  }
  MP4_Close(mp4);
  free(buf);
  fclose(out);
  printf("%u frames, %u key frames\n", frames, keys);
  return frames ? 0 : 1;
}
