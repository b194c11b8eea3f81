// Headless Chromium (Debian's chromium, driven through npm's playwright-core)
// plays each of our recordings as it plays the same streams muxed by FFmpeg:
// the same duration, picture size and count of decoded pictures, the same
// audio bytes, the tone heard changing at the same media times from the
// start and after a seek to the middle (in step with the start), and the same
// picture first shown after that seek. One browser plays every file at once;
// so this binary is one test of its own main, exit 77 when Chromium or the
// module is not at hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "recordings.h"
#include "test_paths.h"

namespace vnx::test {
namespace {

namespace fs = std::filesystem;

constexpr double kSeekTo = 2.9;         // into a picture's span, in a second with the tone on
constexpr double kHeardWithin = 0.025;  // the same change heard twice

fs::path modules_dir() { return build_dir() / "chromium" / "node_modules"; }

std::string chromium_path() {
  std::string out;
  run("command -v chromium || command -v chromium-browser", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Why Chromium cannot judge here; empty when it can.
std::string unavailable() {
  if (chromium_path().empty()) return "chromium is not installed (scripts/install-deps.sh)";
  if (run("command -v node >/dev/null") != 0) return "node is not installed (scripts/install-deps.sh)";
  if (!fs::exists(modules_dir() / "playwright-core")) {
    const std::string why = read_text(modules_dir().parent_path() / "NPM-UNAVAILABLE");
    return why.empty() ? "playwright-core is not in " + modules_dir().string() : why;
  }
  return {};
}

// One line of chromium_judge.js: name=value fields.
struct Seen {
  std::map<std::string, std::string> fields;
  std::string text(const std::string& k) const {
    auto it = fields.find(k);
    return it == fields.end() ? std::string() : it->second;
  }
  double number(const std::string& k) const {
    const std::string t = text(k);
    return t.empty() ? NAN : std::atof(t.c_str());
  }
  std::vector<double> times(const std::string& k) const {
    std::vector<double> v;
    std::istringstream in(text(k));
    for (std::string t; std::getline(in, t, ',');) v.push_back(std::atof(t.c_str()));
    return v;
  }
};

struct Judged {
  std::string failure;
  std::map<std::string, Recording> recordings;  // by case name
  std::map<std::string, Seen> seen;             // by file name
};

// Plays the files (in dir) in one browser; what it saw goes into r->seen.
void play(const fs::path& dir, const std::vector<std::string>& files, Judged* r) {
  std::string cmd = "cd " + q(dir) + " && node " + q(source_dir() / "tests/peers/chromium_judge.js") + " " +
                    q(modules_dir()) + " " + q(chromium_path()) + " " + std::to_string(kSeekTo);
  for (const std::string& f : files) cmd += " " + q(f);
  std::string out;
  if (run(cmd + " 2>" + q(dir / "chromium.log"), &out) != 0) {
    r->failure += "Chromium did not play the files: " + read_text(dir / "chromium.log");
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    Seen s;
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      const size_t eq = w.find('=');
      if (eq != std::string::npos) s.fields[w.substr(0, eq)] = w.substr(eq + 1);
    }
    r->seen[s.text("file")] = s;
  }
}

// Where the changes heard in `ours` are not those heard in `theirs`, within kHeardWithin.
std::string apart(const std::vector<double>& ours, const std::vector<double>& theirs, const std::string& what) {
  std::string why;
  if (ours.size() != theirs.size()) {
    return what + ": " + std::to_string(ours.size()) + " changes against " + std::to_string(theirs.size()) + "\n";
  }
  for (size_t i = 0; i < ours.size(); ++i) {
    if (!(std::fabs(ours[i] - theirs[i]) <= kHeardWithin)) {
      why += what + ", change " + std::to_string(i) + ": " + std::to_string(ours[i]) + " s against " +
             std::to_string(theirs[i]) + " s\n";
    }
  }
  return why;
}

// How the tone is heard in our file unlike in the twin, from the start, after
// the seek, and after the seek against from the start; empty when alike.
std::string heard_apart(const Seen& ours, const Seen& twin) {
  if (twin.text("load") != "ok") return {};
  const std::vector<double> heard = ours.times("heard"), after = ours.times("heard_after_seek");
  std::vector<double> start_after;
  for (double t : heard) {
    if (t > kSeekTo + 0.25) start_after.push_back(t);
  }
  return apart(heard, twin.times("heard"), "played from the start") +
         apart(after, twin.times("heard_after_seek"), "played from the seek") +
         apart(after, start_after, "from the seek against from the start");
}

// Every case made, then played in one run of the browser.
const Judged& judged() {
  static const Judged j = [] {
    Judged r;
    const fs::path dir = temp_dir();
    std::vector<std::string> files;
    for (const RecordingCase& c : kRecordingCases) {
      Recording rec = make_recording(c, dir);
      if (!rec.failure.empty()) {
        r.failure += rec.failure + "\n";
        continue;
      }
      for (const fs::path& p : {rec.ours, rec.twin}) {
        if (std::find(files.begin(), files.end(), p.filename().string()) == files.end()) {
          files.push_back(p.filename().string());
        }
      }
      r.recordings[c.name] = rec;
    }
    play(dir, files, &r);
    // A change heard apart may be the load of the moment (the browser plays in
    // real time): those cases are played once more, on their own.
    std::vector<std::string> again;
    for (const auto& [name, rec] : r.recordings) {
      if (heard_apart(r.seen[rec.ours.filename().string()], r.seen[rec.twin.filename().string()]).empty()) continue;
      std::printf("%s: heard apart, played again\n", name.c_str());
      again.push_back(rec.ours.filename().string());
      again.push_back(rec.twin.filename().string());
    }
    if (!again.empty()) play(dir, again, &r);
    return r;
  }();
  return j;
}

class Chromium : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(Chromium, PlaysOurRecordingAsFfmpegsMuxOfTheSameStreams) {
  const RecordingCase& c = GetParam();
  const Judged& j = judged();
  ASSERT_TRUE(j.failure.empty()) << j.failure;
  const Recording& rec = j.recordings.at(c.name);
  const Seen& ours = j.seen.at(rec.ours.filename().string());
  const Seen& twin = j.seen.at(rec.twin.filename().string());
  // Chromium plays H.265 only with a hardware decoder: then it refuses both.
  ASSERT_EQ(ours.text("load"), twin.text("load"));
  if (twin.text("load") != "ok") {
    EXPECT_EQ(std::string(c.video), "h265") << "Chromium refuses FFmpeg's mux: " << twin.text("load");
    return;
  }
  EXPECT_EQ(ours.number("width"), twin.number("width"));
  EXPECT_EQ(ours.number("height"), twin.number("height"));
  EXPECT_NEAR(ours.number("duration"), twin.number("duration"), 0.01);
  EXPECT_EQ(ours.number("frames"), twin.number("frames"));
  EXPECT_GT(ours.number("audio_bytes"), 0);
  EXPECT_EQ(ours.number("audio_bytes"), twin.number("audio_bytes"));

  EXPECT_GE(ours.times("heard").size(), 4u) << "the tone changes every second";
  EXPECT_EQ(heard_apart(ours, twin), "");
  EXPECT_NEAR(ours.number("seek_to"), kSeekTo, 0.001);
  EXPECT_EQ(ours.text("seek_picture"), twin.text("seek_picture"));
}

INSTANTIATE_TEST_SUITE_P(Recorded, Chromium, ::testing::ValuesIn(kRecordingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vnx::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const std::string why = vnx::test::unavailable(); !why.empty()) {
    std::printf("nothing checked: %s\n", why.c_str());
    return 77;
  }
  return RUN_ALL_TESTS();
}
