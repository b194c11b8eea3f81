/*
 * Wraps the C runtime's open, seek and tell with null checks, and describes paths or open streams
 * that are not regular files. Both not_regular_file forms get a stat record and leave its
 * classification to kind_of.
 */
#include "platform/file_open.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

namespace vnx::platform {

// With a narrower off_t, the cast in seek64 would cut large offsets.
static_assert(sizeof(off_t) == 8, "64-bit file positions");

std::FILE* open_shared(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  return std::fopen(path, mode);
}

int seek64(std::FILE* f, int64_t offset, int origin) {
  if (f == nullptr) return -1;
  return ::fseeko(f, static_cast<off_t>(offset), origin);
}

int64_t tell64(std::FILE* f) {
  if (f == nullptr) return -1;
  return static_cast<int64_t>(::ftello(f));
}

namespace {

const char* kind_of(const struct stat& st) {
  // Null is the good answer here: callers must read a non-null text as a refusal.
  if (S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

const char* not_regular_file(const char* path) {
  struct stat st {};
  if (path == nullptr) return "no file";
  // A later strerror call may overwrite this text, so use it before then.
  if (::stat(path, &st) != 0) return std::strerror(errno);
  return kind_of(st);
}

const char* not_regular_file(std::FILE* f) {
  struct stat st {};
  if (f == nullptr) return "no file";
  if (::fstat(::fileno(f), &st) != 0) return std::strerror(errno);
  return kind_of(st);
}

}  // namespace vnx::platform
