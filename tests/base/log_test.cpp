// The log as a child process sees it: record layout, level thresholds, the
// libTrelm settings, a missing libTrelm.so, and threads whose first records
// overlap the library's load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "log_capture.h"
#include "files.h"
#include "test_paths.h"

namespace fs = std::filesystem;
using vnx::test::LogRecord;

namespace {

fs::path probe() { return vnx::test::bin_dir() / "varnex_log_probe"; }

struct ProbeRun {
  int status;
  std::string out;  // standard output and error
  std::string log;  // the log file
  int line = 0;     // source line of the probe's error record
};

ProbeRun run_probe(const std::string& level, const std::string& mode = "") {
  fs::path dir = vnx::test::temp_dir();
  fs::path log = dir / "trelm.log";
  ProbeRun r;
  r.status = vnx::test::run("TRELM_LOG_LEVEL=" + level + " TRELM_LOG_FILE='" + log.string() + "' '" + probe().string() +
                                "' " + mode + " 2>&1",
                            &r.out);
  r.log = vnx::test::read_text(log);
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex("line (\\d+)"))) r.line = std::stoi(m[1]);
  return r;
}

}  // namespace

TEST(Log, ErrorRecordLayoutAndThresholds) {
  const std::string long_text(4095, 'x');
  struct Case {
    std::string level;
    bool location;  // the message level (200) is on
    bool debug;     // the debug level (300) is on
  };
  for (const Case& c : {Case{"0", false, false}, Case{"199", false, false}, Case{"200", true, false},
                        Case{"299", true, false}, Case{"300", true, true}, Case{"-300", false, false}}) {
    SCOPED_TRACE("TRELM_LOG_LEVEL=" + c.level);
    ProbeRun r = run_probe(c.level);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("load 0"), std::string::npos) << r.out;
    ASSERT_GT(r.line, 0);
    std::vector<LogRecord> recs = vnx::test::parse_log(r.log);
    std::string location = "file: ..\\..\\src\\zq_mp4, func:probe_open, line: " + std::to_string(r.line) + " ";
    std::vector<LogRecord> want;
    want.push_back({'E', (c.location ? location : "") + " open C:\\rec\\100%s%n%d.mp4 failed!"});
    if (c.location) want.push_back({'M', "message 7 of 50%d"});
    if (c.debug) want.push_back({'D', "debug 50%s"});
    std::string loc2 = c.location ? "file: ..\\..\\src\\zq_mp4, func:main, line: " : "";
    ASSERT_EQ(recs.size(), want.size() + 1) << r.log;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(recs[i].kind, want[i].kind) << i;
      EXPECT_EQ(recs[i].text, want[i].text) << i;
    }
    // a text is cut at 4095 characters
    const LogRecord& cut = recs.back();
    EXPECT_EQ(cut.kind, 'E');
    EXPECT_EQ(cut.message(), long_text);
    EXPECT_EQ(cut.text.rfind(loc2, 0), 0u);
    // every record is one line ending in a newline
    EXPECT_EQ(r.log.back(), '\n');
  }
}

TEST(Log, RecordsFromThreadsNeverInterleave) {
  ProbeRun r = run_probe("200", "threads");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<LogRecord> recs = vnx::test::parse_log(r.log);
  ASSERT_EQ(recs.size(), 6u * 200u);
  std::regex shape("file: \\.\\.\\\\\\.\\.\\\\src\\\\zq_mp4, func:probe_thread, line: \\d+ thread (\\d) record (\\d+)");
  std::map<int, int> next;
  for (const auto& rec : recs) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(rec.text, m, shape)) << rec.text;
    int id = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[id]++);
  }
}

TEST(Log, LogFileSettings) {
  // "off" discards; "-" writes to standard error
  fs::path dir = vnx::test::temp_dir();
  std::string out;
  ASSERT_EQ(vnx::test::run("TRELM_LOG_LEVEL=300 TRELM_LOG_FILE=off '" + probe().string() + "' 2>&1", &out), 0);
  EXPECT_EQ(out.find("failed!"), std::string::npos) << out;
  out.clear();
  ASSERT_EQ(vnx::test::run("TRELM_LOG_LEVEL=300 TRELM_LOG_FILE=- '" + probe().string() + "' 2>&1 >/dev/null", &out), 0);
  std::vector<LogRecord> recs = vnx::test::parse_log(out);
  ASSERT_EQ(recs.size(), 4u) << out;
  EXPECT_EQ(recs[0].message(), " open C:\\rec\\100%s%n%d.mp4 failed!");
}

