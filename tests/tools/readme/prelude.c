/* What the README's C snippets take from the application: the stream head and the frames
 * of a private stream file (in.sdv), somewhere to report refused frames and to hand read
 * frames to. The snippets follow, in the README's order, then a check of what they did. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <varnex/varnex.h>

static SDVFileHead head;
static FILE* input;
static uint8_t frame_buf[4 << 20];
static int refused, frames_read;
static uint64_t bytes_read;
static const char* path = "in.mp4";

static int next_frame(const uint8_t** frame, int32_t* len) {
  S_FrameHeader fh;
  size_t rest;
  if (fread(frame_buf, 1, sizeof fh, input) != sizeof fh) return 0;
  memcpy(&fh, frame_buf, sizeof fh);
  rest = (size_t)fh.u32FrameSize - sizeof fh;
  if (fh.u32FrameSize < sizeof fh || fh.u32FrameSize > sizeof frame_buf) return 0;
  if (fread(frame_buf + sizeof fh, 1, rest, input) != rest) return 0;
  *frame = frame_buf;
  *len = (int32_t)fh.u32FrameSize;
  return 1;
}

static void report(int32_t rc) {
  fprintf(stderr, "frame refused: %s\n", varnex_result_text(rc));
  refused++;
}

static void consume(const uint8_t* frame, uint32_t len) {
  (void)frame;
  frames_read++;
  bytes_read += len;
}

static void begin(void) {
  input = fopen("in.sdv", "rb");
  if (input == NULL || fread(&head, 1, sizeof head, input) != sizeof head) {
    fprintf(stderr, "in.sdv cannot be read\n");
    exit(2);
  }
}
