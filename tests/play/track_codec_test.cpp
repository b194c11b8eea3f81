// The codec of a stored track. The container is replaced here by a fake
// that names the track by its id; tracks from 10 on have several sample
// descriptions (and so no single entry name).
#include "play/track_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
const char* const kNames[] = {nullptr, "avc1", "avc3", "hev1", "hvc1", "mp4v", "AVC1"};
const std::vector<const char*> kDescriptions[] = {{"avc1", "avc3"}, {"hvc1", "hev1", "hvc1"}, {"avc1", "hvc1"},
                                                  {"avc1", "mp4v"}, {"mp4v", "avc1"},         {}};
int g_name_calls = 0;
const std::vector<const char*>* descriptions(MP4TrackId track) {
  return track >= 10 && track < 10 + std::size(kDescriptions) ? &kDescriptions[track - 10] : nullptr;
}
}  // namespace
extern "C" const char* MP4GetTrackMediaDataName(MP4FileHandle, MP4TrackId track) {
  ++g_name_calls;
  return track < 7 ? kNames[track] : nullptr;
}
extern "C" uint32_t MP4GetTrackNumberOfSampleDescriptions(MP4FileHandle, MP4TrackId track) {
  if (track < 7) return track == 0 ? 0 : 1;
  return descriptions(track) ? static_cast<uint32_t>(descriptions(track)->size()) : 0;
}
extern "C" const char* MP4GetSampleDescriptionName(MP4FileHandle, MP4TrackId track, uint32_t index) {
  if (track < 7) return index == 1 ? kNames[track] : nullptr;
  const auto* d = descriptions(track);
  return d && index >= 1 && index <= d->size() ? (*d)[index - 1] : nullptr;
}

TEST(TrackCodec, NamesTheCodecOfTheSampleEntry) {
  int fake_file = 0;
  const struct {
    MP4TrackId track;
    int result, codec;
  } cases[] = {{1, 0, 1},
               {2, 0, 1},
               {3, 0, 2},
               {4, 0, 2},
               {5, -1, -1},
               {6, -1, -1},
               {0, -1, -1},
               // several descriptions: all of one codec, or the track is none of ours
               {10, 0, 1},
               {11, 0, 2},
               {12, -1, -1},
               {13, -1, -1},
               {14, -1, -1},
               {15, -1, -1}};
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