TEST(Log, MissingTrelmLibraryIsNamedOnceAndEachMissingEntryOnce) {
  // A copy of the program in a folder without the run-time libraries: its
  // RUNPATH ($ORIGIN/../lib) leads nowhere, and loaders never unload, so this
  // runs in a child process.
  fs::path dir = vnx::test::temp_dir() / "alone";
  fs::create_directories(dir);
  fs::copy_file(probe(), dir / "probe");
  std::string out;
  int st = vnx::test::run("env -u LD_LIBRARY_PATH TRELM_LOG_LEVEL=300 '" + (dir / "probe").string() + "' 2>&1", &out);
  ASSERT_EQ(st, 0) << out;
  EXPECT_NE(out.find("load -1"), std::string::npos) << out;
  // one line names the library and where it was looked for; then each entry
  // the log calls is reported the first time only, and nothing else is written
  std::istringstream lines(out);
  std::string line;
  std::map<std::string, int> seen;
  int named = 0;
  std::regex missing("(\\d+),(CLS_TrelmApi::inner_[A-Za-z_]+)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (line.rfind("load ", 0) == 0 || line.rfind("line ", 0) == 0) continue;
    if (line.rfind("cannot load libTrelm.so, looked in ", 0) == 0) {
      ++named;
      EXPECT_NE(line.find(fs::canonical(dir).string()), std::string::npos) << line;
      EXPECT_NE(line.find("No such file"), std::string::npos) << line;
      continue;
    }
    ASSERT_TRUE(std::regex_match(line, m, missing)) << line;
    ++seen[m[2]];
  }
  EXPECT_EQ(named, 1) << out;
  EXPECT_EQ(seen["CLS_TrelmApi::inner_sdk_log_buf_lock"], 1);
  EXPECT_EQ(seen["CLS_TrelmApi::inner_sdk_log_buf_date"], 1);
  EXPECT_EQ(seen["CLS_TrelmApi::inner_sdk_err_buf_msg_unlock"], 1);
  EXPECT_EQ(seen["CLS_TrelmApi::inner_sdk_log_get_level"], 1);
  EXPECT_EQ(seen.count("CLS_TrelmApi::inner_sdk_log_msg"), 0u);
  EXPECT_EQ(seen.count("CLS_TrelmApi::inner_sdk_log_buf_msg"), 0u);
}

// Exactly $ORIGIN: an empty entry would search the current folder.
TEST(Log, LibraryFindsItsRunTimeLibrariesBesideItself) {
  std::string out;
  ASSERT_EQ(vnx::test::run("readelf -d '" + (vnx::test::lib_dir() / "libvarnex.so").string() + "'", &out), 0);
  EXPECT_TRUE(std::regex_search(out, std::regex("R(UN)?PATH[^\\n]*\\[\\$ORIGIN\\]\\n"))) << out;
}

TEST(Log, CopyOfTheLibraryWithoutPluginsDoesNotCrash) {
  // libvarnex alone in a folder: its entry points run, and fail, without libTrelm;
  // every line they write is then a missing-entry line
  fs::path dir = vnx::test::temp_dir() / "alone";
  fs::create_directories(dir);
  fs::copy_file(fs::canonical(vnx::test::lib_dir() / "libvarnex.so"), dir / "libvarnex.so");
  std::string out;
  int st = vnx::test::run("env -u LD_LIBRARY_PATH '" + (vnx::test::bin_dir() / "varnex_load_probe").string() + "' '" +
                              (dir / "libvarnex.so").string() + "' 2>&1",
                          &out);
  ASSERT_EQ(st, 0) << out;
  EXPECT_NE(out.find("results (nil) (nil) -1"), std::string::npos) << out;
  EXPECT_NE(out.find("trelm absent"), std::string::npos) << out;
  std::istringstream lines(out);
  std::string line;
  int missing = 0;
  int named = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("results ", 0) == 0 || line.rfind("trelm ", 0) == 0) continue;
    if (line.rfind("cannot load libTrelm.so, looked in " + fs::canonical(dir).string(), 0) == 0) {
      ++named;
      continue;
    }
    EXPECT_TRUE(std::regex_match(line, std::regex("\\d+,CLS_TrelmApi::inner_[A-Za-z_]+"))) << line;
    ++missing;
  }
  EXPECT_GT(missing, 0) << out;  // the failed calls did try to log
  EXPECT_EQ(named, 1) << out;
}

TEST(Log, CopyOfTheLibraryLoadsTheTrelmBesideIt) {
  fs::path dir = vnx::test::temp_dir() / "pair";
  fs::create_directories(dir);
  fs::copy_file(fs::canonical(vnx::test::lib_dir() / "libvarnex.so"), dir / "libvarnex.so");
  fs::copy_file(vnx::test::lib_dir() / "libTrelm.so", dir / "libTrelm.so");
  fs::path log = dir / "trelm.log";
  std::string out;
  int st = vnx::test::run("env -u LD_LIBRARY_PATH TRELM_LOG_FILE='" + log.string() + "' '" +
                              (vnx::test::bin_dir() / "varnex_load_probe").string() + "' '" +
                              (dir / "libvarnex.so").string() + "' 2>&1",
                          &out);
  ASSERT_EQ(st, 0) << out;
  EXPECT_NE(out.find("trelm loaded"), std::string::npos) << out;
  EXPECT_EQ(out.find("CLS_TrelmApi::"), std::string::npos) << out;
  std::vector<LogRecord> recs = vnx::test::parse_log(vnx::test::read_text(log));
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].kind, 'E');
}
