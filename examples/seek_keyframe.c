/* Seek to a time and read the key frame there.
 *
 *   seek_keyframe INPUT.mp4 MILLISECONDS
 */
#include <varnex/varnex.h>

#include <stdio.h>
#include <stdlib.h>

/* Opens the file, prints the time span of its video, moves the handle to the requested time and
   reads one private frame there. The seek has to come before the read, because MP4_Read is given
   no time and goes on from the handle's position. */
int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT.mp4 MILLISECONDS\n", argv[0]);
    return 2;
  }
  void* mp4 = MP4_Open(argv[1]);
  if (!mp4) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  uint64_t first = 0, last = 0;
  MP4_GetStartSampleTime(mp4, &first);
  MP4_GetEndSampleTime(mp4, &last);
  printf("video from %llu ms to %llu ms\n", (unsigned long long)first, (unsigned long long)last);

  uint64_t when = strtoull(argv[2], NULL, 10);
  if (MP4_SeekByTime(mp4, when, MP4_SEEK_ABSOLUTE) != 0) { /* lands on a key frame */
    fprintf(stderr, "cannot seek to %llu ms\n", (unsigned long long)when);
    MP4_Close(mp4);
    return 1;
  }
  uint32_t cap = MP4_GetMaxPrivateFrameSize(mp4);
  uint8_t* buf = malloc(cap);
  /* A failed allocation becomes -1, like a failed read, so both share the clean-up below and end
     with exit code 1. */
  int rc = buf ? MP4_Read(mp4, buf, cap) : -1;
  if (rc == 0) {
    const S_FrameHeader* fh = (const S_FrameHeader*)buf;
    printf("frame %u at %u ms, %s, %u video bytes, %u audio bytes\n", fh->u32FrameNO, fh->u32TimeStamp,
           fh->u8FrameType == 0 ? "key frame" : "not a key frame", fh->u32VStreamLen,
           (unsigned)fh->u16AFrames * fh->u16AFrameSize);
  }
  free(buf);
  MP4_Close(mp4);
  return rc == 0 ? 0 : 1;
}
