/* A C99 program of the header's helpers, built with -std=c99 -pedantic -Werror: result texts,
 * the version macros, and a conversion callback registered without a cast. */
#include <stdio.h>
#include <string.h>

#include <varnex/varnex.h>

/* Passed as the callback's user pointer. Counting the calls, not just noting one, lets main tell a
   single call from a repeated one. */
struct seen {
  int calls;
  void* recording;
};

/* Both parameters are plain void pointers, so the function has the callback's type as it stands
   and the cast happens inside. */
static void on_recording(void* recording, void* user) {
  struct seen* s = (struct seen*)user;
  s->calls++;
  s->recording = recording;
}

int main(int argc, char** argv) {
  static const int32_t codes[] = {MP4_RES_OK,
                                  MP4_RES_FAIL,
                                  MP4_RES_PARAM_SETS_INCOMPLETE,
                                  MP4_RES_AUDIO_LOST,
                                  MP4_RES_VIDEO_DROPPED,
                                  MP4_RES_INPUT_DAMAGED,
                                  MP4_RES_DECRYPT_FAILED,
                                  MP4_RES_CODEC_CHANGED,
                                  MP4_RES_HEIGHT_CHANGED};
  const size_t n = sizeof codes / sizeof codes[0];
  size_t i, j;
  char version[32];
  struct seen s = {0, NULL};
  if (argc != 3) {
    fprintf(stderr, "usage: header_c99 SDV MP4\n");
    return 2;
  }
  for (i = 0; i < n; i++) {
    const char* t = varnex_result_text(codes[i]);
    if (t == NULL || t[0] == '\0' || strcmp(t, "unknown result") == 0) {
      printf("no text for %d\n", (int)codes[i]);
      return 1;
    }
    /* Each text is compared with those of the earlier codes only, so every pair is checked once:
       with i = 2, j visits 0 and 1. */
    for (j = 0; j < i; j++)
      if (strcmp(t, varnex_result_text(codes[j])) == 0) {
        printf("%d and %d share a text\n", (int)codes[i], (int)codes[j]);
        return 1;
      }
  }
  /* -2 and 7 must give the very fallback text that the loop above refuses for the listed codes. */
  if (strcmp(varnex_result_text(-2), "unknown result") != 0 || strcmp(varnex_result_text(7), "unknown result") != 0) {
    printf("a code the library does not return has a text\n");
    return 1;
  }
  /* The three numbers joined by dots must equal the string macro, so raising one without the other
     fails here. */
  sprintf(version, "%d.%d.%d", VARNEX_VERSION_MAJOR, VARNEX_VERSION_MINOR, VARNEX_VERSION_PATCH);
  if (strcmp(version, VARNEX_VERSION_STRING) != 0) {
    printf("version %s is not %s\n", VARNEX_VERSION_STRING, version);
    return 1;
  }
  /* The refusal is tried before the real registration, so on_recording is the last callback handed
     over before the conversion. */
  if (varnex_register_convert_callback(NULL, &s) != -1) {
    printf("a NULL callback was taken\n");
    return 1;
  }
  if (varnex_register_convert_callback(on_recording, &s) != 0) {
    printf("the callback was refused\n");
    return 1;
  }
  if (MP4_ConvertSdvToMp4(argv[1], argv[2]) != 0) {
    printf("conversion failed\n");
    return 1;
  }
  printf("callback called %d time(s), with a recording: %s\n", s.calls, s.recording != NULL ? "yes" : "no");
  /* Success takes exactly one call with a recording; none or two end with 1, after the count has
     been printed. */
  return s.calls == 1 && s.recording != NULL ? 0 : 1;
}
