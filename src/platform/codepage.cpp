#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vnx::platform {

namespace {

// Fills name (at least 16 bytes) with the iconv charset of a code page.
const char* charset_of(unsigned cp, char* name, size_t size) {
  if (cp == kCodePageAnsi) return ansi_charset();
  if (cp == kCodePageUtf8) return "UTF-8";
  if (cp == 1200) return "UTF-16LE";
  if (cp == 1201) return "UTF-16BE";
  if (cp == 20127) return "ANSI_X3.4-1968";
  if (cp >= 28591 && cp <= 28605) {  // the ISO 8859 parts
    std::snprintf(name, size, "ISO-8859-%u", cp - 28590);
    return name;
  }
  std::snprintf(name, size, "CP%u", cp);
  return name;
}

}  // namespace

const char* ansi_charset() {
  const char* cs = ::nl_langinfo(CODESET);
  return (cs != nullptr && *cs != '\0') ? cs : "ANSI_X3.4-1968";
}

long convert_code_page(unsigned from_cp, unsigned to_cp, const char* src, size_t len, char* out, size_t out_size) {
  if (src == nullptr || out == nullptr || out_size == 0 || len == 0) return -1;
  char from_name[16];
  char to_name[16];
  iconv_t cd =
      ::iconv_open(charset_of(to_cp, to_name, sizeof to_name), charset_of(from_cp, from_name, sizeof from_name));
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  std::memset(out, 0, out_size);
  char* in_p = const_cast<char*>(src);
  size_t in_left = len;
  char* out_p = out;
  size_t out_left = out_size - 1;  // room for the terminator
  size_t r = ::iconv(cd, &in_p, &in_left, &out_p, &out_left);
  if (r != static_cast<size_t>(-1)) {
    // flush any shift state of stateful charsets
    r = ::iconv(cd, nullptr, nullptr, &out_p, &out_left);
  }
  ::iconv_close(cd);
  // r > 0 counts irreversible (replaced) characters: refuse those too.
  if (r != 0 || in_left != 0) {
    std::memset(out, 0, out_size);
    return -1;
  }
  return static_cast<long>(out_p - out);
}

}  // namespace vnx::platform
