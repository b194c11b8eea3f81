// Opening an MP4 whose sample tables are damaged: the open fails and the log
// says which box is wrong and how, beside the open's own error record; the
// location lines of playback's error records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "box_walk.h"
#include "files.h"
#include "log_capture.h"
#include "test_paths.h"
#include "varnex/varnex.h"

VNX_TEST_CAPTURE_LOG(200);

namespace {

using vnx::test::LogCapture;

TEST(OpenDamaged, TheLogNamesTheBoxAndWhatIsWrong) {
  const auto good = vnx::test::read_file(vnx::test::fixture("mp4_h264.mp4"));
  ASSERT_FALSE(good.empty());
  for (const char* table : {"stsz", "stco", "stsc", "stts"}) {
    SCOPED_TRACE(table);
    auto f = good;
    vnx::test::BoxRef b;
    ASSERT_TRUE(vnx::test::find_box(f, std::string("moov/trak/mdia/minf/stbl/") + table, &b));
    // The entry count (after version/flags, and stsz's uniform size) claims far more than the box holds.
    const uint64_t count_at = b.body() + (std::string(table) == "stsz" ? 8 : 4);
    f[count_at] = 0x10;
    const auto path = vnx::test::temp_dir() / (std::string(table) + ".mp4");
    ASSERT_TRUE(vnx::test::write_file(path, f));
    LogCapture::instance().clear();
    EXPECT_EQ(MP4_Open(path.c_str()), nullptr);
    const auto errors = LogCapture::instance().errors();
    EXPECT_NE(std::find(errors.begin(), errors.end(), " invalid pMP4FileHandle!"), errors.end());
    const std::string want = std::string(table) + " at " + std::to_string(b.offset) + ": ";
    bool named = false;
    for (const auto& m : LogCapture::instance().messages())
      named |= m.find(want) != std::string::npos && m.find("entries exceed the box") != std::string::npos;
    EXPECT_TRUE(named) << LogCapture::instance().raw();
  }
}

// The error records of a failed move name the move in their location line.
TEST(SeekLog, AFailedMoveNamesItsFunction) {
  void* h = MP4_Open(vnx::test::fixture("mp4_h264.mp4").c_str());
  ASSERT_NE(h, nullptr);
  const struct {
    int32_t ops;
    bool by_time;
    const char* func;
  } cases[] = {{MP4_SEEK_FORWARD, false, "Inner_SeekForward"},
               {MP4_SEEK_ABSOLUTE, false, "Inner_SeekAbsolute"},
               {MP4_SEEK_BACKWARD, true, "Inner_SeekBackByTime"},
               {MP4_SEEK_ABSOLUTE, true, "Inner_SeekAbsoluteByTime"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.func);
    LogCapture::instance().clear();
    EXPECT_EQ(c.by_time ? MP4_SeekByTime(h, 1u << 30, c.ops) : MP4_Seek(h, 1u << 30, c.ops), -1);
    const std::string raw = LogCapture::instance().raw();
    EXPECT_NE(raw.find(std::string("func:") + c.func + ","), std::string::npos) << raw;
    EXPECT_EQ(raw.find("operator()"), std::string::npos) << raw;
  }
  EXPECT_EQ(MP4_Close(h), 0);
}

}  // namespace
