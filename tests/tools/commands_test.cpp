// Every varnex command follows the same conventions (help, exit codes, errors on stderr, quiet
// output), and play --from/--frames extracts a stretch of the bundled sample as FFmpeg sees it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "test_paths.h"

using vnx::test::run;

namespace {

namespace fs = std::filesystem;

std::string varnex() { return (vnx::test::bin_dir() / "varnex").string(); }
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Cmd {
  const char* name;
  int files;  // positional arguments
};
const Cmd kCommands[] = {{"pack", 2},    {"record", 2}, {"play", 2},  {"convert", 2},
                         {"info", 1},    {"md5", 1},    {"repair", 2}};

// Runs varnex with stdout and stderr kept apart.
int varnex_run(const std::string& args, std::string* out, std::string* err) {
  static const fs::path e = fs::temp_directory_path() / ("varnex-commands-stderr-" + std::to_string(::getpid()));
  const int rc = run(varnex() + " " + args + " 2>" + q(e), out);
  *err = slurp(e);
  fs::remove(e);
  return rc;
}

// Decoded frames, one MD5 per frame, as FFmpeg sees them.
std::vector<std::string> frame_md5s(const std::string& input) {
  std::string text;
  run("ffmpeg -nostdin -v error " + input + " -map 0:v:0 -f framemd5 - | grep -v '^#' | cut -d, -f6", &text);
  std::vector<std::string> md5s;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    md5s.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return md5s;
}

}  // namespace

