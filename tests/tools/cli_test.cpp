// The varnex tool's conventions: help, version, exit codes and plain error words.
#include <gtest/gtest.h>

#include "test_paths.h"

namespace {

std::string varnex() { return (vnx::test::bin_dir() / "varnex").string(); }

}  // namespace

// Usage errors end with 2 and files that cannot be read with 1. The file named by missing is never
// created, so the rows that use it get past the argument checks and fail at the read.
TEST(Cli, ExitCodesAndMessages) {
  const auto dir = vnx::test::temp_dir();
  const std::string missing = (dir / "missing.h264").string();
  const std::string out = (dir / "out").string();
  struct Case {
    std::string args;
    int status;
    const char* says;  // part of the output (stdout and stderr)
  } cases[] = {
      {"--version", 0, "varnex 1."},
      {"--help", 0, "pack"},
      {"pack --help", 0, "--audio-format"},
      {"record --help", 0, "--finish-every"},
      {"", 2, "no command"},
      {"frobnicate a b", 2, "unknown command"},
      {"pack", 2, "missing INPUT or OUTPUT"},
      {"pack a b c", 2, "too many arguments"},
      {"pack --bogus a b", 2, "unknown option --bogus"},
      {"pack --fps", 2, "needs a value"},
      {"pack --fps 0 a b", 2, "--fps wants a number"},
      {"pack --width -3 a b", 2, "--width wants a whole number"},
      {"pack --audio-format flac --audio x.flac a b", 2, "--audio-format wants"},
      {"pack --audio x.ogg a b", 2, "cannot tell the audio kind"},
      {"pack --codec vp9 a b", 2, "--codec wants"},
      {"pack " + missing + " " + out, 1, "cannot read"},
      {"record " + missing + " " + out, 1, "cannot read"},
      {"record --hvc1=yes a b", 2, "takes no value"},
      {"record --key k --key-file f a b", 2, "not both"},
      {"pack --key-file " + missing + " a b", 1, "cannot read the key file"},
      {"pack --log", 2, "--log needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string text;
    // Both streams go into text, so a row matches wherever its words are printed, help on stdout
    // or an error on stderr.
    EXPECT_EQ(vnx::test::run(varnex() + " " + c.args + " 2>&1", &text), c.status);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

TEST(Cli, ErrorsGoToStderrAndSuccessIsQuietWithoutATerminal) {
  const auto dir = vnx::test::temp_dir();
  std::string text;
  // With stderr thrown away text holds stdout alone, so an empty text shows that the reason for
  // the failure did not go there.
  EXPECT_EQ(vnx::test::run(varnex() + " pack " + (dir / "none").string() + " " + (dir / "o").string() + " 2>/dev/null",
                           &text),
            1);
  EXPECT_EQ(text, "");
  // A stream that is not Annex B is refused with plain words.
  {
    // Eleven bytes with no start code: the input exists this time, so the failure has to come from
    // its content.
    FILE* f = std::fopen((dir / "junk.h264").c_str(), "wb");
    std::fputs("not a video", f);
    std::fclose(f);
  }
  EXPECT_EQ(
      vnx::test::run(varnex() + " pack " + (dir / "junk.h264").string() + " " + (dir / "o").string() + " 2>&1", &text),
      1);
  EXPECT_NE(text.find("not an H.264 or H.265"), std::string::npos) << text;
}

// The loader must never look in the working directory: libraries named like
// the tool's own there (here broken ones) are not loaded.
TEST(Cli, IgnoresLibrariesInTheWorkingDirectory) {
  const auto dir = vnx::test::temp_dir();
  // Shared libraries that C++ programs commonly link. Each file here is plain text, so loading one
  // would stop the tool before it printed its version.
  for (const char* name : {"libcrypto.so.3", "libstdc++.so.6", "libgcc_s.so.1", "libm.so.6", "libc.so.6"}) {
    FILE* f = std::fopen((dir / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a library", f);
    std::fclose(f);
  }
  std::string text;
  // The cd acts only in the shell that run starts, and if it fails the tool is not run and the
  // status is not 0. Status 0 with the version text shows that the tool started on other
  // libraries.
  EXPECT_EQ(vnx::test::run("cd " + dir.string() + " && " + varnex() + " --version 2>&1", &text), 0) << text;
  EXPECT_NE(text.find("varnex 1."), std::string::npos) << text;
}
