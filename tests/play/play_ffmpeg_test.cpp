// Playback of MP4 files that FFmpeg made: our frames' video, written as an
// Annex B stream, must decode to exactly the frames FFmpeg decodes from the
// MP4 itself (every sample, its edit list ignored: the reader delivers them
// all), and the frames carry FFmpeg's presentation times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "peers.h"
#include "test_paths.h"
#include "varnex/varnex.h"

namespace {

using vnx::test::fixture;
using vnx::test::run;
using vnx::test::temp_dir;

struct Clip {
  const char* name;
  bool hevc;
  bool has_audio;
};

const Clip kClips[] = {
    {"mp4_h264.mp4", false, false},
    {"mp4_h264_faststart.mp4", false, false},
    {"mp4_h264_bframes_aac.mp4", false, true},
    {"mp4_hevc_hev1.mp4", true, false},
    {"mp4_hevc_hvc1.mp4", true, false},
    {"mov_h264_alaw.mov", false, true},
    {"mov_h264_ulaw.mov", false, true},
    {"mp4_h264_two_audio.mp4", false, true},
    {"mp4_h264_avc3.mp4", false, false},
};

// The md5 column of `ffmpeg -f framemd5` for the first video stream.
std::vector<std::string> frame_md5s(const std::string& input_args) {
  const auto r = vnx::test::run_framemd5("-hide_banner " + input_args + " -map 0:v:0");
  EXPECT_EQ(r.status, 0) << input_args;
  return r.md5s;
}

// Presentation times of the video packets in ms, as FFprobe presents them (edit lists applied),
// rounded down.
std::vector<uint32_t> packet_pts_ms(const std::string& path) {
  std::string out;
  run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + path + "'", &out);
  std::vector<uint32_t> ms;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) ms.push_back(static_cast<uint32_t>(std::floor(std::stod(line) * 1000.0 + 1e-6)));
  }
  return ms;
}

bool starts_with_parameter_set(const uint8_t* v, uint32_t len, bool hevc) {
  if (len < 5 || v[0] != 0 || v[1] != 0 || v[2] != 0 || v[3] != 1) return false;
  return hevc ? ((v[4] >> 1) & 0x3F) == 32 : (v[4] & 0x1F) == 7;
}

void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

class PlayFfmpegClip : public ::testing::TestWithParam<Clip> {};

// Plays one clip and compares it with FFmpeg reading the file itself.
void check_clip(const Clip& clip) {
  const std::string mp4 = fixture(clip.name).string();
  void* h = MP4_Open(mp4.c_str());
  ASSERT_NE(h, nullptr) << mp4;
  const uint32_t cap = MP4_GetMaxPrivateFrameSize(h);
  ASSERT_GT(cap, 0u);
  std::vector<uint8_t> buf(cap);
  const std::string es = (temp_dir() / (clip.hevc ? "out.h265" : "out.h264")).string();
  std::ofstream os(es, std::ios::binary);
  std::vector<uint32_t> times;
  uint32_t frames = 0;
  uint64_t audio_bytes = 0;
  while (MP4_Read(h, buf.data(), cap) == 0) {
    S_FrameHeader fh;
    std::memcpy(&fh, buf.data(), sizeof fh);
    ++frames;
    ASSERT_EQ(fh.u32FrameID, MP4_FRAME_ID);
    EXPECT_EQ(fh.u32FrameNO, frames);
    EXPECT_EQ(fh.u32FrameSize, 32 + fh.u32VStreamLen + uint32_t{fh.u16AFrames} * fh.u16AFrameSize);
    EXPECT_EQ(fh.reserved, 0);
    if (fh.u8FrameType == 0) {
      EXPECT_TRUE(starts_with_parameter_set(buf.data() + 32, fh.u32VStreamLen, clip.hevc)) << "frame " << frames;
    }
    audio_bytes += uint64_t{fh.u16AFrames} * fh.u16AFrameSize;
    times.push_back(fh.u32TimeStamp);
    os.write(reinterpret_cast<const char*>(buf.data() + 32), fh.u32VStreamLen);
  }
  os.close();
  EXPECT_EQ(MP4_Close(h), 0);
  ASSERT_GT(frames, 0u);
  if (clip.has_audio) {
    EXPECT_GT(audio_bytes, 0u);
  }

  EXPECT_EQ(times, packet_pts_ms(mp4));
  auto ours = frame_md5s("-i '" + es + "'");
  auto theirs = frame_md5s("-ignore_editlist 1 -i '" + mp4 + "'");
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(ours, theirs);
}

TEST_P(PlayFfmpegClip, AnnexBDecodesLikeFfmpegReadingTheFile) { check_clip(GetParam()); }

