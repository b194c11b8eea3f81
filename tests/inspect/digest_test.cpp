// The file digest (MP4_CMD_GET_FILE_MD5 and its form through registered file
// operations) against md5sum, the request's layout, short requests, and the
// failures: each leaves the request as it was and the file closed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "log_capture.h"
#include "test_paths.h"
#include "varnex/varnex.h"

VNX_TEST_CAPTURE_LOG(200);

namespace vnx::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kReq = sizeof(S_MP4FileMD5);
constexpr size_t kDigestAt = offsetof(S_MP4FileMD5, ucDigest);
constexpr uint8_t kFill = 0xAA;
const char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

// The library loads libTrelm (its log) with the first recording or file
// name; a call that logs before that would write nowhere the test reads.
class LoadLogLibrary : public ::testing::Environment {
 public:
  void SetUp() override { MP4Rt_Close(MP4Rt_Open((temp_dir() / "load.mp4").c_str())); }
};
[[maybe_unused]] ::testing::Environment* const g_load_log = ::testing::AddGlobalTestEnvironment(new LoadLogLibrary);

std::vector<std::string> errors() { return LogCapture::instance().errors(); }

std::string make_file(const std::string& name, size_t size) {
  const std::string path = (test_dir() / name).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  uint32_t x = static_cast<uint32_t>(size) * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    std::fputc(static_cast<int>(x >> 24), f);
  }
  std::fclose(f);
  return path;
}

std::string md5sum(const std::string& path) {
  std::string out;
  EXPECT_EQ(run("md5sum '" + path + "'", &out), 0);
  return out.substr(0, 32);
}

// A request of kReq bytes filled with kFill around the path and form.
std::vector<uint8_t> request(const std::string& path, uint32_t form) {
  std::vector<uint8_t> r(kReq, kFill);
  std::memcpy(r.data(), path.c_str(), path.size() + 1);
  std::memcpy(r.data() + offsetof(S_MP4FileMD5, uiForm), &form, 4);
  return r;
}

int32_t digest(std::vector<uint8_t>& req, int cmd = MP4_CMD_GET_FILE_MD5, int32_t len = -2) {
  return MP4_SetFunctionConfig(nullptr, cmd, req.data(), len == -2 ? static_cast<int32_t>(req.size()) : len);
}

std::string text_of(const std::vector<uint8_t>& req) {
  return std::string(reinterpret_cast<const char*>(req.data() + kDigestAt), 32);
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Registered file operations over stdio that count their calls; a read can be
// made to fail after some bytes, or to claim more than it was asked for.
struct Ops {
  int opens = 0, closes = 0, reads = 0, eofs = 0;
  size_t largest_read = 0;
  long fail_after = -1;  // bytes; -1 never
  bool overclaim = false;
  std::string last_mode;
} g_ops;

void* ops_open(const char* p, const char* m) {
  ++g_ops.opens;
  g_ops.last_mode = m;
  return std::fopen(p, "rb");
}
size_t ops_read(void* b, size_t s, size_t c, void* h) {
  ++g_ops.reads;
  g_ops.largest_read = std::max(g_ops.largest_read, s * c);
  auto* f = static_cast<FILE*>(h);
  if (g_ops.fail_after >= 0 && std::ftell(f) >= g_ops.fail_after) return 0;
  size_t n = std::fread(b, s, c, f);
  return g_ops.overclaim && n > 0 ? c + 1 : n;
}
int64_t ops_tell(void* h) { return std::ftell(static_cast<FILE*>(h)); }
int ops_seek(void* h, int64_t o, int w) { return std::fseek(static_cast<FILE*>(h), static_cast<long>(o), w); }
int ops_close(void* h) {
  ++g_ops.closes;
  return std::fclose(static_cast<FILE*>(h));
}
int ops_eof(void* h) {
  ++g_ops.eofs;
  return std::feof(static_cast<FILE*>(h));
}

// Registers the counting table, with or without its tell and end-of-file slots.
void register_ops(bool tell = true, bool eof = true) {
  g_ops = Ops{};
  S_FileOperate t{};
  t.pfnOpen = ops_open;
  t.pfnRead = ops_read;
  t.pfnTell = tell ? ops_tell : nullptr;
  t.pfnSeek = ops_seek;
  t.pfnClose = ops_close;
  t.pfnEof = eof ? ops_eof : nullptr;
  ASSERT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &t, sizeof t), 0);
}

