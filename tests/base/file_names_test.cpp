// File-name completion, the UTF-8 test and code-page conversion in a Latin-1
// and a UTF-8 locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "base/file_names.h"
#include "log_capture.h"

VNX_TEST_CAPTURE_LOG(300);

namespace {

// Switches the process's locale for one test ("system ANSI code page").
class LocaleGuard {
 public:
  explicit LocaleGuard(const char* name) : ok_(std::setlocale(LC_ALL, name) != nullptr) {}
  ~LocaleGuard() { std::setlocale(LC_ALL, "C"); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

constexpr const char* kLatin1Locale = "fr_FR.ISO-8859-1";
constexpr const char* kUtf8Locale = "C.UTF-8";

int utf8(const std::string& s) { return Inner_IsUtf8String(s.data(), static_cast<int>(s.size())); }

}  // namespace

TEST(FileNames, Utf8Test) {
  struct Case {
    std::string bytes;
    int want;
  };
  for (const Case& c :
       {Case{"\xC3\xA9", 1}, Case{"\xC3", 0}, Case{"abc", 0}, Case{"\xFE\x80\x80\x80\x80", 1}, Case{"", 0},
        Case{"\x80", 0}, Case{"a\xBF", 0}, Case{"\xE2\x82\xAC", 1}, Case{"\xE2\x82", 0}, Case{"\xC3\x41", 0},
        Case{"\xF0\x9F\x8E\xA5 clip.mp4", 1}, Case{"\xF8\x80\x80\x80\x80", 1}, Case{"\xFC\x80\x80\x80\x80\x80", 1},
        Case{"\xFC\x80\x80\x80\x80", 0}, Case{"vid\xE9o.mp4", 0}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8(c.bytes), c.want);
  }
  EXPECT_EQ(Inner_IsUtf8String(nullptr, 3), 0);
  // the length given is what counts, not the terminator
  EXPECT_EQ(Inner_IsUtf8String("\xC3\xA9", 1), 0);
}

TEST(FileNames, CompleteCopiesNamesThatFit) {
  auto& cap = vnx::test::LogCapture::instance();
  cap.clear();
  char out[512];
  const std::string name = "/rec/100%s%n.mp4";
  ASSERT_EQ(Inner_CompleteFileName(name.c_str(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out), name);
  std::vector<std::string> want = {"_pcFileName is [" + name + "]", "_pcFullPath is [" + name + "]"};
  EXPECT_EQ(cap.debugs(), want);
  EXPECT_TRUE(cap.errors().empty());

  const std::string longest(511, 'a');
  ASSERT_EQ(Inner_CompleteFileName(longest.c_str(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out), longest);
}

TEST(FileNames, CompleteRefusesNamesThatDoNotFit) {
  auto& cap = vnx::test::LogCapture::instance();
  struct Case {
    size_t name_len;
    int size;
  };
  // a cut name would name another file: 512 and 600 characters do not fit 511,
  // 10 characters do not fit a buffer of 10
  for (const Case& c : {Case{512, 1024}, Case{600, 512}, Case{10, 10}, Case{1, 0}}) {
    SCOPED_TRACE(c.name_len);
    cap.clear();
    std::string name(c.name_len, 'b');
    char out[1024];
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(Inner_CompleteFileName(name.c_str(), out, c.size), -1);
    EXPECT_EQ(out[0], 'z');
    EXPECT_EQ(cap.errors(), std::vector<std::string>{" error!"});
  }
  cap.clear();
  char out[16];
  EXPECT_EQ(Inner_CompleteFileName(nullptr, out, sizeof out), -1);
  EXPECT_EQ(Inner_CompleteFileName("a", nullptr, 16), -1);
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].kind, 'E');
  EXPECT_EQ(recs[0].text.rfind("file: ..\\..\\src\\zq_mp4, func:Inner_CompleteFileName, line: ", 0), 0u);
  EXPECT_EQ(recs[0].message(), " error!");
}

TEST(FileNames, ConvertInLatin1Locale) {
  LocaleGuard loc(kLatin1Locale);
  ASSERT_TRUE(loc.ok()) << kLatin1Locale << " is missing: run scripts/install-deps.sh";
  const std::string ansi = "\xE9t\xE9 100%.mp4";  // "été 100%.mp4" in Latin-1
  const std::string utf = "\xC3\xA9t\xC3\xA9 100%.mp4";
  char out[64];
  ASSERT_EQ(Inner_AnsiToUtf8(ansi.data(), int(ansi.size()), out, sizeof out), int(utf.size()));
  EXPECT_EQ(std::string(out), utf);
  ASSERT_EQ(Inner_Utf8ToAnsi(utf.data(), int(utf.size()), out, sizeof out), int(ansi.size()));
  EXPECT_EQ(std::string(out), ansi);

  // whole names up to the buffer: 511 Latin-1 characters become 1022 bytes
  const std::string wide(511, '\xE9');
  char big[1024];
  ASSERT_EQ(Inner_AnsiToUtf8(wide.data(), int(wide.size()), big, sizeof big), 1022);
  EXPECT_EQ(big[1022], '\0');
  EXPECT_EQ(std::memcmp(big, "\xC3\xA9", 2), 0);
  EXPECT_EQ(std::memcmp(big + 1020, "\xC3\xA9", 2), 0);
  // nothing is cut: no room for the terminator is a failure, with the output cleared
  EXPECT_EQ(Inner_AnsiToUtf8(wide.data(), int(wide.size()), big, 1022), -1);
  EXPECT_EQ(big[0], '\0');

  // a character Latin-1 lacks, and bytes that are not UTF-8, are refused, never replaced
  const std::string euro = "\xE2\x82\xAC.mp4";
  EXPECT_EQ(Inner_Utf8ToAnsi(euro.data(), int(euro.size()), out, sizeof out), -1);
  EXPECT_EQ(Inner_Utf8ToAnsi(ansi.data(), int(ansi.size()), out, sizeof out), -1);
  EXPECT_EQ(Inner_AnsiToUtf8(nullptr, 3, out, sizeof out), -1);
  EXPECT_EQ(Inner_AnsiToUtf8(ansi.data(), 0, out, sizeof out), -1);
}

TEST(FileNames, ConvertInUtf8Locale) {
  LocaleGuard loc(kUtf8Locale);
  ASSERT_TRUE(loc.ok());
  const std::string utf = "\xC3\xA9t\xC3\xA9.mp4";
  char out[64];
  ASSERT_EQ(Inner_AnsiToUtf8(utf.data(), int(utf.size()), out, sizeof out), int(utf.size()));
  EXPECT_EQ(std::string(out), utf);
  ASSERT_EQ(Inner_Utf8ToAnsi(utf.data(), int(utf.size()), out, sizeof out), int(utf.size()));
  EXPECT_EQ(std::string(out), utf);
  const std::string latin1 = "\xE9t\xE9.mp4";
  EXPECT_EQ(Inner_AnsiToUtf8(latin1.data(), int(latin1.size()), out, sizeof out), -1);
  // explicit code pages need no locale
  ASSERT_EQ(Inner_ConvertCodePage(28591, 65001, latin1.data(), int(latin1.size()), out, sizeof out), int(utf.size()));
  EXPECT_EQ(std::string(out), utf);
}

TEST(FileNames, ContainerNameKeepsTheCallersBytes) {
  vnx::ContainerName cn;
  {
    LocaleGuard loc(kLatin1Locale);
    ASSERT_TRUE(loc.ok());
    // an ASCII name goes through the conversion unchanged
    ASSERT_EQ(vnx::make_container_name("video.mp4", &cn), 0);
    EXPECT_STREQ(cn.path, "video.mp4");
    EXPECT_STREQ(cn.utf8, "video.mp4");
    // a UTF-8 name is passed unchanged
    ASSERT_EQ(vnx::make_container_name("\xC3\xA9t\xC3\xA9.mp4", &cn), 0);
    EXPECT_STREQ(cn.path, "\xC3\xA9t\xC3\xA9.mp4");
    EXPECT_STREQ(cn.utf8, "\xC3\xA9t\xC3\xA9.mp4");
    // a Latin-1 name: UTF-8 for text, the caller's own bytes for the file
    ASSERT_EQ(vnx::make_container_name("\xE9t\xE9.mp4", &cn), 0);
    EXPECT_STREQ(cn.path, "\xE9t\xE9.mp4");
    EXPECT_STREQ(cn.utf8, "\xC3\xA9t\xC3\xA9.mp4");
  }
  // in an ASCII locale the Latin-1 name does not convert: its bytes stay
  ASSERT_EQ(vnx::make_container_name("\xE9t\xE9.mp4", &cn), 0);
  EXPECT_STREQ(cn.path, "\xE9t\xE9.mp4");
  EXPECT_STREQ(cn.utf8, "\xE9t\xE9.mp4");
  EXPECT_EQ(vnx::make_container_name(std::string(1023, 'n').c_str(), &cn), 0);
  EXPECT_EQ(vnx::make_container_name(std::string(1024, 'n').c_str(), &cn), -1);
  EXPECT_EQ(vnx::make_container_name(nullptr, &cn), -1);
}
