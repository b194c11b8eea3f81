// varnex md5 against md5sum: text, raw and JSON output, through the C runtime
// and through file operations the tool registers; a missing file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_paths.h"

namespace {

using vnx::test::run;

std::string tool() { return (vnx::test::bin_dir() / "varnex").string(); }

TEST(ToolMd5, MatchesMd5sumInEveryForm) {
  const std::string dir = vnx::test::temp_dir().string();
  // A clip and an empty file.
  for (const std::string& p : {vnx::test::fixture("mp4_h264_bframes_aac.mp4").string(), dir + "/empty"}) {
    if (p == dir + "/empty") std::fclose(std::fopen(p.c_str(), "wb"));
    SCOPED_TRACE(p);
    std::string want;
    ASSERT_EQ(run("md5sum '" + p + "'", &want), 0);
    const std::string hex = want.substr(0, 32);
    for (const char* ops : {"", " --file-ops"}) {
      std::string out;
      ASSERT_EQ(run(tool() + " md5" + ops + " '" + p + "'", &out), 0);
      EXPECT_EQ(out, want);  // "DIGEST  FILE\n", as md5sum prints it
      out.clear();
      ASSERT_EQ(run(tool() + " md5 --raw" + ops + " '" + p + "' | od -An -tx1 -v | tr -d ' \\n'", &out), 0);
      EXPECT_EQ(out, hex);
      out.clear();
      ASSERT_EQ(run(tool() + " md5 --json" + ops + " '" + p + "'", &out), 0);
      EXPECT_EQ(out, "{\"file\":\"" + p + "\",\"md5\":\"" + hex +
                         "\",\"form\":\"text\",\"file_ops\":" + (ops[0] ? "true" : "false") + "}\n");
      out.clear();
      ASSERT_EQ(run(tool() + " md5 --json --raw" + ops + " '" + p + "'", &out), 0);
      EXPECT_NE(out.find("\"md5\":\"" + hex + "\",\"form\":\"raw\""), std::string::npos) << out;
    }
  }
}

TEST(ToolMd5, SeveralFilesAndChecksAsMd5sumDoes) {
  const std::string dir = vnx::test::temp_dir().string();
  const std::string a = vnx::test::fixture("mp4_h264_bframes_aac.mp4").string(), b = dir + "/b",
                    missing = dir + "/missing";
  ASSERT_EQ(run("head -c 1000 '" + a + "' > '" + b + "'"), 0);
  std::string want, out;
  ASSERT_EQ(run("md5sum '" + a + "' '" + b + "'", &want), 0);
  EXPECT_EQ(run(tool() + " md5 '" + a + "' '" + b + "'", &out), 0);
  EXPECT_EQ(out, want);
  out.clear();
  // '-' is standard input, named '-' as md5sum names it.
  EXPECT_EQ(run(tool() + " md5 - < '" + b + "'", &out), 0);
  EXPECT_EQ(out, want.substr(want.find('\n') + 1, 32) + "  -\n");
  // A missing file among others: its line on stderr with the system's reason, the rest go on.
  out.clear();
  EXPECT_EQ(run(tool() + " md5 '" + missing + "' '" + b + "' 2>&1", &out), 1);
  EXPECT_EQ(out, "varnex md5: cannot compute the MD5 digest of " + missing + ": No such file or directory\n" +
                     want.substr(want.find('\n') + 1));
  // --check over md5sum's own list, then one with a changed file.
  ASSERT_EQ(run("md5sum '" + a + "' '" + b + "' > '" + dir + "/sums'"), 0);
  out.clear();
  EXPECT_EQ(run(tool() + " md5 --check '" + dir + "/sums' 2>&1", &out), 0);
  EXPECT_EQ(out, a + ": OK\n" + b + ": OK\n");
  ASSERT_EQ(run("echo x >> '" + b + "'"), 0);
  out.clear();
  EXPECT_EQ(run(tool() + " md5 --check '" + dir + "/sums' 2>/dev/null", &out), 1);
  EXPECT_EQ(out, a + ": OK\n" + b + ": FAILED\n");
  EXPECT_EQ(run(tool() + " md5 2>/dev/null"), 2);
}

}  // namespace
