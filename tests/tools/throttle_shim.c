/* LD_PRELOAD shim for the interruption tests: fread() of a file whose name ends in
 * VARNEX_THROTTLE_SUFFIX takes as long as VARNEX_THROTTLE_BYTES_PER_S allows, so that a
 * job on a small input runs long enough to be interrupted halfway. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int throttled(FILE* f) {
  const char* suffix = getenv("VARNEX_THROTTLE_SUFFIX");
  char link[64], path[4096];
  ssize_t n;
  size_t s;
  if (suffix == NULL || suffix[0] == '\0') return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(f));
  n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  s = strlen(suffix);
  return (size_t)n >= s && strcmp(path + n - s, suffix) == 0;
}

/* the build hides symbols by default: this one must be seen to stand in for libc's */
__attribute__((visibility("default"))) size_t fread(void* buf, size_t size, size_t count, FILE* f) {
  typedef size_t (*fread_fn)(void*, size_t, size_t, FILE*);
  static fread_fn real = NULL;
  const char* rate = getenv("VARNEX_THROTTLE_BYTES_PER_S");
  size_t got;
  if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "fread");
  got = real(buf, size, count, f);
  if (rate != NULL && got > 0 && throttled(f)) {
    const double seconds = (double)got * (double)size / atof(rate);
    struct timespec t;
    t.tv_sec = (time_t)seconds;
    t.tv_nsec = (long)((seconds - (double)t.tv_sec) * 1e9);
    nanosleep(&t, NULL);
  }
  return got;
}
