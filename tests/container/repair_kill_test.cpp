// A recorder process killed with SIGKILL at chosen points; MP4_RepairFile
// must bring back every frame whose MP4Rt_Write returned 0 and wrote a
// sample, so that FFmpeg decodes the repaired file to what the same
// recorder closing at that point would have given.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include "test_paths.h"
#include "varnex/varnex.h"
#include "write_support.h"

namespace vnx::test {
namespace {

namespace fs = std::filesystem;

// Stream 0: 12 s of H.264 (a key frame every 50 frames) with A-law; stream 1:
// 2 s of H.265 with AAC. Packed once per process.
const fs::path& packed(int stream) {
  static fs::path p[2];
  if (p[stream].empty()) {
    const fs::path dir = process_dir("packed");
    p[stream] = dir / ("stream" + std::to_string(stream) + ".sdv");
    const std::string inputs =
        stream == 0 ? "--audio " + q(fixture("audio_8k_12s.alaw")) + " " + q(fixture("h264_12s_gop50.h264"))
                    : "--audio " + q(fixture("audio_16k_mono.aac")) + " " + q(fixture("h265_nobframes.h265"));
    std::string out;
    const int rc = run((bin_dir() / "varnex").string() + " pack --quiet --width 320 --height 240 " + inputs + " " +
                           q(p[stream]) + " 2>&1",
                       &out);
    EXPECT_EQ(rc, 0) << out;
  }
  return p[stream];
}

struct Point {
  const char* name;
  size_t skip, count, loops;
  bool finish;
  size_t min_written;  // frames that must have written a sample
  int stream = 0;
};

void PrintTo(const Point& p, std::ostream* os) { *os << p.name; }

std::vector<std::string> recorder_args(const Point& pt, const fs::path& out, const char* mode) {
  return {(bin_dir() / "varnex_repair_recorder").string(),
          packed(pt.stream).string(),
          out.string(),
          std::to_string(pt.skip),
          std::to_string(pt.count),
          std::to_string(pt.loops),
          pt.finish ? "1" : "0",
          mode};
}

// Starts the recorder, reads its results until it is ready, kills it.
std::vector<int> record_and_kill(const Point& pt, const fs::path& out) {
  std::vector<std::string> args = recorder_args(pt, out, "hang");
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    freopen("/dev/null", "w", stderr);  // the library's error lines for held-back frames
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  while (text.find("ready\n") == std::string::npos) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  close(fds[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << pt.name << ": " << text.substr(0, 200);
  std::vector<int> results;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line == "ready") break;
    results.push_back(std::stoi(line));
  }
  return results;
}

// FFmpeg's complaints about a file, without the addresses in them.
std::string complaints(const fs::path& p) {
  return std::regex_replace(decode_errors(p), std::regex("0x[0-9a-f]+"), "");
}

class RepairKilled : public ::testing::TestWithParam<Point> {};

TEST_P(RepairKilled, RecoversEveryWrittenFrame) {
  const Point& pt = GetParam();
  ASSERT_TRUE(fs::exists(packed(pt.stream)));
  const auto dir = temp_dir() / pt.name;
  fs::create_directories(dir);
  const auto killed = dir / "killed.mp4", fixed = dir / "fixed.mp4", ref = dir / "ref.mp4";
  std::vector<int> results = record_and_kill(pt, killed);
  ASSERT_EQ(results.size(), pt.count != 0 ? pt.count : pt.loops * 300 - pt.skip);
  size_t written = 0;
  for (int r : results) {
    ASSERT_TRUE(r == 0 || r == MP4_RES_PARAM_SETS_INCOMPLETE) << r;
    written += r == 0;  // this stream has no marker frames: a 0 wrote a sample
  }
  ASSERT_GE(written, pt.min_written);

  // The same recorder closing at the same point.
  std::string cmd;
  for (const auto& a : recorder_args(pt, ref, "close")) cmd += q(a) + " ";
  ASSERT_EQ(run(cmd + "> /dev/null 2>&1"), 0);

  if (written == 0) {  // nothing to give back: no repair, and no output
    EXPECT_EQ(MP4_RepairFile(killed.c_str(), fixed.c_str()), -1);
    EXPECT_FALSE(fs::exists(fixed));
    return;
  }
  ASSERT_EQ(MP4_RepairFile(killed.c_str(), fixed.c_str()), 0);
  // Decoded without a complaint beyond those about the closed file (the
  // recorder's A-law timing makes FFmpeg's muxer warn about equal dts).
  EXPECT_EQ(complaints(fixed), complaints(ref));
  std::string video_errors;
  run("ffmpeg -nostdin -v error -i " + q(fixed) + " -map 0:v -f null - 2>&1", &video_errors);
  EXPECT_EQ(video_errors, "");
  auto want_video = frame_hashes("-i " + q(ref), "v:0");
  if (pt.stream == 0) {  // one sample for every frame written (the H.265 clip's timing adds and merges some)
    EXPECT_EQ(probe_stream(fixed, "v:0")["nb_read_packets"], std::to_string(written));
    ASSERT_EQ(want_video.size(), written);
  }
  ASSERT_GE(want_video.size(), written * 9 / 10);
  EXPECT_EQ(frame_hashes("-i " + q(fixed), "v:0"), want_video);
  EXPECT_EQ(stream_md5("-i " + q(fixed), "a:0"), stream_md5("-i " + q(ref), "a:0"));
  EXPECT_EQ(probe_stream(fixed, "a:0")["nb_read_packets"], probe_stream(ref, "a:0")["nb_read_packets"]);
  EXPECT_EQ(probe_stream(fixed, "v:0")["duration_ts"], probe_stream(ref, "v:0")["duration_ts"]);
}

// 300 frames a loop at 25 fps; the recorder finishes every 4 s (100 frames).
INSTANTIATE_TEST_SUITE_P(Points, RepairKilled,
                         ::testing::Values(Point{"before_first_key_frame", 1, 10, 1, true, 0},
                                           Point{"after_first_frame", 1, 50, 1, true, 1},
                                           Point{"between_finishes", 0, 150, 1, true, 150},
                                           Point{"many_samples_with_finish", 0, 0, 15, true, 4500},
                                           Point{"many_samples_without_finish", 0, 0, 4, false, 1200},
                                           Point{"hevc_aac_between_finishes", 0, 130, 3, true, 130, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RepairEntries, RepairFileAndCopyNoAudio) {
  const auto dir = temp_dir();
  const auto killed = dir / "killed.mp4", out = dir / "out.mp4";
  Point pt{"short", 0, 60, 1, true, 60};
  ASSERT_EQ(record_and_kill(pt, killed).size(), 60u);
  EXPECT_EQ(MP4_RepairFile(nullptr, out.c_str()), -1);
  EXPECT_EQ(MP4_RepairFile(killed.c_str(), nullptr), -1);
  EXPECT_EQ(MP4_RepairFile((dir / "missing.mp4").c_str(), out.c_str()), -1);
  EXPECT_EQ(MP4_RepairFile(killed.c_str(), killed.c_str()), -1);
  // A name the container cannot take goes over as an empty name.
  EXPECT_EQ(MP4_RepairFile(killed.c_str(), (dir / std::string(2000, 'x')).c_str()), -1);
  EXPECT_FALSE(fs::exists(out));
  // Does no work at all, whatever it is given.
  EXPECT_EQ(MP4_CopyMP4FileNoAudio(killed.c_str(), out.c_str()), 0);
  EXPECT_EQ(MP4_CopyMP4FileNoAudio(nullptr, nullptr), 0);
  EXPECT_FALSE(fs::exists(out));

  // The tool: the damaged file stays as it is, the repaired one plays.
  const std::string varnex = (bin_dir() / "varnex").string();
  std::string text;
  EXPECT_EQ(run(varnex + " repair " + q(killed) + " " + q(out) + " 2>&1", &text), 0) << text;
  EXPECT_NE(text.find("repaired into"), std::string::npos) << text;
  EXPECT_EQ(probe_stream(out, "v:0")["nb_read_packets"], "60");
  EXPECT_EQ(run(varnex + " repair --json " + q(killed) + " " + q(dir / "j.mp4"), &text), 0);
  EXPECT_NE(text.find("\"output_bytes\":"), std::string::npos) << text;
  EXPECT_EQ(run(varnex + " repair " + q(fixture("mp4_h264.mp4")) + " " + q(dir / "x.mp4") + " 2>&1", &text), 1);
  EXPECT_FALSE(fs::exists(dir / "x.mp4"));
  EXPECT_EQ(run(varnex + " repair " + q(killed) + " " + q(killed) + " 2>&1", &text), 2);
  EXPECT_EQ(run(varnex + " repair " + q(killed) + " 2>&1", &text), 2);
}

}  // namespace
}  // namespace vnx::test
