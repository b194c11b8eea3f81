// varnex record end to end: pack FFmpeg clips, record them to MP4, and let FFmpeg judge the file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "peers.h"
#include "test_paths.h"

using vnx::test::ffprobe_csv;
using vnx::test::fixture;
using vnx::test::q;
using vnx::test::run;

namespace {

std::string varnex() { return (vnx::test::bin_dir() / "varnex").string(); }
// Decoded frames of a file's first video stream, one MD5 per frame, as FFmpeg sees them.
std::vector<std::string> video_md5s(const std::filesystem::path& p) {
  const auto r = vnx::test::run_framemd5("-i " + q(p) + " -map 0:v:0");
  EXPECT_EQ(r.status, 0);
  return r.md5s;
}

}  // namespace

TEST(Record, PackThenRecordDecodesToTheSourceFramesWithAudio) {
  const auto dir = vnx::test::temp_dir();
  const auto src = fixture("h264_baseline.h264");
  ASSERT_EQ(run(varnex() + " pack --quiet --width 320 --height 240 --audio " + q(fixture("audio_8k.alaw")) + " " +
                q(src) + " " + q(dir / "a.sdv")),
            0);
  std::string summary;
  ASSERT_EQ(run(varnex() + " record " + q(dir / "a.sdv") + " " + q(dir / "a.mp4") + " 2>&1", &summary), 0) << summary;
  EXPECT_NE(summary.find("50 frames written, 0 skipped"), std::string::npos) << summary;
  EXPECT_NE(summary.find(" 0 failed"), std::string::npos) << summary;
  EXPECT_EQ(video_md5s(dir / "a.mp4"), video_md5s(src));
  EXPECT_EQ(ffprobe_csv(dir / "a.mp4", "-select_streams v -show_entries stream=codec_name,nb_frames"), "h264,50\n");
  EXPECT_EQ(ffprobe_csv(dir / "a.mp4", "-select_streams a -show_entries stream=codec_name,sample_rate"),
            "pcm_alaw,8000\n");
  // The audio track holds the source's A-law bytes, all of them, in order.
  std::string a, b;
  run("ffmpeg -nostdin -v quiet -i " + q(dir / "a.mp4") + " -map 0:a -c copy -f alaw - | md5sum", &a);
  run("md5sum < " + q(fixture("audio_8k.alaw")), &b);
  EXPECT_EQ(a, b);
  // Without a terminal there is no progress bar: the summary line is all.
  EXPECT_EQ(summary.find('\r'), std::string::npos);

  std::string quiet;
  ASSERT_EQ(run(varnex() + " record --quiet --no-audio " + q(dir / "a.sdv") + " " + q(dir / "n.mp4") + " 2>&1", &quiet),
            0);
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(ffprobe_csv(dir / "n.mp4", "-select_streams a -show_entries stream=codec_name"), "");
}

TEST(Record, H265WithHvc1TagAndMarkerFrames) {
  const auto dir = vnx::test::temp_dir();
  const auto src = fixture("h265_nobframes.h265");  // no B-frames: FFmpeg's timing keeps every frame
  ASSERT_EQ(run(varnex() + " pack --quiet --prerecord 2 --virtual 3 " + q(src) + " " + q(dir / "h.sdv")), 0);
  std::string json;
  ASSERT_EQ(run(varnex() + " record --json --hvc1 " + q(dir / "h.sdv") + " " + q(dir / "h.mp4"), &json), 0) << json;
  EXPECT_NE(json.find("\"frames\":55,\"written\":50,\"skipped\":5,\"held_back\":0,\"failed\":0,\"complete\":true"),
            std::string::npos)
      << json;
  EXPECT_EQ(ffprobe_csv(dir / "h.mp4", "-select_streams v -show_entries stream=codec_name,codec_tag_string"),
            "hevc,hvc1\n");
  EXPECT_EQ(video_md5s(dir / "h.mp4"), video_md5s(src));
}

TEST(Record, EncryptedFramesNeedTheRightKey) {
  const auto dir = vnx::test::temp_dir();
  const auto src = fixture("h264_high.h264");
  ASSERT_EQ(run(varnex() + " pack --quiet --key k1 " + q(src) + " " + q(dir / "e.sdv")), 0);
  ASSERT_EQ(run(varnex() + " record --quiet --key k1 " + q(dir / "e.sdv") + " " + q(dir / "e.mp4")), 0);
  EXPECT_EQ(video_md5s(dir / "e.mp4"), video_md5s(src));
  std::string err;
  EXPECT_EQ(run(varnex() + " record --key wrong " + q(dir / "e.sdv") + " " + q(dir / "w.mp4") + " 2>&1", &err), 1);
  EXPECT_NE(err.find("could not be decrypted"), std::string::npos) << err;
  EXPECT_NE(err.find("50 failed"), std::string::npos) << err;
  EXPECT_EQ(err.find("k1"), std::string::npos);  // the key is never shown
  // The library's own log stays off unless asked for.
  EXPECT_EQ(err.find("Decrypt Faild"), std::string::npos) << err;
  const auto log = dir / "lib.log";
  EXPECT_EQ(run(varnex() + " record --quiet --log " + q(log) + " --key wrong " + q(dir / "e.sdv") + " " +
                q(dir / "w2.mp4") + " 2>/dev/null"),
            1);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Decrypt Faild"), std::string::npos) << text;
}

TEST(Record, DamagedInputKeepsTheFramesBeforeTheFault) {
  const auto dir = vnx::test::temp_dir();
  ASSERT_EQ(run(varnex() + " pack --quiet " + q(fixture("h264_baseline.h264")) + " " + q(dir / "t.sdv")), 0);
  const auto size = std::filesystem::file_size(dir / "t.sdv");
  std::filesystem::resize_file(dir / "t.sdv", size - 10);  // the last frame is cut short
  std::string err;
  EXPECT_EQ(run(varnex() + " record " + q(dir / "t.sdv") + " " + q(dir / "t.mp4") + " 2>&1", &err), 1);
  EXPECT_NE(err.find("the file ends inside a frame"), std::string::npos) << err;
  EXPECT_NE(err.find("49 frames written"), std::string::npos) << err;
  EXPECT_EQ(ffprobe_csv(dir / "t.mp4", "-select_streams v -show_entries stream=nb_frames"), "49\n");
}

// Every frame's debug lines are written at the debug level and none below it
// (the level is asked once a frame).
TEST(Record, DebugLinesFollowTheLogLevelFrameByFrame) {
  const auto dir = vnx::test::temp_dir();
  const std::string sample = (vnx::test::source_dir() / "samples" / "sample.sdv").string();
  for (const char* level : {"300", "200"}) {
    SCOPED_TRACE(level);
    const auto log = dir / (std::string(level) + ".log");
    std::string out;
    ASSERT_EQ(run(std::string("TRELM_LOG_LEVEL=") + level + " TRELM_LOG_FILE=" + q(log) + " " + varnex() +
                      " record --quiet " + q(sample) + " " + q(dir / "a.mp4") + " 2>&1",
                  &out),
              0)
        << out;
    std::ifstream in(log);
    size_t per_frame = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("D ", 0) == 0 && line.find("write h264") != std::string::npos) ++per_frame;
    }
    EXPECT_EQ(per_frame, std::string(level) == "300" ? 100u : 0u);
  }
}
