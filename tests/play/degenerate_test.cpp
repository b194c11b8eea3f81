// Files whose tables claim what no real file holds: every call finishes, reading stops, and the
// results say what happened. Timings and memory belong to scripts/check_degenerate.sh.
#include <gtest/gtest.h>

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

// Reads until the first failure; how many frames came before it (capped: a read that never
// fails is a fault).
int frames_before_failure(void* h, std::vector<uint8_t>& buf) {
  for (int frames = 0; frames < 100000; ++frames) {
    if (MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size())) != 0) return frames;
  }
  return -1;
}

TEST(DegenerateFiles, EveryCallFinishesAndSaysWhatHappened) {
  for (const DegenerateFile& f : degenerate_files()) {
    SCOPED_TRACE(f.name);
    const fs::path path = test_dir() / (f.name + ".mp4");
    ASSERT_TRUE(write_file(path, f.bytes));
    MP4_IsMP4Format(path.c_str());
    TLogicSdvInfo info{};
    if (MP4_GetLogicSdvInfo(path.c_str(), &info) == 0) MP4_Free(info._pcInfoBuf);
    MP4_RepairFile(path.c_str(), (test_dir() / (f.name + "_repaired.mp4")).c_str());
    void* h = MP4_Open(path.c_str());
    if (h == nullptr) continue;  // refused, with the reason in the log
    // the buffer the file asks for, when that is a sane size
    const uint32_t max = MP4_GetMaxPrivateFrameSize(h);
    // never what a table claims: at most the 64 MiB sample cap and the frame's other parts
    EXPECT_LT(max, 80u << 20) << f.name;
    std::vector<uint8_t> buf(max > 0 && max <= (64u << 20) ? max : 1u << 20);
    LogCapture::instance().clear();
    const int frames = frames_before_failure(h, buf);
    EXPECT_GE(frames, 0) << "reading never failed";
    if (f.name == "huge_sample_count") {
      // samples past the file's end: the read gives up after its documented number, in one line
      int said = 0;
      for (const std::string& e : LogCapture::instance().errors())
        said += e.find("4096 samples (") != std::string::npos &&
                e.find("the next read goes on after them") != std::string::npos;
      EXPECT_EQ(said, 1) << LogCapture::instance().raw().substr(0, 2000);
    }
    // one-byte samples: no more frames than the file has bytes
    EXPECT_LE(frames, static_cast<int>(f.bytes.size()));
    uint64_t t = 0;
    MP4_GetStartSampleTime(h, &t);
    MP4_GetEndSampleTime(h, &t);
    MP4_GetVideoSampleIdByTime(h, t);  // the last sample, key frame or not
    MP4_SeekByTime(h, 1000, MP4_SEEK_BACKWARD);
    MP4_GetVideoSampleIdByTime(h, 1000);
    MP4_SeekByTime(h, 3000, MP4_SEEK_ABSOLUTE);
    MP4_SeekByTime(h, 1000, MP4_SEEK_BACKWARD);
    MP4_Seek(h, 50, MP4_SEEK_FORWARD);
    MP4_Seek(h, 25, MP4_SEEK_BACKWARD);
    MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size()));
    uint32_t stat = 0;
    MP4_GetEncryptStat(h, &stat);
    SDVFileHead head{};
    MP4_GetFileHead(h, &head);
    uint32_t* ids = nullptr;
    uint32_t len = 0;
    if (MP4_GetSignInfo(h, 1, &ids, &len) == 0) MP4_Free(ids);
    EXPECT_EQ(MP4_Close(h), 0);
  }
}

}  // namespace
}  // namespace vnx::test
