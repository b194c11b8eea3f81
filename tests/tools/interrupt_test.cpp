// Ctrl-C in a terminal halfway through a recording and a conversion of a 5-minute 1080p input:
// the tool stops taking frames, finishes the file and says how many frames it holds, and
// FFmpeg reads exactly those frames to the end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "peers.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using vnx::test::q;
using vnx::test::run;

std::string varnex() { return (vnx::test::bin_dir() / "varnex").string(); }

// 5 minutes of 1080p at 25 fps: one second encoded once (a key frame each second), repeated,
// packed into a private stream file with 8 kHz A-law. Small (a still picture codes small).
const fs::path& long_input() {
  static const fs::path sdv = [] {
    // a folder of its own: the input serves every test of the process
    const fs::path dir = vnx::test::process_dir("interrupt");
    const fs::path one = dir / "one.h264", all = dir / "five_minutes.h264", audio = dir / "audio.alaw";
    EXPECT_EQ(run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 25 -c:v libx264 "
                  "-preset ultrafast -crf 40 -g 25 " +
                  q(one)),
              0);
    EXPECT_EQ(run("ffmpeg -nostdin -v error -f lavfi -i sine=sample_rate=8000:duration=300 -c:a pcm_alaw -f alaw " +
                  q(audio)),
              0);
    {
      std::ifstream in(one, std::ios::binary);
      const std::string second((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::ofstream out(all, std::ios::binary);
      for (int i = 0; i < 300; ++i) out << second;
    }
    const fs::path p = dir / "five_minutes.sdv";
    EXPECT_EQ(run(varnex() + " pack --quiet --audio " + q(audio) + " " + q(all) + " " + q(p)), 0);
    return p;
  }();
  return sdv;
}

struct Session {
  int status = -1;
  std::string screen;  // all the terminal showed
};

// Runs `command` on a terminal of its own, slowed down in its reads of the input, and types
// Ctrl-C once the progress bar passes `percent`; with `then_term` a SIGTERM follows at once,
// before the program has finished its file.
Session interrupt_at(const std::string& command, int percent, bool then_term) {
  Session s;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::setenv("LD_PRELOAD", (vnx::test::lib_dir() / "libtool_throttle_shim.so").c_str(), 1);
    // Under AddressSanitizer the shim comes before its runtime; that is no fault here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", ((asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0").c_str(),
             1);
    ::setenv("VARNEX_THROTTLE_SUFFIX", ".sdv", 1);
    ::setenv("VARNEX_THROTTLE_BYTES_PER_S", "30000000", 1);
    ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return s;
  const std::regex bar("(\\d+)%");
  bool typed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // the other side closed: the program ended
      s.screen.append(buf, static_cast<size_t>(n));
    }
    if (!typed) {
      const std::string tail = s.screen.substr(s.screen.size() > 200 ? s.screen.size() - 200 : 0);
      int shown = -1;
      for (auto it = std::sregex_iterator(tail.begin(), tail.end(), bar); it != std::sregex_iterator(); ++it)
        shown = std::stoi((*it)[1]);
      if (shown >= percent) {
        const ssize_t w = ::write(master, "\x03", 1);
        (void)w;
        if (then_term) ::kill(pid, SIGTERM);
        typed = true;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::close(master);
  s.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return s;
}

std::string ffprobe(const fs::path& p, const std::string& what) {
  const std::string out = vnx::test::ffprobe_csv(p, "-select_streams v " + what);
  return out.substr(0, out.find_first_of("\r\n,"));
}

}  // namespace

TEST(Interrupt, CtrlCHalfwayFinishesTheFileWithTheFramesItSays) {
  const fs::path sdv = long_input();
  ASSERT_EQ(ffprobe(sdv.parent_path() / "five_minutes.h264", "-count_packets -show_entries stream=nb_read_packets"),
            "7500");
  struct Case {
    std::string command;
    bool from_stdin;  // the input redirected from the file, as '-'
  };
  for (const Case& c : {Case{"record", false}, Case{"convert", false}, Case{"convert", true}}) {
    const std::string command = c.command;
    SCOPED_TRACE(command + (c.from_stdin ? " -" : ""));
    const fs::path out = vnx::test::test_dir() / (command + (c.from_stdin ? "-stdin" : "") + ".mp4");
    const std::string files = c.from_stdin ? "- " + q(out) + " < " + q(sdv) : q(sdv) + " " + q(out);
    const Session s = interrupt_at(varnex() + " " + command + " " + files, 50, false);
    EXPECT_EQ(s.status, 1) << s.screen;
    std::smatch m;
    const std::regex said("interrupted after (\\d+) frames: (\\S+) is complete up to there");
    ASSERT_TRUE(std::regex_search(s.screen, m, said)) << s.screen;
    EXPECT_EQ(m[2].str(), out.string());
    const long frames = std::stol(m[1].str());
    EXPECT_GT(frames, 7500 / 3) << "interrupted halfway";
    EXPECT_LT(frames, 7500) << "interrupted halfway";
    // FFmpeg sees those frames, reads every packet without an error, and decodes the last second.
    EXPECT_EQ(ffprobe(out, "-count_packets -show_entries stream=nb_read_packets"), std::to_string(frames));
    std::string errors;
    EXPECT_EQ(run("ffmpeg -nostdin -v error -i " + q(out) + " -map 0:v -c copy -f null - 2>&1", &errors), 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(run("ffmpeg -nostdin -v error -sseof -1 -i " + q(out) + " -map 0:v -f null - 2>&1", &errors), 0);
    EXPECT_EQ(errors, "");
    const double seconds = std::stod(ffprobe(out, "-show_entries stream=duration"));
    EXPECT_NEAR(seconds, frames / 25.0, 0.1);
  }
}

TEST(Interrupt, ASecondCtrlCEndsAtOnceAndSaysHowToRepair) {
  const fs::path sdv = long_input();
  const fs::path out = vnx::test::test_dir() / "cut.mp4";
  const Session s = interrupt_at(varnex() + " record " + q(sdv) + " " + q(out), 20, true);
  // whichever of the two signals came second ended it
  EXPECT_TRUE(s.status == 128 + SIGINT || s.status == 128 + SIGTERM) << s.status << "\n" << s.screen;
  EXPECT_NE(s.screen.find("'varnex repair " + out.string() + " REPAIRED.mp4' rebuilds it"), std::string::npos)
      << s.screen;
}
