// varnex play on files whose tables claim what they do not hold: it ends by itself, and a
// reading that stopped short of the end is a failure that says where, not a success.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#include "varnex/varnex.h"

#include "degenerate_files.h"
#include "files.h"
#include "peers.h"
#include "recorder_fixture.h"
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
      // the video is read whole, the audio behind it stops at samples that lie past the file
      {"all_audio_at_one_time", {1, "all_audio_at_one_time.mp4: damaged or cut off after 64 frames (at 2520 ms)"}},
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

// A recorder's encrypted file ends with its marker frame and index, which are no frames: the
// reading ends there like at the end of any file (a move fails), and play says nothing.
TEST(ToolPlay, ARecordersIndexEndsTheReadingLikeTheEndOfTheFile) {
  RecorderFile f;
  f.params.sps = {0x67, 0x42, 0x00, 0x1E, 0x8D, 0x68, 0x14, 0x1F, 0x20};
  f.params.pps = {0x68, 0xCE, 0x3C, 0x80};
  f.enct = 5;
  f.sample_index = true;
  for (uint32_t i = 0; i < 5; ++i) {
    VideoSample s;
    s.bytes = private_sample(77 + i, std::vector<uint8_t>(1000 + i, uint8_t(0x30 + i)));
    s.sync = i == 0;
    s.record = true;
    s.encrypt = 1;
    f.video.push_back(s);
  }
  const fs::path in = test_dir() / "private.mp4";
  std::string why;
  ASSERT_TRUE(write_recorder_file(in, f, &why)) << why;
  void* h = MP4_Open(in.c_str());
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buf(MP4_GetMaxPrivateFrameSize(h));
  int frames = 0;
  while (MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size())) == 0) ++frames;
  EXPECT_EQ(frames, 5);
  EXPECT_EQ(MP4_SeekByTime(h, 0, MP4_SEEK_BACKWARD), -1);
  EXPECT_EQ(MP4_Close(h), 0);
  const std::string tool = (bin_dir() / "varnex").string();
  const fs::path err = test_dir() / "private.err";
  for (const std::string& out : {std::string("-"), (test_dir() / "private.sdv").string()}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(run(tool + " play --quiet " + q(in) + " " + q(out) + " >/dev/null 2>" + q(err)), 0);
    std::ifstream e(err);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>()), "");
  }
}

}  // namespace
}  // namespace vnx::test
