// Names of the files a split conversion writes.
#include <cstdio>
#include <cstring>

#include "convert/convert.h"

namespace vnx::convert {

int next_split_file_name(const char* path, int index, char* out, std::size_t out_size) {
  if (path == nullptr || out == nullptr || out_size == 0 || index < 1) return -1;
  const std::size_t len = std::strlen(path);
  // the last path component starts after the last '/' or backslash
  std::size_t base = 0;
  for (std::size_t i = 0; i < len; ++i)
    if (path[i] == '/' || path[i] == '\\') base = i + 1;
  const char wanted = index < 2 ? '.' : '_';
  const char* mark = nullptr;
  for (std::size_t i = len; i > base; --i)
    if (path[i - 1] == wanted) {
      mark = path + i - 1;
      break;
    }
  if (mark == nullptr) return -1;
  const char* rest = mark;  // '.' and what follows stay
  if (index >= 2) {
    rest = mark + 1;
    while (*rest >= '0' && *rest <= '9') ++rest;
  }
  const int n = std::snprintf(out, out_size, "%.*s_%d%s", static_cast<int>(mark - path), path, index, rest);
  if (n < 0 || static_cast<std::size_t>(n) >= out_size) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

}  // namespace vnx::convert
