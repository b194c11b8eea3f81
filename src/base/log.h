// The library's log: error records, message lines and debug lines, written
// through the OS service library (libTrelm). Texts are formatted once here,
// into 4095 characters, and handed on as finished text.
#pragma once

namespace vnx::log {

inline constexpr int kMessageLevel = 200;
inline constexpr int kDebugLevel = 300;
inline constexpr int kMaxText = 4095;

// Error record: lock the log buffer, stamp the date, the location line
// "file: %s, func:%s, line: %d " (source path ..\..\src\zq_mp4) when the
// message level is on, then the message, unlock.
void error(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The same with another source path in the location line.
void error_at(const char* source, const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Message line (level 200): formatted only when the level reaches the threshold.
void message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Debug line (level 300), without the level test: VNX_DEBUG tests first, so
// that the many debug lines of every frame cost only that test while the
// level is off.
void debug_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// True when either log level is non-zero and at least the threshold.
bool level_on(int threshold);

// Texts are formatted into kMaxText characters (cut beyond, always
// terminated) and reach libTrelm only as the argument of "%s": a message may
// embed any outside text (paths, bytes of files) through %s.

}  // namespace vnx::log

#define VNX_ERROR(...) ::vnx::log::error(__func__, __LINE__, __VA_ARGS__)
// An error record that names func (the caller the reader knows) in the location line.
#define VNX_ERROR_IN(func, ...) ::vnx::log::error(func, __LINE__, __VA_ARGS__)
#define VNX_MESSAGE(...) ::vnx::log::message(__VA_ARGS__)
#define VNX_DEBUG(...)                                                                      \
  do {                                                                                      \
    if (::vnx::log::level_on(::vnx::log::kDebugLevel)) ::vnx::log::debug_line(__VA_ARGS__); \
  } while (false)
// A debug line under a level asked once for a run of lines (a frame has about
// ten, and every ask goes to libTrelm).
#define VNX_DEBUG_IF(on, ...)                    \
  do {                                           \
    if (on) ::vnx::log::debug_line(__VA_ARGS__); \
  } while (false)