// A clip added to the fixtures must join the table above, so that it is held
// to the same standard: the folder and the table name the same H.264/H.265 clips.
TEST(PlayFfmpeg, EveryFixtureClipIsInTheTable) {
  size_t listed_found = 0;
  for (const auto& e : std::filesystem::directory_iterator(fixture(""))) {
    const std::string name = e.path().filename().string();
    const bool mp4 = name.rfind("mp4_", 0) == 0 || name.rfind("mov_", 0) == 0;
    if (!mp4 || name == "mp4_fragmented.mp4") continue;
    bool listed = false;
    for (const auto& c : kClips) listed |= name == c.name;
    if (listed) {
      ++listed_found;
      continue;
    }
    std::string codec;
    run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" + e.path().string() + "'",
        &codec);
    if (codec.rfind("h264", 0) == 0 || codec.rfind("hevc", 0) == 0) {
      ADD_FAILURE() << name << " has " << codec << " video but is not in the clip table";
    }
  }
  EXPECT_EQ(listed_found, std::size(kClips)) << "a clip of the table is missing from the fixtures";
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayFfmpegClip, ::testing::ValuesIn(kClips), [](const auto& info) {
  std::string n = info.param.name;
  for (auto& c : n) {
    if (c == '.') c = '_';
  }
  return n;
});

// Fragments read as one sample table: the same pictures FFmpeg decodes.
TEST(PlayFfmpeg, FragmentedFilePlays) {
  const std::string mp4 = fixture("mp4_fragmented.mp4").string();
  const std::string es = (temp_dir() / "frag.h264").string();
  std::string out;
  ASSERT_EQ(run((vnx::test::bin_dir() / "varnex").string() + " play '" + mp4 + "' '" +
                    (temp_dir() / "frag.sdv").string() + "' --annexb '" + es + "' 2>&1",
                &out),
            0)
      << out;
  const auto want = frame_md5s("-i '" + mp4 + "'");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(frame_md5s("-i '" + es + "'"), want);
}

// Reads a file to its end with a buffer of exactly the frame size it asks for.
struct ReadWithAskedSize {
  int frames = 0;
  uint32_t largest_key = 0;  // video bytes of the largest key frame
};

ReadWithAskedSize read_with_asked_size(const std::string& mp4) {
  ReadWithAskedSize r;
  void* h = MP4_Open(mp4.c_str());
  EXPECT_NE(h, nullptr) << mp4;
  if (h == nullptr) return r;
  const uint32_t cap = MP4_GetMaxPrivateFrameSize(h);
  std::vector<uint8_t> buf(cap);
  while (MP4_Read(h, buf.data(), cap) == 0) {
    ++r.frames;
    S_FrameHeader fh;
    std::memcpy(&fh, buf.data(), sizeof fh);
    if (fh.u8FrameType == 0) r.largest_key = std::max(r.largest_key, fh.u32VStreamLen);
  }
  MP4_Close(h);
  return r;
}

// A track whose second sample description lists 20 more PPS of 480 bytes: the key frames of that
// part carry them, and every frame fits the frame size the file asks for.
TEST(PlayFfmpeg, EveryDescriptionsSetsFitTheFrameSizeAskedFor) {
  const ReadWithAskedSize r = read_with_asked_size(fixture("foreign/patch_two_descriptions_big_sets.mp4").string());
  EXPECT_EQ(r.frames, 50);
  EXPECT_GT(r.largest_key, 20u * 480);
}

// One-byte length fields, one slice per macroblock: the start codes that replace them make each
// frame about a tenth larger than its sample, and it still fits the frame size the file asks for.
TEST(PlayFfmpeg, ShortLengthFieldsGrowWithinTheFrameSizeAskedFor) {
  EXPECT_EQ(read_with_asked_size(fixture("foreign/patch_nal1_mb_slices.mp4").string()).frames, 5);
}

// The tool: the same stream through `varnex play --annexb`, and the frames
// of the private stream file it writes next to it.
TEST(PlayFfmpeg, ToolWritesPrivateStreamAndAnnexB) {
  const std::string mp4 = fixture("mp4_h264_bframes_aac.mp4").string();
  const auto dir = temp_dir();
  const std::string sdv = (dir / "out.sdv").string();
  const std::string es = (dir / "out.h264").string();
  const std::string aac = (dir / "out.aac").string();
  std::string out;
  int rc = run((vnx::test::bin_dir() / "varnex").string() + " play --json '" + mp4 + "' '" + sdv + "' --annexb '" + es +
                   "' --audio '" + aac + "' 2>&1",
               &out);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("\"frames\":50"), std::string::npos) << out;
  EXPECT_EQ(frame_md5s("-i '" + es + "'"), frame_md5s("-ignore_editlist 1 -i '" + mp4 + "'"));
  // The audio payloads are ADTS frames FFmpeg reads as AAC.
  std::string probe;
  run("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 '" + aac + "'", &probe);
  EXPECT_EQ(probe.substr(0, 3), "aac") << probe;
  std::ifstream is(sdv, std::ios::binary | std::ios::ate);
  EXPECT_GT(static_cast<long long>(is.tellg()), 88);
}

}  // namespace
