// The zq_mp4_f* family: C runtime unless the flag asks for a complete
// registered table; the table wrapped as a container file provider.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/file_access.h"
#include "play/file_provider.h"
#include "stdio_file_ops.h"
#include "test_paths.h"
#include "varnex/varnex.h"

namespace {

using vnx::test::g_file_op_calls;
using vnx::test::stdio_file_ops;

class FileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    vnx::reset_file_operate_for_tests();
    g_file_op_calls = {};
    path_ = (vnx::test::temp_dir() / "ten.bin").string();
    std::ofstream(path_, std::ios::binary) << "0123456789";
  }
  void TearDown() override { vnx::reset_file_operate_for_tests(); }
  // Opens, reads 4 bytes at 6, tells, closes; the bytes read.
  // The table always opens "rb", whatever is asked for.
  std::string read_tail(uint32_t flag, const char* mode = "wb") {
    void* f = zq_mp4_fopen(path_.c_str(), mode, flag);
    if (f == nullptr) return "no handle";
    char b[8] = {};
    EXPECT_EQ(zq_mp4_fseek(f, 6, SEEK_SET, flag), 0);
    EXPECT_EQ(zq_mp4_fread(b, 1, 4, f, flag), 4u);
    EXPECT_EQ(zq_mp4_ftell(f, flag), 10);
    EXPECT_EQ(zq_mp4_fread(b + 4, 1, 1, f, flag), 0u);
    EXPECT_NE(zq_mp4_feof(f, flag), 0);
    EXPECT_EQ(zq_mp4_fclose(f, flag), 0);
    return std::string(b, 4);
  }
  std::string path_;
};

TEST_F(FileAccess, CRuntimeWithoutTableOrWithFlagZero) {
  // "wb" through the C runtime would truncate: use "rb" here.
  void* f = zq_mp4_fopen(path_.c_str(), "rb", 1);  // nothing registered
  ASSERT_NE(f, nullptr);
  char b[4];
  EXPECT_EQ(zq_mp4_fread(b, 1, 4, f, 1), 4u);
  EXPECT_EQ(zq_mp4_fclose(f, 1), 0);
  S_FileOperate t = stdio_file_ops();
  ASSERT_EQ(vnx::register_file_operate(&t, sizeof t), 0);
  f = zq_mp4_fopen(path_.c_str(), "rb", 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zq_mp4_fclose(f, 0), 0);
  EXPECT_EQ(g_file_op_calls.open + g_file_op_calls.close, 0);
}

TEST_F(FileAccess, TableInUseGetsReadModeAndEveryCall) {
  S_FileOperate t = stdio_file_ops();
  ASSERT_EQ(vnx::register_file_operate(&t, sizeof t), 0);
  EXPECT_EQ(read_tail(kFileOperateFlag), "6789");
  EXPECT_EQ(g_file_op_calls.mode, "rb");
  EXPECT_EQ(g_file_op_calls.open, 1);
  EXPECT_GE(g_file_op_calls.read, 1);
  EXPECT_EQ(g_file_op_calls.seek, 1);
  EXPECT_GE(g_file_op_calls.tell, 1);
  EXPECT_EQ(g_file_op_calls.eof, 1);
  EXPECT_EQ(g_file_op_calls.close, 1);
}

TEST_F(FileAccess, TableWithoutTellOrEofStillInUse) {
  S_FileOperate t = stdio_file_ops();
  t.pfnTell = nullptr;
  t.pfnEof = nullptr;
  ASSERT_EQ(vnx::register_file_operate(&t, sizeof t), 0);
  EXPECT_TRUE(vnx::file_operate_in_use(kFileOperateFlag));
  void* f = zq_mp4_fopen(path_.c_str(), "rb", kFileOperateFlag);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(g_file_op_calls.open, 1);
  EXPECT_EQ(zq_mp4_ftell(f, kFileOperateFlag), -1);
  EXPECT_EQ(zq_mp4_feof(f, kFileOperateFlag), -1);  // cannot tell: never "not at the end"
  EXPECT_EQ(zq_mp4_fclose(f, kFileOperateFlag), 0);

  // With tell but no end-of-file slot, the position is compared with the size.
  t.pfnTell = stdio_file_ops().pfnTell;
  ASSERT_EQ(vnx::register_file_operate(&t, sizeof t), 0);
  f = zq_mp4_fopen(path_.c_str(), "rb", kFileOperateFlag);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zq_mp4_feof(f, kFileOperateFlag), 0);
  EXPECT_EQ(zq_mp4_fseek(f, 0, SEEK_END, kFileOperateFlag), 0);
  EXPECT_EQ(zq_mp4_feof(f, kFileOperateFlag), 1);
  EXPECT_EQ(zq_mp4_fclose(f, kFileOperateFlag), 0);
}

TEST_F(FileAccess, IncompleteOrShortTableCountsAsAbsent) {
  S_FileOperate t = stdio_file_ops();
  t.pfnSeek = nullptr;
  ASSERT_EQ(vnx::register_file_operate(&t, sizeof t), 0);
  EXPECT_FALSE(vnx::file_operate_registered());
  // A buffer that stops inside the seek slot: seek and the slots behind are absent.
  t = stdio_file_ops();
  ASSERT_EQ(vnx::register_file_operate(&t, 44), 0);
  EXPECT_FALSE(vnx::file_operate_registered());
  EXPECT_EQ(read_tail(kFileOperateFlag, "rb"), "6789");  // C runtime
  EXPECT_EQ(g_file_op_calls.open, 0);
  EXPECT_EQ(vnx::register_file_operate(&t, -1), -1);
  EXPECT_EQ(vnx::register_file_operate(nullptr, 64), -1);
}

TEST_F(FileAccess, ProviderWrapsTheTable) {
  MP4FileProvider p{};
  EXPECT_FALSE(vnx::play::get_file_provider(&p));
  S_FileOperate t = stdio_file_ops();
  ASSERT_EQ(vnx::register_file_operate(&t, sizeof t), 0);
  ASSERT_TRUE(vnx::play::get_file_provider(&p));
  void* h = p.open(path_.c_str(), FILEMODE_CREATE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(g_file_op_calls.mode, "rb");
  int64_t size = 0;
  EXPECT_EQ(p.getSize(h, &size), 0);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(p.seek(h, 2), 0);
  char b[4];
  int64_t n = 0;
  EXPECT_EQ(p.read(h, b, 4, &n, 0), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(b, 4), "2345");
  EXPECT_EQ(p.seek(h, 10), 0);
  EXPECT_NE(p.read(h, b, 4, &n, 0), 0);  // nothing left: failure
  EXPECT_NE(p.write(h, b, 1, &n, 0), 0);
  EXPECT_EQ(p.close(h), 0);

  // Without tell the size is unknown: a failure, never an unset success.
  t.pfnTell = nullptr;
  ASSERT_EQ(vnx::register_file_operate(&t, sizeof t), 0);
  ASSERT_TRUE(vnx::play::get_file_provider(&p));
  h = p.open(path_.c_str(), FILEMODE_READ);
  ASSERT_NE(h, nullptr);
  size = -7;
  EXPECT_NE(p.getSize(h, &size), 0);
  EXPECT_EQ(size, -7);
  EXPECT_EQ(p.close(h), 0);
}

}  // namespace