// Registrations are process-wide and never cleared: a registration of no
// bytes leaves every slot absent.
void unregister_ops() {
  g_ops = Ops{};
  S_FileOperate t{};
  ASSERT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &t, 0), 0);
}

// Sizes around the 2048-byte reads of the registered operations and the
// larger reads through the C runtime: each digest equals md5sum's, by both
// commands, with and without registered operations.
TEST(Digest, EqualsMd5sumForSizesAroundTheReadSizes) {
  std::vector<std::string> paths;
  for (size_t size : {size_t{0}, size_t{1}, size_t{2047}, size_t{2048}, size_t{2049}, size_t{3 * 2048}, size_t{65536},
                      size_t{65537}, size_t{300001}})
    paths.push_back(make_file("f" + std::to_string(size), size));
  for (int registered = 0; registered < 2; ++registered) {
    if (registered)
      register_ops();
    else
      unregister_ops();
    for (int cmd : {MP4_CMD_GET_FILE_MD5, MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE}) {
      for (const std::string& p : paths) {
        SCOPED_TRACE(p + " cmd " + std::to_string(cmd) + " registered " + std::to_string(registered));
        std::vector<uint8_t> req = request(p, MP4_MD5_FORM_TEXT);
        const int opens = g_ops.opens;
        ASSERT_EQ(digest(req, cmd), 0);
        EXPECT_EQ(text_of(req), md5sum(p));
        EXPECT_EQ(req[kDigestAt + 32], 0);
        const bool through_ops = registered && cmd == MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE;
        EXPECT_EQ(g_ops.opens - opens, through_ops ? 1 : 0);
      }
    }
  }
  // Through the application's operations: opened "rb", read 2048 bytes at a
  // time, closed.
  EXPECT_EQ(g_ops.last_mode, "rb");
  EXPECT_EQ(g_ops.largest_read, 2048u);
  EXPECT_EQ(g_ops.opens, g_ops.closes);
  EXPECT_GT(g_ops.eofs, 0);
}

TEST(Digest, EmptyFileGivesTheDigestOfNoBytes) {
  unregister_ops();
  std::vector<uint8_t> req = request(make_file("empty", 0), MP4_MD5_FORM_TEXT);
  ASSERT_EQ(digest(req), 0);
  EXPECT_EQ(text_of(req), kEmptyMd5);
}

TEST(Digest, TextAndRawFormsInTheRequest) {
  unregister_ops();
  const std::string p = make_file("forms", 5000);
  const std::string want = md5sum(p);
  // Text: 32 characters and a NUL at 2052; the path and what follows the NUL unchanged.
  std::vector<uint8_t> req = request(p, MP4_MD5_FORM_TEXT);
  const std::vector<uint8_t> before = req;
  ASSERT_EQ(digest(req), 0);
  EXPECT_EQ(text_of(req), want);
  EXPECT_EQ(req[kDigestAt + 32], 0);
  EXPECT_TRUE(std::equal(req.begin(), req.begin() + kDigestAt, before.begin()));
  EXPECT_TRUE(std::equal(req.begin() + kDigestAt + 33, req.end(), before.begin() + kDigestAt + 33));
  // Raw (any form but 0): 16 bytes at 2052, bytes 2068 onwards unchanged.
  for (uint32_t form : {1u, 7u, 0x80000000u}) {
    req = request(p, form);
    ASSERT_EQ(digest(req), 0) << form;
    EXPECT_EQ(hex(req.data() + kDigestAt, 16), want) << form;
    EXPECT_TRUE(std::all_of(req.begin() + kDigestAt + 16, req.end(), [](uint8_t b) { return b == kFill; }));
  }
}

