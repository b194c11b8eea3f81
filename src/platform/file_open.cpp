#include "platform/file_open.h"

#include <sys/types.h>

namespace vnx::platform {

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

}  // namespace vnx::platform
