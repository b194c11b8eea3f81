// Error records, message lines and debug lines, written through libTrelm.
// Every text is formatted here once and handed on as finished text.
#include "base/log.h"

#include <cstdarg>
#include <cstdio>

#include "loaders/CLS_TrelmApi.h"

namespace vnx::log {

namespace {

constexpr const char* kSourcePath = "..\\..\\src\\zq_mp4";

// Formats into text (kMaxText characters and a terminator), cut beyond that.
void format_text(char (&text)[kMaxText + 1], const char* fmt, va_list ap) {
  // A null format gives an empty text, since vsnprintf must not be handed one.
  text[0] = '\0';
  if (fmt == nullptr) return;
  std::vsnprintf(text, sizeof text, fmt, ap);
}

// The log buffer stays locked from the first call to the last one, which adds the text and
// unlocks: a return put in between would leave it locked. The location line is optional, the
// message is not.
void write_record(const char* source, const char* func, int line, const char* fmt, va_list ap) {
  CLS_TrelmApi& api = CLS_TrelmApi::Instance();
  api.inner_sdk_log_buf_lock();
  api.inner_sdk_log_buf_date();
  if (level_on(kMessageLevel)) {
    char location[kMaxText + 1];
    // A null source or func prints as nothing, since %s must not be given a null pointer.
    std::snprintf(location, sizeof location, "file: %s, func:%s, line: %d ", source ? source : "", func ? func : "",
                  line);
    api.inner_sdk_log_buf_msg(location);
  }
  char text[kMaxText + 1];
  format_text(text, fmt, ap);
  api.inner_sdk_err_buf_msg_unlock(text);
}

}  // namespace

bool level_on(int threshold) {
  int msg_level = 0;
  int debug_level = 0;
  CLS_TrelmApi::Instance().inner_sdk_log_get_level(&msg_level, &debug_level);
  // A level of 0 is off whatever the threshold. With levels 0 and 300 a threshold of 200 is met
  // through the second; with 200 and 0 a threshold of 300 is not met.
  return (msg_level != 0 && msg_level >= threshold) || (debug_level != 0 && debug_level >= threshold);
}

void error(const char* func, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_record(kSourcePath, func, line, fmt, ap);
  va_end(ap);
}

void error_at(const char* source, const char* func, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_record(source, func, line, fmt, ap);
  va_end(ap);
}

void message(const char* fmt, ...) {
  if (!level_on(kMessageLevel)) return;
  char text[kMaxText + 1];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, fmt, ap);
  va_end(ap);
  CLS_TrelmApi::Instance().inner_sdk_log_msg(text);
}

void debug_line(const char* fmt, ...) {
  char text[kMaxText + 1];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, fmt, ap);
  va_end(ap);
  CLS_TrelmApi::Instance().inner_sdk_log_debug(text);
}

}  // namespace vnx::log