// A request shorter than the record: the part it does not cover counts as
// zero (text form) and only the part it covers comes back.
TEST(Digest, ShortRequests) {
  unregister_ops();
  const std::string p = make_file("short", 100);
  const std::string want = md5sum(p);
  struct Case {
    int32_t len;
    uint32_t form;
    std::string back;  // what comes back at 2052, as far as the request reaches
  } cases[] = {
      {2052, MP4_MD5_FORM_TEXT, ""},
      {2060, MP4_MD5_FORM_TEXT, want.substr(0, 8)},
      {2084, MP4_MD5_FORM_TEXT, want},  // no room for the NUL
      {2085, MP4_MD5_FORM_TEXT, want + std::string(1, '\0')},
      {2056, MP4_MD5_FORM_RAW, ""},                            // raw bytes checked below
      {2100, MP4_MD5_FORM_TEXT, want + std::string(1, '\0')},  // longer than the record: 2088 used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    std::vector<uint8_t> req = request(p, c.form);
    req.resize(std::max<size_t>(kReq, static_cast<size_t>(c.len)) + 16, kFill);
    const std::vector<uint8_t> before = req;
    ASSERT_EQ(digest(req, MP4_CMD_GET_FILE_MD5, c.len), 0);
    const size_t reach = std::min<size_t>(static_cast<size_t>(c.len), kReq);
    if (c.form == MP4_MD5_FORM_RAW) {
      EXPECT_EQ(hex(req.data() + kDigestAt, reach - kDigestAt), want.substr(0, 2 * (reach - kDigestAt)));
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(req.data() + kDigestAt), c.back.size()), c.back);
      EXPECT_EQ(c.back.size(), std::min<size_t>(reach - kDigestAt, 33));
    }
    EXPECT_TRUE(std::equal(req.begin() + reach, req.end(), before.begin() + reach)) << "written past the request";
  }
}

TEST(Digest, RequestsShorterThan32BytesAreRefusedUnread) {
  register_ops();
  const std::string p = make_file("tiny", 10);
  for (int32_t len : {31, 0, -1, INT32_MIN}) {
    std::vector<uint8_t> req = request(p, MP4_MD5_FORM_TEXT);
    const std::vector<uint8_t> before = req;
    LogCapture::instance().clear();
    EXPECT_EQ(digest(req, MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE, len), -1) << len;
    EXPECT_EQ(req, before);
    EXPECT_EQ(errors(), std::vector<std::string>{"_pvFh((nil)) is invalid"});  // none of the digest's own
  }
  EXPECT_EQ(g_ops.opens, 0);
  EXPECT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_GET_FILE_MD5, nullptr, 2088), -1);
}

// 32 bytes reach only into the path: the rest of it counts as zero.
TEST(Digest, PathCutWhereTheRequestEnds) {
  unregister_ops();
  const std::string p = make_file(std::string(40, 'n'), 1);
  std::vector<uint8_t> req = request(p, MP4_MD5_FORM_TEXT);
  const std::vector<uint8_t> before = req;
  LogCapture::instance().clear();
  EXPECT_EQ(digest(req, MP4_CMD_GET_FILE_MD5, 32), -1);
  EXPECT_EQ(req, before);
  EXPECT_EQ(errors(), (std::vector<std::string>{" MP4_GetFileMD5 open file " + p.substr(0, 32) + " faild!",
                                                "_pvFh((nil)) is invalid"}));
}

TEST(Digest, PathWithoutNulEndsAtByte2047) {
  unregister_ops();
  std::vector<uint8_t> req(kReq, 'a');
  const std::vector<uint8_t> before = req;
  LogCapture::instance().clear();
  EXPECT_EQ(digest(req), -1);
  EXPECT_EQ(req, before);
  ASSERT_FALSE(errors().empty());
  EXPECT_EQ(errors()[0], " MP4_GetFileMD5 open file " + std::string(2047, 'a') + " faild!");
}

