// Files whose tables claim what no real file holds: every call finishes, reading stops, and the
// results say what happened. Timings and memory belong to scripts/check_degenerate.sh.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "degenerate_files.h"
#include "files.h"
#include "log_capture.h"
#include "test_paths.h"
#include "varnex/varnex.h"

VNX_TEST_CAPTURE_LOG(200);

namespace vnx::test {
namespace {

namespace fs = std::filesystem;

TEST(DegenerateFiles, EveryCallFinishesAndSaysWhatHappened) {
  // What each file gives: frames read before the first failure, whether that failure came
  // before the end, and the texts the read said it with.
  struct Expect {
    int frames;
    bool stopped_inside;
    int back_from_end;       // a backward move from the last sample
    uint32_t encrypt_state;  // 1 for a file with per-sample records
    const char* said;        // in one error record of the reads, or nullptr
  };
  // One-byte samples: as many frames as the file has bytes from the first sample on.
  const std::map<std::string, Expect> expect = {
      {"huge_sample_count", {651, true, 0, 0, "4096 samples (4096 bytes) skipped up to sample 4747"}},
      {"huge_sample_size", {0, false, -1, 0, "video sample 1 of 4294963200 bytes is damaged: passed over"}},
      {"all_samples_at_one_time", {651, true, -1, 0, "4096 samples (4096 bytes) skipped up to sample 4747"}},
      {"all_audio_at_one_time", {64, true, 0, 0, "audio samples skipped up to sample"}},
      {"one_key_frame", {671, true, 0, 0, "4096 samples (4096 bytes) skipped up to sample 4767"}},
      {"records_match_nothing", {64, false, 0, 1, nullptr}},
      {"records_claim_too_much", {0, true, 0, 1, nullptr}},
      {"many_tiny_boxes", {64, false, 0, 0, nullptr}},
  };
  for (const DegenerateFile& f : degenerate_files()) {
    SCOPED_TRACE(f.name);
    const fs::path path = test_dir() / (f.name + ".mp4");
    ASSERT_TRUE(write_file(path, f.bytes));
    LogCapture::instance().clear();
    const DegenerateOutcome o = exercise(path, test_dir() / (f.name + "_repaired.mp4"));
    SCOPED_TRACE(o.text());
    // none of them is a recording of ours: repair refuses, the file itself plays
    EXPECT_EQ(o.is_mp4, 1);
    EXPECT_EQ(o.repair, -1);
    EXPECT_EQ(o.digest, 0);
    ASSERT_TRUE(o.opened);
    // never what a table claims: no sample larger than the file (the largest cap is 64 MiB)
    EXPECT_LT(o.max_frame_size, 1u << 20);
    ASSERT_TRUE(expect.count(f.name));
    const Expect& e = expect.at(f.name);
    EXPECT_EQ(o.frames, e.frames);
    EXPECT_EQ(o.stopped_inside, e.stopped_inside);
    EXPECT_EQ(o.back_from_end, e.back_from_end);
    EXPECT_EQ(o.encrypt_state, e.encrypt_state);
    if (e.said != nullptr) {
      int said = 0;
      for (const std::string& line : LogCapture::instance().errors()) said += line.find(e.said) != std::string::npos;
      EXPECT_GE(said, 1) << LogCapture::instance().raw().substr(0, 2000);
    }
    EXPECT_EQ(o.start_time, 0);
    EXPECT_EQ(o.end_time, 0);
    EXPECT_EQ(o.file_info, 0);
    EXPECT_EQ(o.encrypt, 0);
    EXPECT_EQ(o.head, 0);
    EXPECT_EQ(o.sign, -1);  // no sample index
    EXPECT_EQ(o.close, 0);
  }
}

}  // namespace
}  // namespace vnx::test
