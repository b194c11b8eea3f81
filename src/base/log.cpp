// Interim log: standard error only. The foundation replaces this with the
// records written through libTrelm.
#include "base/log.h"

#include <cstdarg>
#include <cstdio>

namespace vnx::log {

bool level_on(int) { return false; }

void error(const char* func, int line, const char* fmt, ...) {
  char text[kMaxText + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "%s\n", text);
}

void error_at(const char* source, const char* func, int line, const char* fmt, ...) {
  char text[kMaxText + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "%s\n", text);
}

void message(const char*, ...) {}
void debug(const char*, ...) {}

}  // namespace vnx::log
