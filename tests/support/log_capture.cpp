/*
 * Points the logging library at a file private to this process through environment variables, then
 * reads that file back and parses it into records. Installing creates the single capture object
 * and must come before any use of it. Each query reads the file again from a remembered offset,
 * and clearing only moves that offset forward.
 */
#include "log_capture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vnx::test {

namespace fs = std::filesystem;

namespace {

// Set once by install and never freed, so references handed out stay valid until the process ends,
// the exit handler included.
LogCapture* g_capture = nullptr;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "K YYYY-MM-DD HH:MM:SS.mmm " at the start of a line: 26 characters.
constexpr size_t kPrefix = 26;
bool starts_record(std::string_view line) {
  if (line.size() < kPrefix) return false;
  if (line[0] != 'E' && line[0] != 'M' && line[0] != 'D') return false;
  static constexpr std::string_view shape = "K dddd-dd-dd dd:dd:dd.ddd ";
  for (size_t i = 1; i < kPrefix; ++i) {
    // In the shape, 'd' stands for any digit and other characters must match as they are. The kind
    // letter at index 0 was checked above.
    if (shape[i] == 'd' ? !is_digit(line[i]) : line[i] != shape[i]) return false;
  }
  return true;
}

std::vector<std::string> texts_of(const std::vector<LogRecord>& recs, char kind) {
  std::vector<std::string> out;
  for (const auto& r : recs) {
    // Only error records carry a location to strip; other kinds keep their text as logged.
    if (r.kind == kind) out.push_back(kind == 'E' ? r.message() : r.text);
  }
  return out;
}

}  // namespace

// Text without both location marks is returned whole. "file: a.c, func:f, line: 12 bad" becomes
// "bad": the number and one space after it are skipped.
std::string LogRecord::message() const {
  static constexpr std::string_view head = "file: ";
  static constexpr std::string_view tail = ", line: ";
  if (text.compare(0, head.size(), head) != 0) return text;
  size_t p = text.find(tail);
  if (p == std::string::npos) return text;
  p += tail.size();
  while (p < text.size() && (is_digit(text[p]) || text[p] == '-')) ++p;
  if (p < text.size() && text[p] == ' ') ++p;
  return text.substr(p);
}

std::vector<LogRecord> parse_log(std::string_view text) {
  std::vector<LogRecord> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (starts_record(line)) {
      out.push_back(LogRecord{line[0], std::string(line.substr(kPrefix))});
    } else if (!out.empty()) {
      out.back().text += '\n';
      out.back().text += line;
    }
  }
  return out;
}

LogCapture& LogCapture::install(int level) {
  // The first call decides: a different level given later has no effect.
  if (g_capture != nullptr) return *g_capture;
  fs::path path = fs::temp_directory_path() / ("varnex-log-" + std::to_string(::getpid()) + ".txt");
  std::error_code ec;
  // An earlier process with the same id may have left a file behind, whose records would otherwise
  // show up here.
  fs::remove(path, ec);
  ::setenv("TRELM_LOG_FILE", path.c_str(), 1);
  ::setenv("TRELM_LOG_LEVEL", std::to_string(level).c_str(), 1);
  g_capture = new LogCapture(path, level);
  std::atexit([] {
    std::error_code e;
    fs::remove(g_capture->path(), e);
  });
  return *g_capture;
}

LogCapture& LogCapture::instance() {
  if (g_capture == nullptr) throw std::logic_error("LogCapture::install was not called");
  return *g_capture;
}

void LogCapture::clear() {
  std::error_code ec;
  // The file is not truncated; the next read starts at its present end. If the size cannot be
  // read, reading starts at 0.
  auto size = fs::file_size(path_, ec);
  start_ = ec ? 0 : size;
}

std::string LogCapture::raw() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(start_));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<LogRecord> LogCapture::records() const { return parse_log(raw()); }
std::vector<std::string> LogCapture::errors() const { return texts_of(records(), 'E'); }
std::vector<std::string> LogCapture::messages() const { return texts_of(records(), 'M'); }
std::vector<std::string> LogCapture::debugs() const { return texts_of(records(), 'D'); }

}  // namespace vnx::test
