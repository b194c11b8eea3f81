// The filter library: whole frames out of SDV files, and the end of the data on a bad frame.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "privstream/privstream.h"
#include "sievo.h"
#include "test_paths.h"

namespace {

namespace ps = vnx::privstream;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Reads a little-endian number. The top byte is widened to uint32_t first, because a value of 128
// or more shifted by 24 would not fit in a signed int.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Builds the open block: its own size in the first two bytes, low byte first, and the path from
// offset 4.
std::array<uint8_t, SIEVO_OPEN_PARAM_SIZE> open_params(const std::string& path) {
  std::array<uint8_t, SIEVO_OPEN_PARAM_SIZE> p{};
  p[0] = SIEVO_OPEN_PARAM_SIZE & 0xFF;
  p[1] = SIEVO_OPEN_PARAM_SIZE >> 8;
  // At most 396 bytes are copied, so the path ends before offset 400. The zeroed array supplies
  // the NUL, which a path of 396 bytes or more would not leave room for.
  std::memcpy(&p[4], path.data(), std::min<size_t>(path.size(), 396));
  p[400] = 1;
  return p;
}

// Frames of growing size: a video part of 100 * n bytes and for odd n two A-law parts.
Bytes frame_bytes(uint32_t n) {
  S_FrameHeader h{};
  h.u32FrameID = 0x02000000;
  // Frames 1, 6, 11 and so on get type 0, the others type 1.
  h.u8FrameType = n % 5 == 1 ? 0 : 1;
  h.u32FrameNO = n;
  h.u32TimeStamp = 1000 + 40 * n;
  Bytes video(100 * n, uint8_t(n));
  Bytes audio = n % 2 ? Bytes(2 * 164, 0xD5) : Bytes();
  h.u32VStreamLen = uint32_t(video.size());
  if (!audio.empty()) h.u16AFrames = 2, h.u16AFrameSize = 164, h.u8ACoder = 1;
  // The size counts the 32-byte header too: frame 1 has 32 + 100 + 328 = 460 bytes, frame 2 has no
  // audio and 232.
  h.u32FrameSize = uint32_t(32 + video.size() + audio.size());
  Bytes f(32);
  ps::encode_frame_header(h, f.data());
  f.insert(f.end(), video.begin(), video.end());
  f.insert(f.end(), audio.begin(), audio.end());
  return f;
}

// An SDV file of `count` good frames, then `tail` as it is.
fs::path make_sdv(const fs::path& path, uint32_t count, const Bytes& tail = {}) {
  SDVFileHead head = ps::make_head(25, 320, 240, 21);
  head.bAudio = 1;
  head.AChannels = 1;
  head.BitsPerSample = 16;
  head.AudioSample = 8000;
  // Only the good frames are counted here; the tail is not.
  head.FrameCount = count;
  ps::Writer w;
  EXPECT_EQ(w.open(path.string(), head), ps::Status::kOk);
  for (uint32_t n = 1; n <= count; ++n) EXPECT_EQ(w.write_raw(frame_bytes(n)), ps::Status::kOk);
  if (!tail.empty()) {
    EXPECT_EQ(w.write_raw(tail), ps::Status::kOk);
  }
  EXPECT_EQ(w.close(), ps::Status::kOk);
  return path;
}

// Reads the file back through the library and compares each frame with a fresh frame_bytes(n),
// header included.
TEST(Sievo, InfoAndWholeFrames) {
  const fs::path sdv = make_sdv(vnx::test::temp_dir() / "a.sdv", 6);
  ASSERT_EQ(SievoStartup(), 0);
  auto prm = open_params(sdv.string());
  SIEVO_HANDLE h = SievoCreate(0, prm.data(), int(prm.size()));
  ASSERT_NE(h, nullptr);
  uint8_t info[SIEVO_STREAM_INFO_SIZE];
  // With this fill, a zero found later was written by SievoGetInfo and not left over.
  std::memset(info, 0xAA, sizeof info);
  ASSERT_EQ(SievoGetInfo(h, 1, info, sizeof info), 0);
  EXPECT_EQ(get32(info + 4), 25u);
  EXPECT_EQ(get32(info + 8), 320u);
  EXPECT_EQ(get32(info + 12), 240u);
  EXPECT_EQ(get32(info + 16), 21u);
  EXPECT_EQ(get32(info + 24), 6u);
  EXPECT_EQ(info[64], 1);
  EXPECT_EQ(info[68], 16);
  EXPECT_EQ(get32(info + 72), 8000u);
  EXPECT_EQ(info[40], 0);

  Bytes buf(0x300000);
  // The first field holds the array's own size; after a read, the number at offset 4 is the
  // frame's.
  uint8_t fi[32] = {32};
  for (uint32_t n = 1; n <= 6; ++n) {
    const int len = SievoGetData(h, 1, buf.data(), int(buf.size()), fi);
    const Bytes want = frame_bytes(n);
    ASSERT_EQ(len, int(want.size()));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin()));
    EXPECT_EQ(get32(fi + 4), n);
  }
  // The end of the data is lasting: a further read gives 0 again.
  EXPECT_EQ(SievoGetData(h, 1, buf.data(), int(buf.size()), fi), 0);
  EXPECT_EQ(SievoGetData(h, 1, buf.data(), int(buf.size()), fi), 0);
  EXPECT_EQ(SievoDestroy(h), 0);
  EXPECT_EQ(SievoDestroy(h), -1);  // a destroyed handle is unknown
  SievoCleanup();
}

