// varnex play on files whose tables claim what they do not hold: it ends by itself, and a
// reading that stopped short of the end is a failure that says where, not a success.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "degenerate_files.h"
#include "files.h"
#include "peers.h"
#include "test_paths.h"

namespace vnx::test {
namespace {

namespace fs = std::filesystem;

TEST(ToolPlay, DegenerateFilesEndWithWhatStoppedTheReading) {
  struct Expect {
    int exit;
    const char* said;  // on standard error
  };
  const std::map<std::string, Expect> expect = {
      {"huge_sample_count", {1, "huge_sample_count.mp4: damaged or cut off after 651 frames (at 26000 ms); "}},
      {"huge_sample_size", {1, "huge_sample_size.mp4 holds no frame that could be read"}},
      {"all_samples_at_one_time", {1, "all_samples_at_one_time.mp4: damaged or cut off after 651 frames (at 0 ms)"}},
      // the video is read whole; where the audio behind it stopped the calls do not tell
      {"all_audio_at_one_time", {0, ""}},
      {"one_key_frame", {1, "one_key_frame.mp4: damaged or cut off after 671 frames (at 26800 ms)"}},
      {"records_match_nothing", {0, ""}},  // records of no sample change nothing
      {"records_claim_too_much", {1, "records_claim_too_much.mp4 holds no frame that could be read"}},
      {"many_tiny_boxes", {0, ""}},
  };
  const fs::path dir = test_dir();
  const std::string tool = (bin_dir() / "varnex").string();
  for (const DegenerateFile& f : degenerate_files()) {
    SCOPED_TRACE(f.name);
    const fs::path in = dir / (f.name + ".mp4");
    const fs::path out = dir / (f.name + ".sdv");
    const fs::path err = dir / (f.name + ".err");
    ASSERT_TRUE(write_file(in, f.bytes));
    const int rc = run(tool + " play --quiet " + q(in) + " " + q(out) + " 2>" + q(err));
    std::ifstream e(err);
    const std::string said{std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>()};
    ASSERT_TRUE(expect.count(f.name));
    EXPECT_EQ(rc, expect.at(f.name).exit) << said;
    EXPECT_NE(said.find(expect.at(f.name).said), std::string::npos) << said;
    if (rc == 0) {
      EXPECT_EQ(said, "");
    }
  }
}

}  // namespace
}  // namespace vnx::test
