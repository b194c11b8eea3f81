// The reason of the calling thread's last failed container call: a kind and a
// short text naming the box, its file offset and what is wrong.
#pragma once

#include "mp4v2/mp4v2.h"

namespace vnx::mp4 {

// Records a failure; always returns false so parsers can `return failed(...)`.
bool failed(MP4FailKind kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Failures recorded on this thread so far; lets a caller tell whether a
// failure below it left a reason.
unsigned long failure_count();

// Four-character code as text, for failure texts.
struct CodeText {
  char s[5];
};
CodeText code_text(uint32_t code);

}  // namespace vnx::mp4
