// Round trips through the tool: a private stream packed from FFmpeg clips,
// recorded with `varnex record` and played back with `varnex play` gives the
// same frames: the same video units, the same G.711/ADPCM audio bytes, the
// same AAC payloads behind rebuilt headers, encrypted frames untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "privstream/privstream.h"
#include "test_paths.h"

namespace {

namespace ps = vnx::privstream;
using Bytes = std::vector<uint8_t>;

struct Frame {
  S_FrameHeader h{};
  Bytes video;
  std::vector<Bytes> audio;  // sub-frames
};

std::vector<Frame> read_stream(const std::string& path) {
  std::vector<Frame> out;
  ps::Reader r;
  EXPECT_EQ(r.open(path), ps::Status::kOk) << path;
  ps::FrameView v;
  ps::Status s;
  while ((s = r.next(&v)) == ps::Status::kOk) {
    Frame f;
    f.h = v.header;
    f.video.assign(v.video.begin(), v.video.end());
    for (size_t i = 0; i < v.header.u16AFrames; ++i) {
      auto part = v.audio_part(i);
      f.audio.emplace_back(part.begin(), part.end());
    }
    out.push_back(std::move(f));
  }
  EXPECT_EQ(s, ps::Status::kEnd);
  return out;
}

// The NAL units of an Annex B stream that the writer keeps: no access unit
// delimiters, filler or parameter sets.
std::vector<Bytes> kept_units(const Bytes& v, bool hevc) {
  std::vector<Bytes> units;
  size_t i = 0, begin = std::string::npos;
  auto flush = [&](size_t end) {
    while (end > begin && v[end - 1] == 0) --end;
    if (end <= begin) return;
    int t = hevc ? (v[begin] >> 1) & 0x3F : v[begin] & 0x1F;
    bool drop = hevc ? (t >= 32 && t <= 35) || t == 38 : t == 7 || t == 8 || t == 9 || t == 12;
    if (!drop) units.emplace_back(v.begin() + begin, v.begin() + end);
  };
  while (i + 3 <= v.size()) {
    if (v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 1) {
      if (begin != std::string::npos) flush(i);
      i += 3;
      begin = i;
    } else {
      ++i;
    }
  }
  if (begin != std::string::npos) flush(v.size());
  return units;
}

bool starts_with_param_sets(const Bytes& v, bool hevc) {
  return v.size() > 5 && v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 1 &&
         (hevc ? ((v[4] >> 1) & 0x3F) == 32 : (v[4] & 0x1F) == 7);
}

// The audio payloads of all frames, one byte string: G.711/ADPCM without
// their 4-byte prefixes, AAC without the ADTS headers.
Bytes audio_payload(const std::vector<Frame>& frames) {
  Bytes out;
  for (const auto& f : frames) {
    for (const auto& a : f.audio) {
      if (f.h.u8ACoder == 22) {
        // One sub-frame holding ADTS frames back to back.
        size_t i = 0;
        while (i + 7 <= a.size()) {
          size_t len = (size_t(a[i + 3] & 3) << 11) | (size_t(a[i + 4]) << 3) | (a[i + 5] >> 5);
          size_t hl = (a[i + 1] & 1) ? 7 : 9;
          if (len < hl || i + len > a.size()) break;
          out.insert(out.end(), a.begin() + i + hl, a.begin() + i + len);
          i += len;
        }
      } else if (a.size() > 4) {
        out.insert(out.end(), a.begin() + 4, a.end());
      }
    }
  }
  return out;
}

struct Case {
  const char* name;
  const char* video;
  const char* audio;  // fixture or ""
  const char* pack_options;
  bool hevc;
  bool encrypted;
  uint16_t reserved;  // expected on played frames
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PlayRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(PlayRoundTrip, SameFramesBack) {
  const Case& c = GetParam();
  const auto dir = vnx::test::temp_dir();
  const std::string bin = (vnx::test::bin_dir() / "varnex").string();
  const std::string packed = (dir / "in.sdv").string(), mp4 = (dir / "rec.mp4").string(),
                    played = (dir / "out.sdv").string();
  std::string cmd =
      bin + " pack --quiet " + c.pack_options + " '" + vnx::test::fixture(c.video).string() + "' '" + packed + "'";
  if (*c.audio) cmd += " --audio '" + vnx::test::fixture(c.audio).string() + "'";
  std::string out;
  ASSERT_EQ(vnx::test::run(cmd + " 2>&1", &out), 0) << out;
  ASSERT_EQ(vnx::test::run(bin + " record --quiet '" + packed + "' '" + mp4 + "' 2>&1", &out), 0) << out;
  ASSERT_EQ(vnx::test::run(bin + " play --quiet '" + mp4 + "' '" + played + "' 2>&1", &out), 0) << out;

  auto all_in = read_stream(packed);
  auto back = read_stream(played);
  // Frames with video come back one for one; audio-only frames (the packer's
  // last audio) travel with video frames, or after the last one not at all.
  std::vector<Frame> in;
  for (const auto& f : all_in) {
    if (f.h.u32VStreamLen != 0) in.push_back(f);
  }
  ASSERT_EQ(back.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    EXPECT_EQ(back[i].h.reserved, c.reserved);
    EXPECT_EQ(back[i].h.u8FrameType == 0, in[i].h.u8FrameType == 0);
    if (c.encrypted) {
      // Passed through untouched: the same frame number and payload.
      EXPECT_EQ(back[i].h.u32FrameNO, in[i].h.u32FrameNO);
      Bytes a = in[i].video, b = back[i].video;
      for (const auto& p : in[i].audio) {
        if (c.reserved == 0xFF82) a.insert(a.end(), p.begin(), p.end());
      }
      for (const auto& p : back[i].audio) {
        if (c.reserved == 0xFF82) b.insert(b.end(), p.begin(), p.end());
      }
      EXPECT_EQ(a, b);
    } else {
      EXPECT_EQ(back[i].h.u32FrameNO, i + 1);
      EXPECT_EQ(kept_units(back[i].video, c.hevc), kept_units(in[i].video, c.hevc));
      if (back[i].h.u8FrameType == 0) {
        EXPECT_TRUE(starts_with_param_sets(back[i].video, c.hevc));
      }
    }
  }
  if (*c.audio && c.reserved != 0xFF82) {
    Bytes a = audio_payload(all_in), b = audio_payload(back);
    ASSERT_FALSE(a.empty());
    // What the recording kept of the audio comes back byte for byte; audio
    // behind the last video frame has no frame to travel with.
    ASSERT_LE(b.size(), a.size());
    EXPECT_GE(b.size() * 10, a.size() * 9);
    // (For encrypted frames the reader undoes the writer's AAC scramble.)
    EXPECT_EQ(b, Bytes(a.begin(), a.begin() + b.size()));
  }
}

const Case kCases[] = {
    {"h264_alaw", "h264_baseline.h264", "audio_8k.alaw", "", false, false, 0},
    {"h264_bframes_mulaw", "h264_main_bframes.h264", "audio_8k.mulaw", "", false, false, 0},
    {"h265_aac_mono", "h265_main.h265", "audio_16k_mono.aac", "", true, false, 0},
    {"h264_aac_stereo", "h264_high.h264", "audio_44k_stereo.aac", "", false, false, 0},
    {"h264_adpcm", "h264_high.h264", "audio_8k_adpcm.wav", "", false, false, 0},
    {"h264_two_slices", "h264_two_slices.h264", "", "", false, false, 0},
    {"encrypted_no_key_alaw", "h264_baseline.h264", "audio_8k.alaw", "--key secret", false, true, 0xFFF2},
    {"encrypted_no_key_aac", "h265_nobframes.h265", "audio_16k_mono.aac", "--key secret", true, true, 0xFFF2},
    {"encrypted_audio_inside", "h264_baseline.h264", "audio_8k.alaw", "--key secret --audio-in-video", false, true,
     0xFF82},
};

INSTANTIATE_TEST_SUITE_P(Tool, PlayRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
