/* LD_PRELOAD shim for fault tests: counts the writes, syncs and block
 * reservations a process makes on files whose path contains
 * VNX_FAULT_PATH, and at the k-th call of one kind fails it, shortens it or
 * kills the process; VNX_FAULT_LOG makes it log every write and sync.
 *
 *   VNX_FAULT_PATH=.mp4          which files count (a part of their path)
 *   VNX_FAULT=CALL:K:ACTION[:ERRNO]
 *     CALL   write (any of write, pwrite, pwritev), sync (fdatasync, fsync),
 *            fallocate
 *     K      1-based, counted per CALL kind
 *     ACTION fail (returns -1 with ERRNO, default EIO; "fail+" fails every
 *            call from the k-th on), short (writes half, at least one byte,
 *            and says so), kill (SIGKILL before the call)
 *   VNX_FAULT_LOG=FILE           appends, per write: 'W', u64 offset, u64
 *            length, the bytes; per sync: 'S' and 16 zero bytes (host order) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kWrite, kSync, kFallocate, kKinds };
enum { kNone, kFail, kFailOn, kShort, kKill };

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_ready;
static const char* g_path;
static int g_kind = -1, g_action = kNone, g_errno = EIO;
static long g_at;
static long g_count[kKinds];
static int g_log = -1;

static void init(void) {
  if (g_ready) return;
  g_ready = 1;
  g_path = getenv("VNX_FAULT_PATH");
  const char* spec = getenv("VNX_FAULT");
  if (spec != NULL) {
    char call[16] = {0}, action[16] = {0};
    int e = 0;
    int n = sscanf(spec, "%15[^:]:%ld:%15[^:]:%d", call, &g_at, action, &e);
    if (n >= 3) {
      g_kind = strcmp(call, "write") == 0       ? kWrite
               : strcmp(call, "sync") == 0      ? kSync
               : strcmp(call, "fallocate") == 0 ? kFallocate
                                                : -1;
      g_action = strcmp(action, "fail") == 0    ? kFail
                 : strcmp(action, "fail+") == 0 ? kFailOn
                 : strcmp(action, "short") == 0 ? kShort
                 : strcmp(action, "kill") == 0  ? kKill
                                                : kNone;
      if (n == 4) g_errno = e;
    }
  }
  const char* log = getenv("VNX_FAULT_LOG");
  if (log != NULL) g_log = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

static int watched(int fd) {
  if (g_path == NULL) return 0;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  return strstr(target, g_path) != NULL;
}

/* What to do with this call: kNone, or the action due now. */
static int next_call(int kind, int fd) {
  pthread_mutex_lock(&g_lock);
  init();
  int act = kNone;
  if (watched(fd)) {
    long k = ++g_count[kind];
    if (kind == g_kind && (k == g_at || (g_action == kFailOn && k > g_at))) act = g_action;
  }
  pthread_mutex_unlock(&g_lock);
  if (act == kKill) {
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }
  return act;
}

static void log_bytes(const void* p, size_t n) {
  const char* c = p;
  while (n > 0) {
    ssize_t w = syscall(SYS_write, g_log, c, n);
    if (w <= 0) return;
    c += w;
    n -= (size_t)w;
  }
}

static void log_record(char type, int fd, uint64_t off, const struct iovec* iov, int cnt, ssize_t done) {
  if (g_log < 0 || done < 0 || !watched(fd)) return;
  pthread_mutex_lock(&g_lock);
  uint64_t head[2] = {off, (uint64_t)(type == 'W' ? done : 0)};
  log_bytes(&type, 1);
  log_bytes(head, sizeof head);
  size_t left = (size_t)(type == 'W' ? done : 0);
  for (int i = 0; i < cnt && left > 0; ++i) {
    size_t n = iov[i].iov_len < left ? iov[i].iov_len : left;
    log_bytes(iov[i].iov_base, n);
    left -= n;
  }
  pthread_mutex_unlock(&g_lock);
}

#define REAL(name, ret, ...)                \
  static ret (*real_##name)(__VA_ARGS__);   \
  if (real_##name == NULL) {                \
    void* sym = dlsym(RTLD_NEXT, #name);    \
    memcpy(&real_##name, &sym, sizeof sym); \
  }

ssize_t pwritev(int fd, const struct iovec* iov, int cnt, off_t off) {
  REAL(pwritev, ssize_t, int, const struct iovec*, int, off_t);
  int act = next_call(kWrite, fd);
  if (act == kFail || act == kFailOn) {
    errno = g_errno;
    return -1;
  }
  struct iovec cut[64];
  if (act == kShort && cnt > 0 && cnt <= 64) {
    size_t total = 0;
    for (int i = 0; i < cnt; ++i) total += iov[i].iov_len;
    size_t keep = total / 2 > 0 ? total / 2 : 1, n = 0;
    int k = 0;
    for (; k < cnt && n < keep; ++k) {
      cut[k] = iov[k];
      if (cut[k].iov_len > keep - n) cut[k].iov_len = keep - n;
      n += cut[k].iov_len;
    }
    iov = cut;
    cnt = k;
  }
  ssize_t r = real_pwritev(fd, iov, cnt, off);
  log_record('W', fd, (uint64_t)off, iov, cnt, r);
  return r;
}
ssize_t pwritev64(int fd, const struct iovec* iov, int cnt, off_t off) __attribute__((alias("pwritev")));

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  struct iovec v = {(void*)buf, n};
  return pwritev(fd, &v, 1, off);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) __attribute__((alias("pwrite")));

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write, ssize_t, int, const void*, size_t);
  if (!g_ready || g_path == NULL) {
    pthread_mutex_lock(&g_lock);
    init();
    pthread_mutex_unlock(&g_lock);
  }
  if (g_path == NULL || fd <= 2 || !watched(fd)) return real_write(fd, buf, n);
  off_t at = lseek(fd, 0, SEEK_CUR);
  int act = next_call(kWrite, fd);
  if (act == kFail || act == kFailOn) {
    errno = g_errno;
    return -1;
  }
  if (act == kShort && n > 1) n /= 2;
  ssize_t r = real_write(fd, buf, n);
  struct iovec v = {(void*)buf, n};
  log_record('W', fd, (uint64_t)at, &v, 1, r);
  return r;
}

static int sync_call(int fd, int (*real)(int)) {
  int act = next_call(kSync, fd);
  if (act == kFail || act == kFailOn || act == kShort) {
    errno = g_errno;
    return -1;
  }
  int r = real(fd);
  if (r == 0) log_record('S', fd, 0, NULL, 0, 0);
  return r;
}

int fdatasync(int fd) {
  REAL(fdatasync, int, int);
  return sync_call(fd, real_fdatasync);
}

int fsync(int fd) {
  REAL(fsync, int, int);
  return sync_call(fd, real_fsync);
}

int fallocate(int fd, int mode, off_t off, off_t len) {
  REAL(fallocate, int, int, int, off_t, off_t);
  int act = next_call(kFallocate, fd);
  if (act == kFail || act == kFailOn || act == kShort) {
    errno = g_errno;
    return -1;
  }
  return real_fallocate(fd, mode, off, len);
}
int fallocate64(int fd, int mode, off_t off, off_t len) __attribute__((alias("fallocate")));
