// Video tracks written through the C API and judged by FFmpeg: codec, tag,
// sizes, counts, durations, and the very frames of the source stream.
#include <gtest/gtest.h>

#include "test_paths.h"
#include "write_support.h"

namespace vnx::test {
namespace {

constexpr uint32_t kTicks = 3600;  // 25 fps at 90 kHz

struct VideoCase {
  const char* fixture;
  bool hevc;
  bool hvc1;
  const char* tag;
  int width, height;
};

MP4TrackId add_video_track(MP4FileHandle h, const VideoStream& vs, const VideoCase& c) {
  MP4TrackId t;
  if (c.hevc) {
    t = MP4AddH265VideoTrack(h, 90000, kTicks, c.width, c.height, 0, 0, 0, 3, c.hvc1);
    MP4AddH265VideoParameterSet(h, t, vs.vps[0].data(), uint16_t(vs.vps[0].size()));
    MP4AddH265SequenceParameterSet(h, t, vs.sps[0].data(), uint16_t(vs.sps[0].size()));
    MP4AddH265PictureParameterSet(h, t, vs.pps[0].data(), uint16_t(vs.pps[0].size()), c.hvc1);
  } else {
    const Bytes& sps = vs.sps[0];
    t = MP4AddH264VideoTrack(h, 90000, kTicks, c.width, c.height, sps[1], sps[2], sps[3], 3);
    MP4SetVideoProfileLevel(h, 1);
    MP4AddH264SequenceParameterSet(h, t, sps.data(), uint16_t(sps.size()));
    MP4AddH264SequenceParameterSet(h, t, sps.data(), uint16_t(sps.size()));  // duplicates are kept once
    MP4AddH264PictureParameterSet(h, t, vs.pps[0].data(), uint16_t(vs.pps[0].size()));
  }
  return t;
}

class WriteVideo : public ::testing::TestWithParam<VideoCase> {};

TEST_P(WriteVideo, FfmpegDecodesTheSourceFramesFromTheTrack) {
  const VideoCase& c = GetParam();
  auto dir = temp_dir();
  auto src = fixture(c.fixture);
  Bytes es = read_file(src);
  VideoStream vs = c.hevc ? split_h265(es) : split_h264(es);
  ASSERT_FALSE(vs.units.empty());
  ASSERT_FALSE(vs.sps.empty());
  // FFmpeg's own muxer tells the composition offsets of B-frame streams.
  auto offsets = composition_offsets(src, kTicks);
  ASSERT_EQ(offsets.size(), vs.units.size());

  auto out = dir / "out.mp4";
  MP4FileHandle h = create_recording(out);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(MP4SetTimeScale(h, 90000));
  MP4TrackId t = add_video_track(h, vs, c);
  ASSERT_NE(t, MP4_INVALID_TRACK_ID);
  ASSERT_TRUE(MP4SetTrackDurationPerChunk(h, t, kTicks));
  bool any_offset = false;
  for (size_t i = 0; i < vs.units.size(); ++i) {
    const auto& u = vs.units[i];
    int64_t off = offsets[i];
    any_offset = any_offset || off != 0;
    ASSERT_TRUE(MP4WriteSample(h, t, u.sample.data(), uint32_t(u.sample.size()), kTicks, MP4Duration(off), u.sync,
                               false, 1, 0, nullptr));
  }
  MP4Close(h, 0);

  auto s = probe_stream(out, "v:0");
  EXPECT_EQ(s["codec_name"], c.hevc ? "hevc" : "h264");
  EXPECT_EQ(s["codec_tag_string"], c.tag);
  EXPECT_EQ(s["width"], std::to_string(c.width));
  EXPECT_EQ(s["height"], std::to_string(c.height));
  EXPECT_EQ(s["pix_fmt"], "yuv420p");
  EXPECT_EQ(s["time_base"], "1/90000");
  EXPECT_EQ(s["nb_read_packets"], std::to_string(vs.units.size()));
  EXPECT_EQ(s["duration_ts"], std::to_string(vs.units.size() * kTicks));
  EXPECT_EQ(decode_errors(out), "");
  auto want = frame_hashes("-i '" + src.string() + "'", "v:0");
  auto got = frame_hashes("-i '" + out.string() + "'", "v:0");
  EXPECT_EQ(got.size(), vs.units.size());
  EXPECT_EQ(got, want);

  // Tables: ctts only where FFmpeg needs offsets; stss since GOPs have P frames.
  Bytes f = read_file(out);
  BoxRef b;
  EXPECT_EQ(find_box(f, "moov/trak/mdia/minf/stbl/ctts", &b), any_offset);
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stss", &b));
  size_t syncs = 0;
  for (const auto& u : vs.units) syncs += u.sync;
  EXPECT_EQ(be32(b.payload(f) + 4), syncs);
  EXPECT_EQ(be32(b.payload(f) + 8), 1u);  // the first sample is a key frame
}

INSTANTIATE_TEST_SUITE_P(Streams, WriteVideo,
                         ::testing::Values(VideoCase{"h264_baseline.h264", false, false, "avc1", 320, 240},
                                           VideoCase{"h264_high.h264", false, false, "avc1", 320, 240},
                                           VideoCase{"h264_main_bframes.h264", false, false, "avc1", 320, 240},
                                           VideoCase{"h264_720p.h264", false, false, "avc1", 1280, 720},
                                           VideoCase{"h264_two_slices.h264", false, false, "avc1", 320, 240},
                                           VideoCase{"h265_main.h265", true, false, "hev1", 320, 240},
                                           VideoCase{"h265_main.h265", true, true, "hvc1", 320, 240},
                                           VideoCase{"h265_nobframes.h265", true, true, "hvc1", 320, 240},
                                           VideoCase{"h265_cra.h265", true, false, "hev1", 320, 240}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.fixture);
                           n = n.substr(0, n.find('.')) + "_" + info.param.tag;
                           return n;
                         });

// hvcC carries the profile_tier_level of the SPS (not the bytes given to
// MP4AddH265VideoTrack), the chroma format and bit depths, and marks its
// arrays complete for hvc1 only.
TEST(WriteHevcConfig, HvcCFieldsComeFromTheParameterSets) {
  Bytes es = read_file(fixture("h265_main.h265"));
  VideoStream vs = split_h265(es);
  for (bool hvc1 : {false, true}) {
    auto out = temp_dir() / "hvcc.mp4";
    MP4FileHandle h = create_recording(out);
    VideoCase c{"", true, hvc1, "", 320, 240};
    MP4TrackId t = add_video_track(h, vs, c);
    ASSERT_NE(t, MP4_INVALID_TRACK_ID);
    MP4Close(h, 0);
    Bytes f = read_file(out);
    BoxRef b;
    ASSERT_TRUE(find_box(f, std::string("moov/trak/mdia/minf/stbl/stsd/") + (hvc1 ? "hvc1" : "hev1") + "/hvcC", &b));
    const uint8_t* p = b.payload(f);
    const Bytes& sps = vs.sps[0];
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], sps[3]);  // space, tier, profile (Main = 1)
    EXPECT_EQ(p[1] & 0x1F, 1);
    // Main is compatible with profiles 1 and 2; progressive, frame-only source
    // (the raw SPS holds these behind an emulation prevention byte).
    const uint8_t flags[10] = {0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(p + 2, flags, 10));
    EXPECT_EQ(p[12], 60);        // level 2 (x265's choice for 320x240)
    EXPECT_EQ(p[16], 0xFC | 1);  // 4:2:0
    EXPECT_EQ(p[17], 0xF8);      // 8 bits
    EXPECT_EQ(p[18], 0xF8);
    EXPECT_EQ(p[21] & 3, 3);  // four-byte lengths
    ASSERT_EQ(p[22], 3);      // VPS, SPS, PPS arrays
    size_t pos = 23;
    for (int type : {32, 33, 34}) {
      EXPECT_EQ(p[pos] & 0x3F, type);
      EXPECT_EQ((p[pos] & 0x80) != 0, hvc1);
      uint16_t count = uint16_t(p[pos + 1] << 8 | p[pos + 2]);
      EXPECT_EQ(count, 1);
      uint16_t len = uint16_t(p[pos + 3] << 8 | p[pos + 4]);
      pos += 5 + len;
    }
    EXPECT_EQ(pos, b.payload_size());
  }
}

}  // namespace
}  // namespace vnx::test
