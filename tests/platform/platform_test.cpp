// Dynamic loading, code pages of the current locale, and the file open.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/codepage.h"
#include "platform/dynlib.h"
#include "platform/file_open.h"
#include "test_paths.h"

namespace fs = std::filesystem;
using namespace vnx::platform;

TEST(DynamicLibrary, LoadsByBareNameAndResolvesEntries) {
  LibraryHandle h = load_library("libTrelm.so");
  ASSERT_NE(h, nullptr) << last_load_error();
  EXPECT_NE(find_function(h, "SA_DecryptOneFrame"), nullptr);
  EXPECT_EQ(find_function(h, "SA_NoSuchEntry"), nullptr);
  // The error text names the entry that was missing. It is read before the next failing load,
  // which sets an error of its own.
  EXPECT_NE(std::string(last_load_error()).find("SA_NoSuchEntry"), std::string::npos);
  EXPECT_EQ(load_library("libNoSuchVarnexPlugin.so"), nullptr);
  EXPECT_NE(std::string(last_load_error()), "");
  EXPECT_EQ(load_library(nullptr), nullptr);
  EXPECT_EQ(find_function(nullptr, "x"), nullptr);
}

// The locale belongs to the whole process, so each setlocale here changes what the ANSI code page
// means for the calls after it.
TEST(CodePage, AnsiIsTheCharsetOfTheCurrentLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "fr_FR.ISO-8859-1"), nullptr) << "run scripts/install-deps.sh";
  EXPECT_STREQ(ansi_charset(), "ISO-8859-1");
  char out[16];
  // The one Latin-1 byte E9 becomes the two UTF-8 bytes C3 A9; the result counts bytes without the
  // terminator.
  EXPECT_EQ(convert_code_page(kCodePageAnsi, kCodePageUtf8, "\xE9", 1, out, sizeof out), 2);
  EXPECT_STREQ(out, "\xC3\xA9");
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  EXPECT_STREQ(ansi_charset(), "UTF-8");
  // In UTF-8 a lone E9 opens a three-byte sequence that never ends, so the same input is now
  // refused.
  EXPECT_EQ(convert_code_page(kCodePageAnsi, kCodePageUtf8, "\xE9", 1, out, sizeof out), -1);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(convert_code_page(kCodePageAnsi, kCodePageUtf8, "abc", 3, out, sizeof out), 3);
  // The "C" locale takes plain ASCII such as "abc" but not a byte above 7F.
  EXPECT_EQ(convert_code_page(kCodePageAnsi, kCodePageUtf8, "\xE9", 1, out, sizeof out), -1);
  // A numbered code page does not depend on the locale, which is still "C" here.
  EXPECT_EQ(convert_code_page(1252, kCodePageUtf8, "\x80", 1, out, sizeof out), 3);  // the euro sign of CP1252
  EXPECT_STREQ(out, "\xE2\x82\xAC");
  EXPECT_EQ(convert_code_page(99999, kCodePageUtf8, "a", 1, out, sizeof out), -1);  // unknown code page
}

TEST(FileOpen, OpensTheCallersBytesAndSeeksIn64Bits) {
  fs::path dir = vnx::test::temp_dir();
  const std::string latin1 = (dir / "\xE9t\xE9.bin").string();  // not UTF-8: named as given
  std::FILE* f = open_shared(latin1.c_str(), "wb+");
  ASSERT_NE(f, nullptr);
  // a second opener is not denied
  std::FILE* g = open_shared(latin1.c_str(), "rb");
  ASSERT_NE(g, nullptr);
  // 5 * 2^30 is 5368709120, past the 4294967295 that 32 bits can hold.
  const int64_t far = int64_t(5) << 30;  // beyond 32 bits
  ASSERT_EQ(seek64(f, far, SEEK_SET), 0);
  EXPECT_EQ(tell64(f), far);
  // One byte written at that offset makes the file far + 1 bytes long; the gap before it is never
  // written.
  ASSERT_EQ(std::fputc('x', f), 'x');
  // Closing flushes the byte, so the size read from the directory below is final.
  std::fclose(f);
  std::fclose(g);
  int entries = 0;
  // Lists the directory to see the name as stored: a converted name would differ here, and a
  // second file would raise the count above 1.
  for (const auto& e : fs::directory_iterator(dir)) {
    ++entries;
    EXPECT_EQ(e.path().filename().string(), "\xE9t\xE9.bin");
    EXPECT_EQ(e.file_size(), uint64_t(far) + 1);
  }
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(open_shared((dir / "missing").c_str(), "rb"), nullptr);
  EXPECT_EQ(open_shared(nullptr, "rb"), nullptr);
  EXPECT_EQ(tell64(nullptr), -1);
}
