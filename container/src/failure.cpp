/*
 * Keeps one failure record per thread; each new failure overwrites kind and text and raises the
 * count, so comparing counts around a call shows whether it recorded one.
 */
#include "failure.h"

#include <cstdarg>
#include <cstdio>

namespace vnx::mp4 {
namespace {

struct Failure {
  MP4FailKind kind = MP4_FAIL_NONE;
  char text[160] = "";
  unsigned long count = 0;
};
thread_local Failure g_last;

}  // namespace

bool failed(MP4FailKind kind, const char* fmt, ...) {
  g_last.kind = kind;
  ++g_last.count;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(g_last.text, sizeof g_last.text, fmt, ap);
  va_end(ap);
  return false;
}

unsigned long failure_count() { return g_last.count; }

CodeText code_text(uint32_t code) {
  CodeText t;
  for (int i = 0; i < 4; ++i) {
    char c = char(code >> (24 - 8 * i));
    // Other bytes become '?': 0xA96E616D gives "?nam".
    t.s[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  t.s[4] = 0;
  return t;
}

}  // namespace vnx::mp4

extern "C" MP4FailKind MP4GetLastFailure(const char** text) {
  // Points into the thread's own buffer, which its next failure overwrites.
  if (text != nullptr) *text = vnx::mp4::g_last.text;
  return vnx::mp4::g_last.kind;
}
