// The codec of a stored track. The container is replaced here by a fake
// that names the track by its id.
#include "play/track_codec.h"

#include <gtest/gtest.h>

namespace {
const char* const kNames[] = {nullptr, "avc1", "avc3", "hev1", "hvc1", "mp4v", "AVC1"};
int g_name_calls = 0;
}  // namespace
extern "C" const char* MP4GetTrackMediaDataName(MP4FileHandle, MP4TrackId track) {
  ++g_name_calls;
  return track < 7 ? kNames[track] : nullptr;
}

TEST(TrackCodec, NamesTheCodecOfTheSampleEntry) {
  int fake_file = 0;
  const struct {
    MP4TrackId track;
    int result, codec;
  } cases[] = {{1, 0, 1}, {2, 0, 1}, {3, 0, 2}, {4, 0, 2}, {5, -1, -1}, {6, -1, -1}, {0, -1, -1}};
  for (const auto& c : cases) {
    int codec = 99;
    EXPECT_EQ(vnx::play::get_track_codec(&fake_file, c.track, &codec), c.result) << c.track;
    EXPECT_EQ(codec, c.codec) << c.track;
  }
  int codec = 99;
  g_name_calls = 0;
  EXPECT_EQ(vnx::play::get_track_codec(nullptr, 1, &codec), -1);
  EXPECT_EQ(codec, 99);
  EXPECT_EQ(g_name_calls, 0);
}
