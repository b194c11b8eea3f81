// Where a test finds the build, the FFmpeg clips and a folder of its own.
#pragma once

#include <filesystem>
#include <string>

namespace vnx::test {

std::filesystem::path fixture(const std::string& name);  // a clip of make_fixtures
std::filesystem::path build_dir();
std::filesystem::path lib_dir();  // libvarnex.so and the run-time libraries
std::filesystem::path bin_dir();  // the varnex tool
std::filesystem::path source_dir();
// A fresh empty folder for the running test, removed at exit of the process.
std::filesystem::path temp_dir();
// A folder for what the tests of the process share (made by the first call, kept for the
// later ones), removed at exit of the process with the tests' folders.
std::filesystem::path process_dir(const std::string& name);
// The running test's folder: made afresh by the test's first call, the same
// folder for its later calls.
const std::filesystem::path& test_dir();
// Runs a shell command; returns its exit status, its standard output in *out.
int run(const std::string& cmd, std::string* out = nullptr);
// The text as one single-quoted shell word, quotes inside it included.
std::string shell_word(const std::string& text);
// A path as one word of a command for run().
std::string q(const std::filesystem::path& p);

}  // namespace vnx::test
