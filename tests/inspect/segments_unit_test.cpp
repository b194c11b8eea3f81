// Start times from recorder file names, on any path form and in any zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "loaders/CLS_TrelmApi.h"
#include "inspect/segments.h"

namespace {

// Both separators count on every platform, and the later one wins: in "a\\b/c_d" the name starts
// after the slash. A path ending in a separator gives an empty string, not null.
TEST(FileStartTime, LastComponentAfterEitherSeparator) {
  EXPECT_STREQ(Inner_extract_file_name("/rec/ch01/ch01_20230405061530.mp4"), "ch01_20230405061530.mp4");
  EXPECT_STREQ(Inner_extract_file_name("D:\\rec\\ch01_20230405061530.mp4"), "ch01_20230405061530.mp4");
  EXPECT_STREQ(Inner_extract_file_name("a\\b/c_d"), "c_d");
  EXPECT_STREQ(Inner_extract_file_name("plain"), "plain");
  EXPECT_STREQ(Inner_extract_file_name("dir/"), "");
}

TEST(FileStartTime, FourteenDigitsOfLocalTime) {
  LoadOSSDK();
  // POSIX zones count westward, so CST-8 lies eight hours east of UTC. 06:15:30 local time is then
  // 22:15:30 UTC of the day before, hence the 8 * 3600 taken off below.
  setenv("TZ", "CST-8", 1);
  tzset();
  const struct {
    const char* path;
    uint32_t start;
  } cases[] = {
      {"/data/x_y/ch01_20230405061530.mp4", 1680675330 - 8 * 3600},  // '_' in a folder does not count
      {"D:\\rec\\ch01_20230405061530.mp4", 1680675330 - 8 * 3600},
      {"/data/CH000120230405061530.mp4", 1680675330 - 8 * 3600},
      {"/data/ch01_2023040506153", 0},  // 13 characters
      {"/data/ch01_", 0},
      {"/data/short", 0},
      {"", 0},
      {"/data/ch01_19000101000000.mp4", 0},  // before 1970
  };
  for (const auto& c : cases) {
    // A name without a usable time still returns 0; the 123 shows that start is really set to 0.
    uint32_t start = 123;
    EXPECT_EQ(MP4_GetFileStartTime(c.path, &start), 0) << c.path;
    EXPECT_EQ(start, c.start) << c.path;
  }
  uint32_t start = 0;
  EXPECT_EQ(MP4_GetFileStartTime(nullptr, &start), -1);
}

}  // namespace
