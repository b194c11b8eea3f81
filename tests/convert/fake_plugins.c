/* Stand-ins for the run-time libraries that misbehave on purpose, for the conversion tests:
 * a stream encoder without SE_TransEncode, and a filter library whose SievoGetData claims more
 * bytes than the buffer it was given. */
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

#ifdef FAKE_STREAMENC
EXPORT int SE_Startup(int type) { return 0; }
EXPORT int SE_CreateEncoder(int type, const void* param) { return 0; }
EXPORT int SE_DestroyEncoder(int id, int type) { return 0; }
#endif

#ifdef FAKE_SIEVO
static int g_handle;
static int g_calls;
EXPORT int SievoStartup(void) { return 0; }
EXPORT int SievoCleanup(void) { return 0; }
EXPORT void* SievoCreate(int type, const void* param, int len) { return &g_handle; }
EXPORT int SievoDestroy(void* h) { return 0; }
EXPORT int SievoGetInfo(void* h, int type, void* info, int len) {
  memset(info, 0, 88);
  ((unsigned char*)info)[16] = 21;
  return 0;
}
EXPORT int SievoGetData(void* h, int type, void* buf, int len, void* info) { return ++g_calls > 3 ? 0 : len + 1; }
#endif
