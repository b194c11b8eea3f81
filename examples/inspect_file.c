/* Inspect an MP4 file: format, tracks, encryption, recorded segments.
 *
 *   inspect_file INPUT.mp4
 */
#include <varnex/varnex.h>

#include <stdio.h>
#include <time.h>

/* Runs a chain of checks, each asking more of the file than the one before. The format test and
   the segment query take the path, while the file information and the encryption state need the
   open handle. A failed format test or open ends the run with 1; a later query that fails only
   skips its own output. */
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s INPUT.mp4\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  if (MP4_IsMP4Format(path) != 1) {
    printf("%s: not an MP4 file\n", path);
    return 1;
  }
  void* mp4 = MP4_Open(path);
  if (!mp4) {
    printf("%s: MP4, but not one this library plays\n", path);
    return 1;
  }
  S_MP4FileInfo info = {0};
  if (MP4_SetFunctionConfig(mp4, MP4_CMD_GET_FILE_INFO, &info, (int32_t)sizeof info) >= 0) {
    printf("size %llu bytes, video %llu ms, %ux%u @ %.3f fps, %u kbit/s\n", (unsigned long long)info.ulFileSize,
           (unsigned long long)info.ulDuration, info.uiWidth, info.uiHeight, info.dFrameRate, info.uiVBitRate);
    if (info.uiASampleRate) printf("audio %u Hz, %u kbit/s\n", info.uiASampleRate, info.uiABitRate);
  }
  uint32_t encrypted = 0;
  if (MP4_GetEncryptStat(mp4, &encrypted) == 0) printf("encrypted: %s\n", encrypted ? "yes" : "no");
  MP4_Close(mp4);

  TLogicSdvInfo seg = {0};
  if (MP4_GetLogicSdvInfo(path, &seg) == 0) {
    /* The buffer holds start and end as neighbouring pairs in seconds since 1970, so i = 1 takes
       entries 2 and 3 and prints as segment 2. */
    for (uint32_t i = 0; i < seg._piCounts; i++) {
      time_t start = (time_t)seg._pcInfoBuf[2 * i], end = (time_t)seg._pcInfoBuf[2 * i + 1];
      char a[32], b[32];
      strftime(a, sizeof a, "%Y-%m-%d %H:%M:%S", gmtime(&start));
      strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", gmtime(&end));
      printf("segment %u: %s to %s UTC\n", i + 1, a, b);
    }
    MP4_Free(seg._pcInfoBuf);
  }
  return 0;
}
