// varnex info against what FFprobe reads from the same files and what a
// recorder-style fixture was built with.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "recorder_fixture.h"
#include "peers.h"
#include "test_paths.h"

namespace {

using vnx::test::ffprobe_entry;
using vnx::test::run;

std::string tool() { return (vnx::test::bin_dir() / "varnex").string(); }

// Returns what the tool prints on stdout and stderr together, so error texts can be searched too.
// Without rc_out a nonzero exit fails the test and shows the output; with it the caller judges the
// status. env goes in front of the command, and its default fixes the time zone so that local
// times do not depend on the machine.
std::string info(const std::string& path, const std::string& options = "--json", int* rc_out = nullptr,
                 const std::string& env = "TZ=UTC0") {
  std::string out;
  int rc = run(env + " " + tool() + " info " + options + " '" + path + "' 2>&1", &out);
  if (rc_out != nullptr) {
    *rc_out = rc;
  } else {
    EXPECT_EQ(rc, 0) << out;
  }
  return out;
}

// A macro, so that a failure is reported at the caller's line. The text argument is evaluated
// again for the failure message; a call to info() written in its place then runs the tool a second
// time.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text) << "\nlacks " << (part)

TEST(ToolInfo, FfmpegFileAsFfprobeReadsIt) {
  const std::string mp4 = vnx::test::fixture("mp4_h264_bframes_aac.mp4").string();
  const std::string j = info(mp4);
  EXPECT_HAS(j, "\"mp4\":true");
  EXPECT_HAS(j, "\"brand\":\"isom\",\"private_kind\":false");
  // The expected numbers are asked of ffprobe at run time rather than written down, so they follow
  // the fixture.
  EXPECT_HAS(j, "\"width\":" + ffprobe_entry(mp4, "v", "width"));
  EXPECT_HAS(j, "\"height\":" + ffprobe_entry(mp4, "v", "height"));
  EXPECT_HAS(j, "\"audio_rate\":" + ffprobe_entry(mp4, "a", "sample_rate"));
  EXPECT_HAS(j, "\"frame_count\":" + ffprobe_entry(mp4, "v", "nb_frames"));
  EXPECT_HAS(j, "\"audio_type\":22");  // ffprobe: aac
  EXPECT_EQ(ffprobe_entry(mp4, "a", "codec_name"), "aac");
  EXPECT_HAS(j, "\"encrypted\":false");
  EXPECT_HAS(j, "\"sample_index\":false");
  const std::string text = info(mp4, "");
  EXPECT_HAS(text, "format:      MP4, major brand isom (another MP4)");
  EXPECT_HAS(text, "320x240");
}

// The expected segment start is the time in the file name: 06:15:30 on 5 April 2023 at eight hours
// ahead of UTC is 22:15:30 UTC on the 4th, or 1680646530.
TEST(ToolInfo, RecordingOfOursWithItsSegmentInBothTimes) {
  const auto dir = vnx::test::temp_dir();
  const std::string sdv = (dir / "in.sdv").string();
  const std::string mp4 = (dir / "ch01_20230405061530.mp4").string();
  std::string out;
  ASSERT_EQ(run(tool() + " pack --quiet '" + vnx::test::fixture("h264_12s_gop50.h264").string() + "' --audio '" +
                    vnx::test::fixture("audio_8k_12s.alaw").string() + "' '" + sdv + "' 2>&1 && " + tool() +
                    " record --quiet '" + sdv + "' '" + mp4 + "' 2>&1",
                &out),
            0)
      << out;
  // POSIX reverses the sign in TZ: CST-8 is eight hours east of UTC, which the local times below
  // show as +0800.
  const std::string j = info(mp4, "--json", nullptr, "TZ=CST-8");
  EXPECT_HAS(j, "\"brand\":\"mp42\",\"private_kind\":true");
  EXPECT_HAS(j, "\"frame_count\":" + ffprobe_entry(mp4, "v", "nb_frames"));
  EXPECT_EQ(ffprobe_entry(mp4, "a", "codec_name"), "pcm_alaw");
  EXPECT_HAS(j, "\"audio_type\":1");
  EXPECT_HAS(j, "\"audio_rate\":" + ffprobe_entry(mp4, "a", "sample_rate"));
  // At 40 ms a frame, 12 s hold 300 frames and the last starts at 299 * 40 = 11960 ms. The segment
  // below ends 11 whole seconds after its start, 1680646530 + 11 = 1680646541.
  EXPECT_HAS(j, "\"first_ms\":0,\"last_ms\":11960");
  // No index in our own files: the container times the track, 11.96 s.
  EXPECT_HAS(j,
             "\"segments\":[{\"start\":1680646530,\"end\":1680646541,"
             "\"start_utc\":\"2023-04-04 22:15:30 UTC\",\"end_utc\":\"2023-04-04 22:15:41 UTC\","
             "\"start_local\":\"2023-04-05 06:15:30 +0800\",\"end_local\":\"2023-04-05 06:15:41 +0800\"}]");
}

// Builds a recording from the first ten access units of an H.264 clip, with its segments, index
// and encryption mark set by hand, so each expected value can be traced to a field assigned here.
TEST(ToolInfo, RecorderFixtureWithSegmentsSignsAndEncryption) {
  static const auto units =
      vnx::test::split_access_units(vnx::test::read_file(vnx::test::fixture("h264_baseline.h264")), false);
  vnx::test::RecorderFile f;
  // The parameter sets are searched for in the first access unit only, so the clip has to begin
  // with them.
  f.params = vnx::test::find_param_sets(units[0].annexb, false);
  for (size_t i = 0; i < 10; ++i) {
    vnx::test::VideoSample s;
    s.bytes = vnx::test::to_length_prefixed(units[i].annexb, false, true);
    s.sync = units[i].key;
    f.video.push_back(s);
  }
  f.version_after = 1;
  // Two segments of 60 s with a gap of 10 s between them, so the tool has to list both rather than
  // one span from first to last.
  f.segments = {{1680675330, 1680675390}, {1680675400, 1680675460}};
  f.index_units = 4;  // sign flags 1, 8, 1, 8; frame ids 10 .. 40
  f.enct = 5;
  const auto path = vnx::test::temp_dir() / "rec.mp4";
  std::string err;
  ASSERT_TRUE(vnx::test::write_recorder_file(path, f, &err)) << err;
  const std::string j = info(path.string(), "--json --md5");
  EXPECT_HAS(j, "\"private_kind\":true");
  EXPECT_HAS(j, "\"encrypted\":true");
  // The four index units are grouped by sign: the first and third under 1, the second and fourth
  // under 8.
  EXPECT_HAS(j, "\"sample_index\":true,\"signs\":{\"1\":[10,30],\"8\":[20,40]}");
  EXPECT_HAS(j, "{\"start\":1680675330,\"end\":1680675390,\"start_utc\":\"2023-04-05 06:15:30 UTC\"");
  EXPECT_HAS(j, "{\"start\":1680675400,\"end\":1680675460,");
  // The digest, once the library offers it, is md5sum's.
  if (j.find("\"md5\":") != std::string::npos) {
    std::string sum;
    run("md5sum '" + path.string() + "'", &sum);
    // md5sum prints 32 hex digits and then the file name, so the first 32 characters are the
    // digest.
    EXPECT_HAS(j, "\"md5\":\"" + sum.substr(0, 32) + "\"");
  }
  const std::string text = info(path.string(), "");
  EXPECT_HAS(text, "segments:    2\n  2023-04-05 06:15:30 UTC .. 2023-04-05 06:16:30 UTC");
  EXPECT_HAS(text, "signs 8:     20 40");
  EXPECT_HAS(text, "encrypted:   yes");
}

// Two ways to fail, both with exit status 1: a file that exists but is a raw H.264 stream, and a
// path where there is no file.
TEST(ToolInfo, NotAnMp4File) {
  int rc = 0;
  const std::string text = info(vnx::test::fixture("h264_baseline.h264").string(), "", &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_HAS(text, "format:      not an MP4 file");
  const std::string j = info((vnx::test::temp_dir() / "missing.mp4").string(), "--json", &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_HAS(j, "cannot read");
}

}  // namespace

namespace {

// The brand alone must not decide the kind: ff42.mp4 has mp42, as our own recordings do, yet has
// to be reported as another MP4.
TEST(ToolInfo, NamesOnlyTheKindTheFileShowsAndWhyItCannotBePlayed) {
  const auto dir = vnx::test::temp_dir();
  const std::string sample = (vnx::test::source_dir() / "samples" / "sample.sdv").string();
  const std::string d = dir.string();
  // An FFmpeg file with the recorders' brand; an encrypted recording made without its key and
  // without a picture size in its stream head; an unfinished recording.
  ASSERT_EQ(run("ffmpeg -nostdin -v error -i '" + vnx::test::fixture("mp4_h264.mp4").string() +
                "' -c copy -brand mp42 '" + d + "/ff42.mp4'"),
            0);
  // With a zero size in the stream head and the frames encrypted, the picture size can be read
  // from neither, which is why size_from_stream is expected to be false.
  ASSERT_EQ(run(tool() + " pack --quiet --width 0 --height 0 --key k '" + vnx::test::fixture("h264_180.h264").string() +
                "' '" + d + "/enc.sdv' && " + tool() + " record --quiet '" + d + "/enc.sdv' '" + d + "/enc.mp4'"),
            0);
  // Keeps the first 200000 bytes only. The case below relies on the movie box lying beyond that
  // point.
  ASSERT_EQ(run(tool() + " record --quiet --finish-every '" + sample + "' '" + d + "/full.mp4' && head -c 200000 '" +
                d + "/full.mp4' > '" + d + "/cut.mp4'"),
            0);
  struct Case {
    const char* file;
    int status;
    std::vector<std::string> says;
  } cases[] = {
      {"ff42.mp4", 0, {"\"brand\":\"mp42\",\"private_kind\":false", "\"size_from_stream\":true"}},
      {"enc.mp4", 0, {"\"private_kind\":true", "\"encrypted\":true", "\"size_from_stream\":false"}},
      {"cut.mp4",
       1,
       {"\"opened\":false,\"error\":\"an unfinished recording (no movie box",
        "'varnex repair " + d + "/cut.mp4 REPAIRED.mp4' rebuilds it"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Starts at a value that no case expects, so a status that was never set cannot pass.
    int rc = -1;
    const std::string j = info(d + "/" + c.file, "--json", &rc);
    EXPECT_EQ(rc, c.status) << j;
    for (const auto& s : c.says) EXPECT_HAS(j, s);
  }
  EXPECT_HAS(info(d + "/ff42.mp4", ""), "major brand mp42 (another MP4)");
  EXPECT_HAS(info(d + "/enc.mp4", ""), "(as the file states: its frames are encrypted, their own size is unknown)");
  // The repair it names makes the file play.
  ASSERT_EQ(run(tool() + " repair --quiet '" + d + "/cut.mp4' '" + d + "/REPAIRED.mp4'"), 0);
  // No rc_out is given, so info() also requires exit status 0 for the repaired file.
  EXPECT_HAS(info(d + "/REPAIRED.mp4", "--json"), "\"opened\":true");
}

}  // namespace
