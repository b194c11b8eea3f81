// Names of split files: the index goes in front of the extension of the last path component.
#include <gtest/gtest.h>

#include <string>

#include "convert/convert.h"

namespace {

struct Case {
  const char* path;
  int index;
  const char* want;  // nullptr: no name
};

TEST(SplitFileName, FollowsTheLastPathComponent) {
  const Case cases[] = {
      {"D:\\rec\\cam.mp4", 1, "D:\\rec\\cam_1.mp4"},
      {"D:\\rec\\cam_1.mp4", 2, "D:\\rec\\cam_2.mp4"},
      {"D:\\rec\\cam_9.mp4", 10, "D:\\rec\\cam_10.mp4"},
      {"D:\\rec\\cam_10.mp4", 11, "D:\\rec\\cam_11.mp4"},
      {"/data/cam.v2.mp4", 1, "/data/cam.v2_1.mp4"},
      {"/data/my_cam_1.mp4", 2, "/data/my_cam_2.mp4"},
      // a '.' or '_' of a folder is not the file's
      {"/data/rec.d/cam", 1, nullptr},
      {"/data/rec.d/cam.mp4", 1, "/data/rec.d/cam_1.mp4"},
      {"/data/rec_x/cam_1.mp4", 2, "/data/rec_x/cam_2.mp4"},
      {"/data/rec_x/cam.mp4", 2, nullptr},
      {"C:\\a.b\\cam", 1, nullptr},
      {"cam", 1, nullptr},
      {"cam.mp4", 0, nullptr},
  };
  for (const Case& c : cases) {
    char out[512];
    const int r = vnx::convert::next_split_file_name(c.path, c.index, out, sizeof out);
    if (c.want == nullptr) {
      EXPECT_EQ(r, -1) << c.path << " " << c.index;
    } else {
      ASSERT_EQ(r, 0) << c.path << " " << c.index;
      EXPECT_STREQ(out, c.want) << c.path << " " << c.index;
    }
  }
}

TEST(SplitFileName, RefusesWhatDoesNotFit) {
  // the new name must fit in 511 characters
  for (size_t stem : {505u, 505u + 1, 506u}) {
    const std::string path = std::string(stem, 'a') + ".mp4";
    char out[512];
    const int r = vnx::convert::next_split_file_name(path.c_str(), 1, out, sizeof out);
    if (path.size() + 2 <= 511) {
      EXPECT_EQ(r, 0) << path.size();
      EXPECT_EQ(std::string(out).size(), path.size() + 2);
    } else {
      EXPECT_EQ(r, -1) << path.size();
    }
  }
  char tiny[8];
  EXPECT_EQ(vnx::convert::next_split_file_name("cam.mp4", 1, tiny, sizeof tiny), -1);
  EXPECT_EQ(tiny[0], '\0');
}

}  // namespace