// Each file holds three good frames and then a bad one; all are open at once and read in turn.
TEST(Sievo, BadFramesEndTheDataOnEveryHandle) {
  const fs::path dir = vnx::test::temp_dir();
  Bytes truncated = frame_bytes(4);
  // The header still announces 432 bytes, but only 422 follow.
  truncated.resize(truncated.size() - 10);
  Bytes bad_id = frame_bytes(4);
  bad_id[0] = 2, bad_id[3] = 0;  // 02 00 00 00
  Bytes bad_size = frame_bytes(4);
  // The low bit turns 432 into 433, while header and video still add up to 432.
  bad_size[4] ^= 1;  // u32FrameSize disagrees with the parts
  // Shorter than a 32-byte header, but with the id bytes of a good frame, so only the length is
  // wrong.
  Bytes short_header(20, 0);
  short_header[3] = 2;
  struct Case {
    const char* name;
    Bytes tail;
    int buf_len;
  };
  const std::vector<Case> cases =
      {
          {"truncated", truncated, 0x300000},   {"bad_id", bad_id, 0x300000},
          {"bad_size", bad_size, 0x300000},     {"short_header", short_header, 0x300000},
          {"oversized", frame_bytes(30), 2000},  // frames 1-3 fit in 2000 bytes, this one not
      };
  std::vector<SIEVO_HANDLE> handles;
  for (const Case& c : cases) {
    const fs::path p = make_sdv(dir / (std::string(c.name) + ".sdv"), 3, c.tail);
    auto prm = open_params(p.string());
    handles.push_back(SievoCreate(0, prm.data(), int(prm.size())));
    ASSERT_NE(handles.back(), nullptr) << c.name;
  }
  // Bytes behind the length told to the library; they must still be 0xEE after the failed read.
  constexpr size_t kGuard = 64;
  std::vector<Bytes> bufs;
  for (const Case& c : cases) bufs.emplace_back(size_t(c.buf_len) + kGuard, 0xEE);
  // One frame from each handle before the next. Frames 1 to 3 have 460, 232 and 660 bytes, so a
  // read position shared between handles would show as a wrong length.
  for (uint32_t n = 1; n <= 3; ++n) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const int len = SievoGetData(handles[i], 1, bufs[i].data(), cases[i].buf_len, nullptr);
      EXPECT_EQ(len, int(frame_bytes(n).size())) << cases[i].name << " frame " << n;
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    ::testing::internal::CaptureStderr();
    const int len = SievoGetData(handles[i], 1, bufs[i].data(), cases[i].buf_len, nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Zero and negative results both count as the end here.
    EXPECT_LT(len, 1) << cases[i].name;
    EXPECT_NE(err.find("SievoSDK"), std::string::npos) << cases[i].name;
    // A second read must not skip the bad frame and carry on.
    EXPECT_LT(SievoGetData(handles[i], 1, bufs[i].data(), cases[i].buf_len, nullptr), 1) << cases[i].name;
    for (size_t g = 0; g < kGuard; ++g) ASSERT_EQ(bufs[i][size_t(cases[i].buf_len) + g], 0xEE) << cases[i].name;
  }
  // A handle whose data ended on a bad frame still has to be destroyed, and that must succeed.
  for (SIEVO_HANDLE h : handles) EXPECT_EQ(SievoDestroy(h), 0);
}

TEST(Sievo, RefusesBadOpenParameters) {
  const fs::path sdv = make_sdv(vnx::test::temp_dir() / "a.sdv", 1);
  auto prm = open_params(sdv.string());
  ::testing::internal::CaptureStderr();
  // The block itself is good; only the length argument is wrong.
  EXPECT_EQ(SievoCreate(0, prm.data(), 423), nullptr);
  auto wrong_size = prm;
  wrong_size[0] = 0;
  EXPECT_EQ(SievoCreate(0, wrong_size.data(), int(prm.size())), nullptr);
  auto unterminated = prm;
  std::memset(&unterminated[4], 'a', 396);  // no NUL before offset 400
  EXPECT_EQ(SievoCreate(0, unterminated.data(), int(prm.size())), nullptr);
  // temp_dir() empties the directory on each call, so a.sdv is gone from here on. The cases that
  // use it must stay above.
  auto missing = open_params((vnx::test::temp_dir() / "none.sdv").string());
  EXPECT_EQ(SievoCreate(0, missing.data(), int(missing.size())), nullptr);
  const fs::path short_file = vnx::test::temp_dir() / "short.sdv";
  // The temporary stream closes at the end of this statement, so the four bytes are in the file
  // before SievoCreate opens it.
  std::ofstream(short_file) << "tiny";
  auto shortp = open_params(short_file.string());
  EXPECT_EQ(SievoCreate(0, shortp.data(), int(shortp.size())), nullptr);
  ::testing::internal::GetCapturedStderr();
  EXPECT_LT(SievoGetData(nullptr, 1, prm.data(), 10, nullptr), 0);
  EXPECT_NE(SievoGetInfo(nullptr, 1, prm.data(), 88), 0);
  EXPECT_NE(SievoSetCommond(nullptr, 0, nullptr, 0), 0);
}

}  // namespace
