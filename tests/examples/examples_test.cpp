// The user examples, run as a user would run them: the bundled sample recorded by record_stream,
// the result exported, seeked and inspected, every figure checked against ffprobe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "peers.h"
#include "test_paths.h"
#include "varnex/varnex.h"

using vnx::test::ffprobe_csv;
using vnx::test::q;
using vnx::test::run;

namespace {

namespace fs = std::filesystem;

std::string example(const char* name) { return q(vnx::test::build_dir() / "examples" / name); }
fs::path sample() { return vnx::test::source_dir() / "samples" / "sample.sdv"; }

// Presentation times (ms) of the key frames ffprobe sees in the first video stream.
std::vector<long> key_frame_ms(const fs::path& p) {
  std::istringstream in(ffprobe_csv(p, "-select_streams v:0 -show_entries frame=key_frame,pts_time"));
  std::vector<long> ms;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("1,", 0) == 0) ms.push_back(static_cast<long>(std::stod(line.substr(2)) * 1000 + 0.5));
  }
  return ms;
}

// The recording every test works on, made once by record_stream from the bundled sample.
const fs::path& recording() {
  static const fs::path mp4 = [] {
    const fs::path dir = vnx::test::process_dir("examples");
    const fs::path out = dir / "sample.mp4";
    std::string text;
    run(example("record_stream") + " " + q(sample()) + " " + q(out) + " 2>&1", &text);
    return out;
  }();
  return mp4;
}

}  // namespace

TEST(Examples, RecordStreamWritesEveryFrameOfTheSample) {
  const auto dir = vnx::test::temp_dir();
  std::string text;
  ASSERT_EQ(run(example("record_stream") + " " + q(sample()) + " " + q(dir / "s.mp4") + " 2>/dev/null", &text), 0);
  EXPECT_EQ(text, "100 frames written, 0 failed\n");
  EXPECT_EQ(ffprobe_csv(dir / "s.mp4",
                        "-select_streams v -count_frames -show_entries stream=codec_name,width,height,nb_read_frames"),
            "h264,640,360,100\n");
  EXPECT_EQ(ffprobe_csv(dir / "s.mp4", "-select_streams a -show_entries stream=codec_name,sample_rate"),
            "pcm_alaw,8000\n");
  EXPECT_EQ(key_frame_ms(dir / "s.mp4"), (std::vector<long>{0, 1000, 2000, 3000}));
  // Usage and unreadable inputs are refused with their own status.
  EXPECT_EQ(run(example("record_stream") + " 2>/dev/null"), 2);
  EXPECT_EQ(run(example("record_stream") + " " + q(dir / "none.sdv") + " " + q(dir / "n.mp4") + " 2>/dev/null"), 1);
}

TEST(Examples, ExportFramesGivesTheFramesFFmpegDecodes) {
  const auto dir = vnx::test::temp_dir();
  const fs::path mp4 = recording();
  std::string text;
  ASSERT_EQ(run(example("export_frames") + " " + q(mp4) + " " + q(dir / "s.frames") + " 2>/dev/null", &text), 0);
  const std::string frames = ffprobe_csv(mp4, "-select_streams v -count_frames -show_entries stream=nb_read_frames");
  const auto keys = key_frame_ms(mp4);
  EXPECT_EQ(text, std::to_string(std::stol(frames)) + " frames, " + std::to_string(keys.size()) + " key frames\n");

  // The frames file is private frames back to back; their video is an Annex B stream that
  // decodes like the MP4 itself.
  std::ifstream in(dir / "s.frames", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string video;
  std::size_t at = 0, count = 0;
  while (at + sizeof(S_FrameHeader) <= bytes.size()) {
    S_FrameHeader fh;
    std::memcpy(&fh, bytes.data() + at, sizeof fh);
    ASSERT_GE(fh.u32FrameSize, sizeof fh + fh.u32VStreamLen);
    ASSERT_LE(at + fh.u32FrameSize, bytes.size());
    video.append(bytes, at + sizeof fh, fh.u32VStreamLen);
    at += fh.u32FrameSize;
    ++count;
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(count, 100u);
  std::ofstream(dir / "v.h264", std::ios::binary) << video;
  const auto ours = vnx::test::run_framemd5("-i " + q(dir / "v.h264")).md5s;
  const auto theirs = vnx::test::run_framemd5("-i " + q(mp4) + " -map 0:v:0").md5s;
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(ours, theirs);
}

TEST(Examples, SeekKeyframeLandsOnTheFirstKeyFrameAtOrAfterTheTime) {
  const fs::path mp4 = recording();
  const auto keys = key_frame_ms(mp4);
  ASSERT_EQ(keys.size(), 4u);
  struct Case {
    long ms;
    long key_ms;  // the key frame of the sample covering ms, or the next one; -1: none
  } cases[] = {{0, 0}, {1000, 1000}, {1039, 1000}, {1040, 2000}, {2500, 3000}, {3500, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    std::string text;
    const int rc = run(example("seek_keyframe") + " " + q(mp4) + " " + std::to_string(c.ms) + " 2>/dev/null", &text);
    EXPECT_NE(text.find("video from 0 ms to 3960 ms\n"), std::string::npos) << text;
    if (c.key_ms < 0) {
      EXPECT_EQ(rc, 1) << text;
      continue;
    }
    ASSERT_EQ(rc, 0) << text;
    EXPECT_NE(std::find(keys.begin(), keys.end(), c.key_ms), keys.end());
    // 25 frames a second: the frame number is the one sequential reading gives.
    EXPECT_NE(
        text.find("frame " + std::to_string(c.key_ms / 40 + 1) + " at " + std::to_string(c.key_ms) + " ms, key frame"),
        std::string::npos)
        << text;
  }
}

TEST(Examples, InspectFileReportsWhatFFprobeSees) {
  const fs::path mp4 = recording();
  std::string text;
  ASSERT_EQ(run(example("inspect_file") + " " + q(mp4) + " 2>/dev/null", &text), 0) << text;
  const std::string size = std::to_string(fs::file_size(mp4));
  EXPECT_EQ(ffprobe_csv(mp4, "-select_streams v -show_entries stream=width,height,avg_frame_rate"), "640,360,25/1\n");
  EXPECT_NE(text.find("size " + size + " bytes, video 4000 ms, 640x360 @ 25.000 fps"), std::string::npos) << text;
  EXPECT_NE(text.find("audio 8000 Hz"), std::string::npos) << text;
  EXPECT_NE(text.find("encrypted: no\n"), std::string::npos) << text;
  EXPECT_NE(text.find("segment 1: "), std::string::npos) << text;

  // The private stream file is not MP4.
  EXPECT_EQ(run(example("inspect_file") + " " + q(sample()) + " 2>/dev/null", &text), 1);
  EXPECT_NE(text.find("not an MP4 file"), std::string::npos) << text;
}
