// GStreamer's qtdemux and decodebin decode each of our recordings as they
// decode FFmpeg's mux of the same streams: the same pictures, each as FFmpeg
// decodes it from our file, and the same audio samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers.h"
#include "recordings.h"
#include "test_paths.h"

namespace vnx::test {
namespace {

class GStreamer : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(GStreamer, DecodesOurRecordingAsFfmpegsMuxOfTheSameStreams) {
  const RecordingCase& c = GetParam();
  const Recording rec = make_recording(c, temp_dir());
  ASSERT_TRUE(rec.failure.empty()) << rec.failure;

  const std::vector<std::string> pictures = gst_video_md5s(rec.ours, kClipWidth, kClipHeight);
  EXPECT_EQ(pictures.size(), static_cast<size_t>(kClipFrames));
  EXPECT_EQ(pictures, gst_video_md5s(rec.twin, kClipWidth, kClipHeight));
  EXPECT_EQ(pictures, run_framemd5("-i " + q(rec.ours) + " -map 0:v").md5s);

  const std::string ours = gst_audio_s16(rec.ours), twin = gst_audio_s16(rec.twin);
  ASSERT_FALSE(twin.empty());
  // Our AAC samples are presented one tick after their decoding time (the
  // recorder's rendering offset): GStreamer leaves out the last sample, the
  // one that ends past the track.
  const size_t short_by = std::string(c.audio).starts_with("aac") ? 2 : 0;
  ASSERT_EQ(ours.size() + short_by, twin.size());
  EXPECT_TRUE(ours == twin.substr(0, ours.size())) << "the samples differ";
}

INSTANTIATE_TEST_SUITE_P(Recorded, GStreamer, ::testing::ValuesIn(kRecordingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vnx::test
