/* A user's program built against the installed library. */
#include <varnex/varnex.h>

#include <stdio.h>

int main(void) {
  /* a missing file is refused, not a crash */
  if (MP4_IsMP4Format("/nonexistent/file.mp4") != 0) return 1;
  if (MP4_Open("/nonexistent/file.mp4") != NULL) return 1;
  printf("varnex %s consumer ok\n", VARNEX_VERSION_STRING);
  return 0;
}