TEST(Commands, HelpUsageAndFailuresFollowOneConvention) {
  const auto dir = vnx::test::temp_dir();
  for (const auto& c : kCommands) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    std::string missing = q(dir / "missing.bin"), out, err;
    if (c.files == 2) missing += " " + q(dir / "out.bin");

    // --help: usage and the shared options on stdout, status 0, nothing on stderr.
    EXPECT_EQ(varnex_run(name + " --help", &out, &err), 0);
    EXPECT_EQ(out.rfind("usage: varnex " + name + " ", 0), 0u) << out;
    for (const char* o : {"-v, --verbose", "--log FILE", "-h, --help", "--json"}) EXPECT_NE(out.find(o), std::string::npos) << o;
    EXPECT_EQ(err, "");
    out.clear();
    EXPECT_EQ(varnex_run(name + " -h", &out, &err), 0);
    EXPECT_EQ(out.rfind("usage: varnex " + name + " ", 0), 0u) << out;

    // Bad usage: status 2, the reason and the usage line on stderr, nothing on stdout.
    for (const std::string& args : {name, name + " --no-such-option " + missing, name + " " + missing + " extra",
                                   name + " --log"}) {
      SCOPED_TRACE(args);
      out.clear();
      EXPECT_EQ(varnex_run(args, &out, &err), 2);
      EXPECT_EQ(out, "");
      EXPECT_EQ(err.rfind("varnex " + name + ": ", 0), 0u) << err;
      EXPECT_NE(err.find("usage: varnex " + name), std::string::npos) << err;
    }

    // A job that fails: status 1, one plain line on stderr, no library log without -v.
    out.clear();
    EXPECT_EQ(varnex_run(name + " " + missing, &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("varnex " + name + ": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // --log FILE turns the library's log on into FILE, and leaves stderr as it was.
    const fs::path log = dir / (name + ".log");
    std::string err_with_log;
    EXPECT_EQ(varnex_run(name + " --log " + q(log) + " " + missing, &out, &err_with_log), 1);
    EXPECT_EQ(err_with_log, err);
  }
  std::string out, err;
  EXPECT_EQ(varnex_run("--version", &out, &err), 0);
  EXPECT_EQ(out, "varnex 1.0.0\n");
  out.clear();
  EXPECT_EQ(varnex_run("--help", &out, &err), 0);
  for (const auto& c : kCommands) EXPECT_NE(out.find(std::string("  ") + c.name + " "), std::string::npos) << c.name;
}

TEST(Commands, PlayFromTimeReadsFramesFromTheKeyFrameThere) {
  const auto dir = vnx::test::temp_dir();
  const fs::path mp4 = dir / "sample.mp4";
  ASSERT_EQ(run(varnex() + " record --quiet " + q(vnx::test::source_dir() / "samples" / "sample.sdv") + " " + q(mp4)), 0);
  const auto all = frame_md5s("-i " + q(mp4));
  ASSERT_EQ(all.size(), 100u);

  struct Case {
    std::string options;
    size_t first, count;  // frames of the whole file expected
    long first_ms;
  } cases[] = {
      {"--from 2s --frames 25", 50, 25, 2000},
      {"--from 1040 --frames 3", 50, 3, 2000},   // the sample at 1040 ms is no key frame: the next one
      {"--from 1039 --frames 2", 25, 2, 1000},   // the sample covering 1039 ms is the key frame at 1 s
      {"--from 0:03", 75, 25, 3000},             // to the end
      {"--frames 10", 0, 10, 0},
      {"--from 00:00:00.000 --frames 500", 0, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    std::string json, err;
    ASSERT_EQ(varnex_run("play --json " + c.options + " --annexb " + q(dir / "part.h264") + " " + q(mp4) + " " +
                             q(dir / "part.sdv"),
                         &json, &err),
              0)
        << err;
    EXPECT_NE(json.find("\"frames\":" + std::to_string(c.count) + ",\"key_frames\":"), std::string::npos) << json;
    EXPECT_NE(json.find("\"first_ms\":" + std::to_string(c.first_ms) + ","), std::string::npos) << json;
    EXPECT_EQ(frame_md5s("-i " + q(dir / "part.h264")),
              std::vector<std::string>(all.begin() + c.first, all.begin() + c.first + c.count));
    // The private stream file holds the same frames: a recording of it decodes alike.
    ASSERT_EQ(run(varnex() + " record --quiet " + q(dir / "part.sdv") + " " + q(dir / "part.mp4")), 0);
    EXPECT_EQ(frame_md5s("-i " + q(dir / "part.mp4")).size(), c.count);
  }

  std::string out, err;
  EXPECT_EQ(varnex_run("play --from 3500 " + q(mp4) + " -", &out, &err), 1);  // no key frame that late
  EXPECT_NE(err.find("cannot seek to 3500 ms"), std::string::npos) << err;
  for (const char* bad : {"--from 1x", "--from -5", "--from 1:2:3:4", "--frames 0", "--frames x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(varnex_run(std::string("play ") + bad + " " + q(mp4) + " -", &out, &err), 2);
    EXPECT_NE(err.find(std::string(bad).substr(0, std::string(bad).find(' ')) + " wants"), std::string::npos) << err;
  }
}

TEST(Commands, SuccessLeavesStderrEmptyWithoutATerminal) {
  // No progress bar, no line of the library (its log is off, and registrations made before any
  // file is named must not reach stderr either).
  const auto dir = vnx::test::temp_dir();
  const std::string sample = q(vnx::test::source_dir() / "samples" / "sample.sdv");
  const std::string mp4 = q(dir / "s.mp4");
  for (const std::string& args : {"record " + sample + " " + mp4, "play " + mp4 + " " + q(dir / "b.sdv"),
                                 "play --from 1s --frames 5 " + mp4 + " -", "convert " + sample + " " + q(dir / "c.mp4"),
                                 "info " + mp4, "md5 " + mp4}) {
    SCOPED_TRACE(args);
    std::string out, err;
    EXPECT_EQ(varnex_run(args, &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_NE(out, "");
  }
  // --quiet: nothing at all on success, from every command that ends with a summary.
  ASSERT_EQ(run(varnex() + " record --quiet --finish-every " + sample + " " + q(dir / "f.mp4")), 0);
  std::filesystem::resize_file(dir / "f.mp4", std::filesystem::file_size(dir / "f.mp4") * 3 / 4);
  for (const std::string& args : {"record --quiet " + sample + " " + mp4, "play --quiet " + mp4 + " -",
                                 "convert --quiet " + sample + " " + q(dir / "c.mp4"),
                                 "repair --quiet " + q(dir / "f.mp4") + " " + q(dir / "r.mp4")}) {
    SCOPED_TRACE(args);
    std::string out, err;
    EXPECT_EQ(varnex_run(args, &out, &err), 0) << err;
    EXPECT_EQ(out + err, "");
  }
}
