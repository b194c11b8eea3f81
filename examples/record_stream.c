/* Record a private stream to MP4.
 *
 * A recorder hands the library one private frame at a time: a 32-byte
 * S_FrameHeader, then the video (Annex B), then the audio. Here the frames
 * come from a private stream file (88-byte SDVFileHead, then frames), as a
 * live source would deliver them.
 *
 *   record_stream INPUT.sdv OUTPUT.mp4
 */
#include <varnex/varnex.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT.sdv OUTPUT.mp4\n", argv[0]);
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (!in) {
    perror(argv[1]);
    return 1;
  }
  SDVFileHead head;
  if (fread(&head, sizeof head, 1, in) != 1) {
    fprintf(stderr, "%s: no stream head\n", argv[1]);
    fclose(in);
    return 1;
  }

  void* rec = MP4Rt_Open(argv[2]);
  if (!rec) {
    fprintf(stderr, "cannot create %s\n", argv[2]);
    fclose(in);
    return 1;
  }
  MP4Rt_SetStreamAttribute(rec, &head); /* optional: frame rate, size, audio */

  size_t cap = 1 << 20;
  uint8_t* frame = malloc(cap);
  unsigned written = 0, failed = 0;
  S_FrameHeader fh;
  while (frame && fread(&fh, sizeof fh, 1, in) == 1) {
    uint64_t len = sizeof fh + (uint64_t)fh.u32VStreamLen + (uint64_t)fh.u16AFrames * fh.u16AFrameSize;
    if (len > 64u << 20) break; /* not a frame of ours */
    if (len > cap) {
      uint8_t* bigger = realloc(frame, (size_t)len);
      if (!bigger) break;
      frame = bigger;
      cap = (size_t)len;
    }
    memcpy(frame, &fh, sizeof fh);
    if (fread(frame + sizeof fh, 1, (size_t)len - sizeof fh, in) != len - sizeof fh) break;
    int32_t rc = MP4Rt_Write(rec, frame, (int32_t)len, 0);
    /* -3: parameter sets not complete yet; the frame is dropped, go on */
    if (rc == 0)
      written++;
    else if (rc != MP4_RES_PARAM_SETS_INCOMPLETE)
      failed++;
  }
  MP4Rt_Close(rec); /* completes the file */
  free(frame);
  fclose(in);
  printf("%u frames written, %u failed\n", written, failed);
  return failed ? 1 : 0;
}
