// Threads whose first error records overlap the loading of libTrelm: every
// record is whole (its "E <date>" prefix, its location line) and the load
// happens once. Under ThreadSanitizer the child reports any race on the
// record buffer and fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "files.h"
#include "log_capture.h"
#include "test_paths.h"

namespace fs = std::filesystem;

TEST(LogThreads, FirstRecordsOfThreadsOverlappingTheLoadAreWhole) {
  const fs::path probe = vnx::test::bin_dir() / "varnex_log_probe";
  const std::regex shape(
      "file: \\.\\.\\\\\\.\\.\\\\src\\\\zq_mp4, func:probe_thread, line: \\d+ thread (\\d) record (\\d+)");
  // a fresh process each time: only a process's first records race the load
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const fs::path log = vnx::test::temp_dir() / ("trelm" + std::to_string(run) + ".log");
    std::string out;
    ASSERT_EQ(vnx::test::run(
                  "TRELM_LOG_LEVEL=200 TRELM_LOG_FILE='" + log.string() + "' '" + probe.string() + "' first-calls 2>&1",
                  &out),
              0)
        << out;
    EXPECT_EQ(out, "");
    const std::vector<vnx::test::LogRecord> recs = vnx::test::parse_log(vnx::test::read_text(log));
    ASSERT_EQ(recs.size(), 8u * 200u);
    std::map<int, int> next;
    for (const auto& rec : recs) {
      std::smatch m;
      EXPECT_EQ(rec.kind, 'E');
      ASSERT_TRUE(std::regex_match(rec.text, m, shape)) << rec.text;
      const int id = std::stoi(m[1]);
      EXPECT_EQ(std::stoi(m[2]), next[id]++);
    }
  }
}
