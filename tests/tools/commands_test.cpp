// Every varnex command follows the same conventions (help, exit codes, errors on stderr, quiet
// output), and play --from/--frames extracts a stretch of the bundled sample as FFmpeg sees it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "peers.h"
#include "privstream/privstream.h"
#include "test_paths.h"

using vnx::test::q;
using vnx::test::run;

namespace {

namespace fs = std::filesystem;
namespace ps = vnx::privstream;

std::string varnex() { return (vnx::test::bin_dir() / "varnex").string(); }
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Cmd {
  const char* name;
  int files;  // positional arguments
};
const Cmd kCommands[] = {{"pack", 2}, {"record", 2}, {"play", 2},  {"convert", 2},
                         {"info", 1}, {"md5", 1},    {"repair", 2}};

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
  return vnx::test::run_framemd5(input + " -map 0:v:0").md5s;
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
    for (const char* o : {"-v, --verbose", "--log FILE", "-h, --help", "--json"})
      EXPECT_NE(out.find(o), std::string::npos) << o;
    EXPECT_EQ(err, "");
    out.clear();
    EXPECT_EQ(varnex_run(name + " -h", &out, &err), 0);
    EXPECT_EQ(out.rfind("usage: varnex " + name + " ", 0), 0u) << out;

    // Bad usage: status 2, the reason and the usage line on stderr, nothing on stdout.
    std::vector<std::string> bad = {name, name + " --no-such-option " + missing, name + " --log"};
    if (name != "md5") bad.push_back(name + " " + missing + " extra");  // md5 takes many files
    for (const std::string& args : bad) {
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
  ASSERT_EQ(run(varnex() + " record --quiet " + q(vnx::test::source_dir() / "samples" / "sample.sdv") + " " + q(mp4)),
            0);
  const auto all = frame_md5s("-i " + q(mp4));
  ASSERT_EQ(all.size(), 100u);

  struct Case {
    std::string options;
    size_t first, count;  // frames of the whole file expected
    long first_ms;
  } cases[] = {
      {"--from 2s --frames 25", 50, 25, 2000},
      {"--from 1040 --frames 3", 50, 3, 2000},  // the sample at 1040 ms is no key frame: the next one
      {"--from 1039 --frames 2", 25, 2, 1000},  // the sample covering 1039 ms is the key frame at 1 s
      {"--from 0:03", 75, 25, 3000},            // to the end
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

// The outputs go out in runs of about a megabyte gathered in one buffer (the Annex B stream
// alone as videos back to back): over several runs they hold what the frames hold, alone or
// written together.
TEST(Commands, PlayWritesTheSameStreamsAloneAndTogether) {
  const auto dir = vnx::test::temp_dir();
  const fs::path sdv = dir / "in.sdv", mp4 = dir / "in.mp4";
  std::string out, err;
  ASSERT_EQ(run(varnex() + " pack --quiet " + q(vnx::test::fixture("h264_1080p.h264")) + " --audio " +
                    q(vnx::test::fixture("audio_8k.alaw")) + " " + q(sdv) + " 2>&1 && " + varnex() +
                    " record --quiet " + q(sdv) + " " + q(mp4) + " 2>&1",
                &out),
            0)
      << out;
  ASSERT_EQ(varnex_run("play --quiet --annexb " + q(dir / "alone.h264") + " " + q(mp4) + " -", &out, &err), 0) << err;
  ASSERT_EQ(varnex_run("play --quiet " + q(mp4) + " " + q(dir / "alone.sdv"), &out, &err), 0) << err;
  ASSERT_EQ(varnex_run("play --quiet --annexb " + q(dir / "both.h264") + " --audio " + q(dir / "both.alaw") + " " +
                           q(mp4) + " " + q(dir / "both.sdv"),
                       &out, &err),
            0)
      << err;
  const std::string annexb = slurp(dir / "alone.h264");
  ASSERT_GT(annexb.size(), 1u << 20);  // more than one run
  EXPECT_EQ(slurp(dir / "both.h264"), annexb);
  EXPECT_EQ(slurp(dir / "both.sdv"), slurp(dir / "alone.sdv"));

  // The private stream file's frames: their videos are the Annex B stream, their audio the
  // payloads of --audio.
  ps::Reader r;
  ASSERT_EQ(r.open((dir / "alone.sdv").string()), ps::Status::kOk);
  std::string videos, audio;
  ps::FrameView f;
  size_t frames = 0;
  while (r.next(&f) == ps::Status::kOk) {
    ++frames;
    videos.append(reinterpret_cast<const char*>(f.video.data()), f.video.size());
    for (size_t i = 0; i < f.header.u16AFrames; ++i) {
      const auto part = f.audio_part(i);
      ASSERT_GT(part.size(), ps::kAudioPrefixSize);
      audio.append(reinterpret_cast<const char*>(part.data()) + ps::kAudioPrefixSize,
                   part.size() - ps::kAudioPrefixSize);
    }
  }
  EXPECT_EQ(frames, r.head().FrameCount);
  EXPECT_EQ(videos, annexb);
  EXPECT_FALSE(audio.empty());
  EXPECT_EQ(audio, slurp(dir / "both.alaw"));
}

TEST(Commands, SuccessLeavesStderrEmptyWithoutATerminal) {
  // No progress bar, no line of the library (its log is off, and registrations made before any
  // file is named must not reach stderr either).
  const auto dir = vnx::test::temp_dir();
  const std::string sample = q(vnx::test::source_dir() / "samples" / "sample.sdv");
  const std::string mp4 = q(dir / "s.mp4");
  for (const std::string& args : {"record " + sample + " " + mp4, "play " + mp4 + " " + q(dir / "b.sdv"),
                                  "play --from 1s --frames 5 " + mp4 + " -",
                                  "convert " + sample + " " + q(dir / "c.mp4"), "info " + mp4, "md5 " + mp4}) {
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

namespace {

// The files every command is given in turn: made once per test, small.
struct BadInputs {
  fs::path dir, sdv, h264, mp4, cut_sdv, cut_mp4, fragmented, empty, folder, locked;
  BadInputs() : dir(vnx::test::temp_dir()) {
    sdv = dir / "in.sdv";
    fs::copy_file(vnx::test::source_dir() / "samples" / "sample.sdv", sdv);
    mp4 = dir / "in.mp4";
    h264 = dir / "in.h264";
    fragmented = dir / "frag.mp4";
    EXPECT_EQ(run(varnex() + " record --quiet " + q(sdv) + " " + q(mp4)), 0);
    EXPECT_EQ(run(varnex() + " play --quiet --annexb " + q(h264) + " " + q(mp4) + " -"), 0);
    EXPECT_EQ(run("ffmpeg -nostdin -v error -i " + q(mp4) + " -an -c copy -movflags frag_keyframe+empty_moov " +
                  q(fragmented)),
              0);
    cut_sdv = dir / "cut.sdv";
    cut_mp4 = dir / "cut.mp4";  // the movie box is at the end: cut off, a recording without it
    const std::string s = slurp(sdv), m = slurp(mp4);
    std::ofstream(cut_sdv, std::ios::binary) << s.substr(0, s.size() / 2);
    std::ofstream(cut_mp4, std::ios::binary) << m.substr(0, m.size() / 2);
    empty = dir / "empty.bin";
    std::ofstream(empty).close();
    folder = dir / "folder";
    fs::create_directory(folder);
    locked = dir / "locked.mp4";
    fs::copy_file(mp4, locked);
    fs::permissions(locked, fs::perms::none);
  }
};

// Root reads any file: without the capabilities that allow it, the permission bits count.
std::string as_user() { return ::geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : ""; }

bool one_json_object_with(const std::string& out, const std::vector<std::string>& keys) {
  std::string check =
      "python3 -c 'import json,sys; o=json.loads(sys.stdin.read()); sys.exit(0 if all(k in o for k in sys.argv[1:]) "
      "and all(isinstance(o[k], str) for k in sys.argv[1:]) else 1)'";
  for (const auto& k : keys) check += " " + k;
  const fs::path p = fs::temp_directory_path() / ("varnex-json-" + std::to_string(::getpid()));
  std::ofstream(p) << out;
  const int rc = run(check + " < " + q(p));
  fs::remove(p);
  return rc == 0;
}

}  // namespace

TEST(Commands, EveryCommandSaysWhyAnInputCannotBeUsed) {
  const BadInputs f;
  enum Input { kMissing, kFolder, kLocked, kEmpty, kCut, kWrongKind, kFragmented };
  struct Case {
    const char* command;
    Input input;
    int status;        // -1: 0 once the playback calls read it, else 1 with the message
    const char* says;  // on stderr; nullptr: nothing
  };
  std::vector<Case> cases;
  // the system's reasons, the same for every command
  const std::pair<Input, const char*> kSystemReasons[] = {
      {kMissing, "No such file or directory"}, {kFolder, "Is a directory"}, {kLocked, "Permission denied"}};
  for (const auto& [input, says] : kSystemReasons) {
    for (const auto& c : kCommands) cases.push_back({c.name, input, 1, says});
  }
  const Case kOwnReasons[] = {
      {"pack", kEmpty, 1, "the file is empty"},
      {"record", kEmpty, 1, "the file is empty"},
      {"convert", kEmpty, 1, "the file is empty"},
      {"play", kEmpty, 1, "the file is empty"},
      {"info", kEmpty, 1, "the file is empty"},
      {"md5", kEmpty, 0, nullptr},
      {"repair", kEmpty, 1, "the file is empty"},
      // cut off: where, and that the frames before it were kept
      {"record", kCut, 1, "the file ends inside a frame at byte"},
      {"convert", kCut, 1, "damaged or cut off after 50 frames"},
      {"play", kCut, 1, "an unfinished recording (no movie box"},
      {"info", kCut, 1, "'varnex repair "},
      {"md5", kCut, 0, nullptr},
      {"repair", kCut, 0, nullptr},
      // a file of another kind
      {"pack", kWrongKind, 1, "holds no picture of an Annex B elementary stream"},
      {"record", kWrongKind, 1, "not a private stream file"},
      {"convert", kWrongKind, 1, "not an SDV file"},
      {"play", kWrongKind, 1, "not an MP4 file"},
      {"info", kWrongKind, 1, "is not an MP4 file"},
      {"repair", kWrongKind, 1, "not a recording that can be repaired"},
      {"play", kFragmented, -1, "a fragmented MP4 file"},
      {"info", kFragmented, -1, "a fragmented MP4 file"},
  };
  cases.insert(cases.end(), std::begin(kOwnReasons), std::end(kOwnReasons));
  for (const auto& c : cases) {
    const std::string name = c.command;
    const bool wants_mp4 = name == "play" || name == "info" || name == "repair";
    fs::path in;
    switch (c.input) {
      case kMissing: in = f.dir / "missing"; break;
      case kFolder: in = f.folder; break;
      case kLocked: in = f.locked; break;
      case kEmpty: in = f.empty; break;
      case kCut: in = wants_mp4 || name == "md5" ? f.cut_mp4 : f.cut_sdv; break;
      case kWrongKind: in = name == "pack" || name == "record" || name == "convert" ? f.mp4 : f.sdv; break;
      case kFragmented: in = f.fragmented; break;
    }
    SCOPED_TRACE(name + " " + in.filename().string());
    const bool one_file = name == "info" || name == "md5";
    const std::string files = q(in) + (one_file ? "" : " " + q(f.dir / ("out-" + name)));
    for (const bool json : {false, true}) {
      std::string out, err;
      const int status =
          run(as_user() + varnex() + " " + name + (json ? " --json " : " ") + files + " 2>" + q(f.dir / "err"), &out);
      err = slurp(f.dir / "err");
      if (c.status == -1 && status == 0) continue;  // the playback calls read the file now
      EXPECT_EQ(status, c.status < 0 ? 1 : c.status) << err;
      if (c.says == nullptr) {
        EXPECT_EQ(err, "");
        continue;
      }
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
      // the tool's line (the filter library may have said its own before)
      EXPECT_TRUE(err.rfind("varnex " + name + ": ", 0) == 0 ||
                  err.find("\nvarnex " + name + ": ") != std::string::npos)
          << err;
      if (json) {
        EXPECT_TRUE(one_json_object_with(out, {"error", "file"})) << out;
      }
    }
  }
}

TEST(Commands, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
  const BadInputs f;
  const std::string link = (f.dir / "link").string(), hard = (f.dir / "hard").string();
  struct Case {
    std::string command;
    fs::path input;
    std::string extra;  // options before the files
  } cases[] = {
      {"pack", f.h264, ""},
      {"record", f.sdv, ""},
      {"convert", f.sdv, ""},
      {"play", f.mp4, ""},
      {"repair", f.cut_mp4, ""},
      {"play", f.mp4, "--annexb SAME"},
      {"play", f.mp4, "--audio SAME"},
  };
  for (const auto& c : cases) {
    const std::string before = slurp(c.input);
    fs::remove(link);
    fs::remove(hard);
    fs::create_symlink(c.input, link);
    fs::create_hard_link(c.input, hard);
    for (const std::string& same : {c.input.string(), link, hard}) {
      SCOPED_TRACE(c.command + " " + c.extra + " -> " + same);
      std::string args = c.command + " ";
      std::string output = same;
      if (!c.extra.empty()) {
        args += c.extra.substr(0, c.extra.find(' ')) + " " + q(same) + " ";
        output = (f.dir / "other.sdv").string();
      }
      std::string out, err;
      EXPECT_EQ(varnex_run(args + q(c.input) + " " + q(output), &out, &err), 2);
      EXPECT_NE(err.find("is the input"), std::string::npos) << err;
      EXPECT_EQ(slurp(c.input), before);
    }
    // Standard input as the input, redirected from that very file.
    if (c.extra.empty()) {
      std::string out, err;
      EXPECT_EQ(varnex_run(c.command + " - " + q(link) + " < " + q(c.input), &out, &err), 2) << c.command;
      EXPECT_EQ(slurp(c.input), before);
    }
  }
}

TEST(Commands, ProgressBarsOnATerminalEndAtAHundredPercent) {
  const auto dir = vnx::test::temp_dir();
  const std::string sample = q(vnx::test::source_dir() / "samples" / "sample.sdv");
  for (const std::string& args :
       {"record " + sample + " " + q(dir / "s.mp4"), "play " + q(dir / "s.mp4") + " " + q(dir / "b.sdv"),
        "convert " + sample + " " + q(dir / "c.mp4")}) {
    SCOPED_TRACE(args);
    std::string text;
    // script(1) gives the tool a terminal
    ASSERT_EQ(run("script -qec \"" + varnex() + " " + args + "\" /dev/null", &text), 0) << text;
    const size_t last = text.rfind('%');
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_EQ(text.substr(last - 3, 4), "100%") << text;
  }
}
