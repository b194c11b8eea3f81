// Conversion between code pages through iconv. Code pages are named by their
// Windows numbers as the library's interface does: 0 is the system ANSI code
// page, which here is the charset of the process's current locale
// (nl_langinfo(CODESET), so it follows the application's setlocale); 65001 is
// UTF-8; 1200/1201 UTF-16LE/BE, 20127 ASCII, 28591-28605 ISO-8859-1..15; any
// other number n is iconv's "CPn" (CP1252, CP936, ...).
#pragma once

#include <cstddef>

namespace vnx::platform {

inline constexpr unsigned kCodePageAnsi = 0;
inline constexpr unsigned kCodePageUtf8 = 65001;

// The charset name of the system ANSI code page, e.g. "ISO-8859-1", "UTF-8".
const char* ansi_charset();

// Converts len bytes of src from one code page to the other into out, which is
// cleared first. The whole source must convert and fit with a terminating NUL:
// nothing is cut and nothing is replaced. Result: the bytes written (without
// the NUL), or -1 (out is then left all zero when it was cleared).
long convert_code_page(unsigned from_cp, unsigned to_cp, const char* src, size_t len, char* out, size_t out_size);

}  // namespace vnx::platform
