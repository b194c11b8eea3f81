// Frames read ahead on a thread come out as the reader gives them: the same
// bytes and parts, positions and the status that ends the file, across
// blocks, frames larger than a block and a damaged end.
#include "frame_ahead.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "test_paths.h"

namespace ps = vnx::privstream;

namespace {

std::string write_file(const std::filesystem::path& path, bool damaged_end) {
  ps::Writer w;
  SDVFileHead head{};
  head.Mode = MP4_MODE_H264;
  EXPECT_EQ(w.open(path.string(), head), ps::Status::kOk);
  std::mt19937 rng(7);
  std::vector<std::uint8_t> video, audio(160, 0xD5);
  for (int i = 0; i < 1500; ++i) {
    // Mostly small frames; now and then one larger than a block of the reading thread.
    const std::size_t n = i % 500 == 250 ? (3u << 20) + 17 : 50 + rng() % 6000;
    video.assign(n, static_cast<std::uint8_t>(i));
    S_FrameHeader h{};
    h.u32FrameNO = static_cast<std::uint32_t>(i + 1);
    h.u32TimeStamp = static_cast<std::uint32_t>(40 * (i + 1));
    const std::span<const std::uint8_t> part(audio);
    EXPECT_EQ(
        w.write_frame(h, video, i % 3 == 0 ? std::span(&part, 1) : std::span<const std::span<const std::uint8_t>>{}),
        ps::Status::kOk);
  }
  EXPECT_EQ(w.close(), ps::Status::kOk);
  if (damaged_end) {
    FILE* f = std::fopen(path.c_str(), "ab");
    const char junk[40] = "not a frame header at all";
    std::fwrite(junk, 1, sizeof junk, f);
    std::fclose(f);
  }
  return path.string();
}

}  // namespace

TEST(FrameAhead, GivesTheReadersFramesPositionsAndEnd) {
  const auto dir = vnx::test::temp_dir();
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged end" : "clean end");
    const std::string path = write_file(dir / (damaged ? "d.sdv" : "c.sdv"), damaged);
    ps::Reader direct, behind;
    ASSERT_EQ(direct.open(path), ps::Status::kOk);
    ASSERT_EQ(behind.open(path), ps::Status::kOk);
    ps::FrameView a, b;
    // The first frame comes from the reader itself, as the tool reads it.
    ASSERT_EQ(direct.next(&a), ps::Status::kOk);
    ASSERT_EQ(behind.next(&b), ps::Status::kOk);
    vnx::tool::FrameAhead ahead(behind);
    ahead.start();
    size_t frames = 1;
    for (;;) {
      const ps::Status sa = direct.next(&a);
      const ps::Status sb = ahead.next(&b);
      ASSERT_EQ(sa, sb) << "frame " << frames;
      ASSERT_EQ(direct.position(), ahead.position()) << "frame " << frames;
      if (sa != ps::Status::kOk) break;
      ++frames;
      ASSERT_EQ(a.header.u32FrameNO, b.header.u32FrameNO);
      ASSERT_TRUE(std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end()));
      ASSERT_TRUE(std::equal(a.video.begin(), a.video.end(), b.video.begin(), b.video.end()));
      ASSERT_TRUE(std::equal(a.audio.begin(), a.audio.end(), b.audio.begin(), b.audio.end()));
    }
    EXPECT_EQ(frames, 1500u);
    EXPECT_EQ(ahead.next(&b), damaged ? ps::Status::kBadFrameId : ps::Status::kEnd);  // and stays there
  }
}

TEST(FrameAhead, StopsWhenLeftHalfway) {
  const auto dir = vnx::test::temp_dir();
  const std::string path = write_file(dir / "h.sdv", false);
  ps::Reader r;
  ASSERT_EQ(r.open(path), ps::Status::kOk);
  ps::FrameView v;
  {
    vnx::tool::FrameAhead ahead(r);
    ahead.start();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(ahead.next(&v), ps::Status::kOk);
    EXPECT_EQ(v.header.u32FrameNO, 10u);
  }  // the reading thread is stopped and joined here
  EXPECT_GT(r.position(), 0u);
}
