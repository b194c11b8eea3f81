/* Child program of the loading tests: loads a copy of libvarnex by path and
 * calls entry points that log, then reports whether libTrelm got loaded. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef void* (*OpenFn)(const char*);
typedef int (*CloseFn)(void*);

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    printf("dlopen failed: %s\n", dlerror());
    return 3;
  }
  OpenFn rt_open = NULL;
  OpenFn open = NULL;
  CloseFn close = NULL;
  void* p;
  /* object to function pointer by copy: ISO C has no cast for it */
  p = dlsym(lib, "MP4Rt_Open");
  memcpy(&rt_open, &p, sizeof p);
  p = dlsym(lib, "MP4_Open");
  memcpy(&open, &p, sizeof p);
  p = dlsym(lib, "MP4_Close");
  memcpy(&close, &p, sizeof p);
  if (rt_open == NULL || open == NULL || close == NULL) return 4;
  void* h = rt_open(NULL);
  void* r = open("/nonexistent/varnex/clip.mp4");
  int c = close(NULL);
  printf("results %p %p %d\n", h, r, c);
  printf("trelm %s\n", dlopen("libTrelm.so", RTLD_NOW | RTLD_NOLOAD) ? "loaded" : "absent");
  return 0;
}