TEST(Digest, MissingFile) {
  for (int cmd : {MP4_CMD_GET_FILE_MD5, MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE}) {
    register_ops();
    const std::string p = (test_dir() / "missing.mp4").string();
    std::vector<uint8_t> req = request(p, MP4_MD5_FORM_TEXT);
    const std::vector<uint8_t> before = req;
    LogCapture::instance().clear();
    EXPECT_EQ(digest(req, cmd), -1);
    EXPECT_EQ(req, before);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{" MP4_GetFileMD5 open file " + p + " faild!", "_pvFh((nil)) is invalid"}));
    EXPECT_EQ(g_ops.opens, cmd == MP4_CMD_GET_FILE_MD5 ? 0 : 1);
    EXPECT_EQ(g_ops.closes, 0);
  }
}

// A read that fails before the end, or claims more than it was asked for,
// fails the call; the file is closed and the request left as it was.
TEST(Digest, ReadFailuresFailTheCallAndCloseTheFile) {
  const std::string p = make_file("readfail", 10000);
  for (int what = 0; what < 3; ++what) {
    SCOPED_TRACE(what);
    if (what == 2) {
      register_ops(false, false);  // neither end-of-file nor tell: the end cannot be told
    } else {
      register_ops();
      if (what == 0) g_ops.fail_after = 4096;
      if (what == 1) g_ops.overclaim = true;
    }
    std::vector<uint8_t> req = request(p, MP4_MD5_FORM_TEXT);
    const std::vector<uint8_t> before = req;
    LogCapture::instance().clear();
    EXPECT_EQ(digest(req, MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE), -1);
    EXPECT_EQ(req, before);
    EXPECT_EQ(g_ops.opens, 1);
    EXPECT_EQ(g_ops.closes, 1);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{" MP4_GetFileMD5 read file " + p + " faild!", "_pvFh((nil)) is invalid"}));
  }
}

// Only regular files are read through the C runtime: a folder, a device (through a link too)
// or a FIFO fails at once, saying what it is, and the request is left as it was.
TEST(Digest, FilesThatAreNotRegularFailAtOnceWithWhatTheyAre) {
  unregister_ops();
  const fs::path dir = test_dir();
  fs::create_symlink("/dev/zero", dir / "zero-link");
  ASSERT_EQ(run("mkfifo '" + (dir / "fifo").string() + "'"), 0);
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {{dir.string(), "a folder"},
               {"/dev/zero", "a character device"},
               {(dir / "zero-link").string(), "a character device"},
               {(dir / "fifo").string(), "a FIFO"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<uint8_t> req = request(c.path, MP4_MD5_FORM_TEXT);
    const std::vector<uint8_t> before = req;
    LogCapture::instance().clear();
    EXPECT_EQ(digest(req), -1);
    EXPECT_EQ(req, before);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{" MP4_GetFileMD5 open file " + c.path + " faild!", "_pvFh((nil)) is invalid"}));
    EXPECT_EQ(LogCapture::instance().messages(),
              (std::vector<std::string>{c.path + " is " + c.kind + ", not a regular file"}));
  }
}

// Without an end-of-file slot the end is found from the position and the size.
TEST(Digest, OperationsWithoutEndOfFileUseTellAndSeek) {
  register_ops(true, false);
  for (size_t size : {size_t{0}, size_t{4096}, size_t{5000}}) {
    const std::string p = make_file("noeof" + std::to_string(size), size);
    std::vector<uint8_t> req = request(p, MP4_MD5_FORM_TEXT);
    ASSERT_EQ(digest(req, MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE), 0) << size;
    EXPECT_EQ(text_of(req), md5sum(p));
  }
  EXPECT_EQ(g_ops.opens, 3);
  EXPECT_EQ(g_ops.closes, 3);
}

}  // namespace
}  // namespace vnx::test
