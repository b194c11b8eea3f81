// Captures what the library logs, through the real libTrelm: its settings
// (TRELM_LOG_FILE, TRELM_LOG_LEVEL) point it at a file of this process. libTrelm
// reads them once, at its first log call, so install before that: put
// VNX_TEST_CAPTURE_LOG(level) at file scope in one source of the test program.
//
// libvarnex loads libTrelm when it completes a file name or opens a recording;
// a test of internals that logs before that calls LoadOSSDK() first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vnx::test {

struct LogRecord {
  char kind;         // 'E' error record, 'M' message line, 'D' debug line
  std::string text;  // what was logged, without the record's final newline
  // The text without the location "file: ..., func:..., line: N " in front.
  std::string message() const;
};

class LogCapture {
 public:
  // Sets the environment once per process; later calls return the same capture.
  static LogCapture& install(int level);
  static LogCapture& instance();  // after install

  const std::filesystem::path& path() const { return path_; }
  int level() const { return level_; }
  // Forgets everything logged so far.
  void clear();
  // Records since the last clear, in order.
  std::vector<LogRecord> records() const;
  // Texts of the records of one kind (error records without their location).
  std::vector<std::string> errors() const;
  std::vector<std::string> messages() const;
  std::vector<std::string> debugs() const;
  // Whole text since the last clear.
  std::string raw() const;

 private:
  LogCapture(std::filesystem::path path, int level) : path_(std::move(path)), level_(level) {}
  std::filesystem::path path_;
  int level_;
  std::uintmax_t start_ = 0;
};

// Parses libTrelm's lines ("<kind> <date> <text>") into records.
std::vector<LogRecord> parse_log(std::string_view text);

}  // namespace vnx::test

#define VNX_TEST_CAPTURE_LOG(level) \
  [[maybe_unused]] static ::vnx::test::LogCapture& vnx_test_log_capture_ = ::vnx::test::LogCapture::install(level)
