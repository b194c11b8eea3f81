// Each slot goes through the file access layer with the flag that asks for
// the registered operations.
#include "play/file_provider.h"

#include <cstdio>

#include "base/file_access.h"

namespace vnx::play {
namespace {

void* provider_open(const char* name, MP4FileMode /*mode*/) { return zq_mp4_fopen(name, "rb", kFileOperateFlag); }

int provider_seek(void* handle, int64_t pos) {
  return zq_mp4_fseek(handle, pos, SEEK_SET, kFileOperateFlag) != 0 ? 1 : 0;
}

int provider_read(void* handle, void* buffer, int64_t size, int64_t* nin, int64_t /*maxChunk*/) {
  if (size < 0) return 1;
  size_t n = zq_mp4_fread(buffer, 1, static_cast<uint32_t>(size), handle, kFileOperateFlag);
  if (nin != nullptr) *nin = static_cast<int64_t>(n);
  return (static_cast<int64_t>(n) <= 0) ? 1 : 0;
}

int provider_write(void*, const void*, int64_t, int64_t*, int64_t) { return 1; }

int provider_close(void* handle) { return zq_mp4_fclose(handle, kFileOperateFlag) != 0 ? 1 : 0; }

// Without tell the size cannot be known: fail rather than report an unset size.
int provider_get_size(void* handle, int64_t* nout) {
  if (nout == nullptr || zq_mp4_fseek(handle, 0, SEEK_END, kFileOperateFlag) != 0) return 1;
  int64_t size = zq_mp4_ftell(handle, kFileOperateFlag);
  if (size < 0) return 1;
  *nout = size;
  return 0;
}

}  // namespace

bool get_file_provider(MP4FileProvider* out) {
  if (out == nullptr || !vnx::file_operate_registered()) return false;
  out->open = provider_open;
  out->seek = provider_seek;
  out->read = provider_read;
  out->write = provider_write;
  out->close = provider_close;
  out->getSize = provider_get_size;
  return true;
}

}  // namespace vnx::play
