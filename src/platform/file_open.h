// The shared file open and 64-bit positions of the C runtime. On Linux opens
// never deny other openers, and a file name is a byte string: the name is
// tried exactly as given (there is no wide-character form to fall back on).
#pragma once

#include <cstdint>
#include <cstdio>

namespace vnx::platform {

// fopen of the caller's own bytes; null on failure (errno kept).
std::FILE* open_shared(const char* path, const char* mode);
// 64-bit fseek / ftell.
[[nodiscard]] int seek64(std::FILE* f, int64_t offset, int origin);
int64_t tell64(std::FILE* f);

// What the file is when it is not a regular file ("a folder", "a character device", ...), or
// null when it is one: reading a device or a FIFO to its end may never end. The path form
// follows links and opens nothing (a FIFO's open would wait for a writer); the open form tells
// what was really opened.
const char* not_regular_file(const char* path);
const char* not_regular_file(std::FILE* f);

}  // namespace vnx::platform
