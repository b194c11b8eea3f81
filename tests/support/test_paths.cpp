/*
 * Finds the build and source folders from compile-time macros, gives tests scratch folders under
 * one root per process, and runs shell commands. The process id in the root's name keeps programs
 * running at once apart. temp_dir empties its folder on every call, while test_dir calls it only
 * when the running test has changed.
 */
#include "test_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vnx::test {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return fs::path(VARNEX_FIXTURE_DIR) / name; }
fs::path build_dir() { return VARNEX_BUILD_DIR; }
fs::path lib_dir() { return build_dir() / "lib"; }
fs::path bin_dir() { return build_dir() / "bin"; }
fs::path source_dir() { return VARNEX_SOURCE_DIR; }

namespace {

// The folder of every test folder of the process, removed at its exit.
fs::path process_root() {
  static const fs::path root = [] {
    std::atexit([] {
      std::error_code ec;
      // Builds the path again because root is already gone: this handler was registered before
      // root was complete, so exit destroys root first.
      fs::remove_all(fs::temp_directory_path() / ("varnex-test-" + std::to_string(::getpid())), ec);
    });
    return fs::temp_directory_path() / ("varnex-test-" + std::to_string(::getpid()));
  }();
  return root;
}

}  // namespace

fs::path temp_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string leaf = info ? std::string(info->test_suite_name()) + "." + info->name() : "varnex";
  // A parameterized name such as Suite/Case.Works/0 would otherwise nest folders; it becomes
  // Suite_Case.Works_0.
  for (auto& c : leaf) {
    if (c == '/') c = '_';
  }
  fs::path dir = process_root() / leaf;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

fs::path process_dir(const std::string& name) {
  fs::path dir = process_root() / name;
  fs::create_directories(dir);
  return dir;
}

const fs::path& test_dir() {
  static std::string test;
  static fs::path dir;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "";
  // The empty check covers a first call outside a test, where name and test are both empty.
  if (dir.empty() || name != test) {
    test = name;
    dir = temp_dir();
  }
  return dir;
}

int run(const std::string& cmd, std::string* out) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
    if (out) out->append(buf.data(), n);
  }
  int st = ::pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string shell_word(const std::string& text) {
  std::string w = "'";
  // it's becomes 'it'\''s': close the quotes, add an escaped quote, open them again.
  for (char c : text) w += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return w + "'";
}

std::string q(const fs::path& p) { return shell_word(p.string()); }

}  // namespace vnx::test
