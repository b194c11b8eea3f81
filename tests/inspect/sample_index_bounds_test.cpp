// The sample index readers on counts and lengths that a file can get wrong:
// signed unit counts and sizes, index lengths below the head and tail or
// beyond the file, and the HI3535 tail that must fit what was read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inspect/private_layout.h"
#include "loaders/CLS_TrelmApi.h"
#include "recorder_fixture.h"
#include "test_paths.h"

namespace {

using vnx::test::Bytes;

void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put_le32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// An index frame whose tail sits at `tail` (from the frame header on),
// `len` bytes long in all.
Bytes frame(int32_t num, int32_t size, size_t tail, size_t len) {
  Bytes f(len, 0);
  put_le32(f, 0, 0x02000000u);
  put_le32(f, 32, static_cast<uint32_t>(num));
  put_le32(f, 36, static_cast<uint32_t>(size));
  if (tail + 4 <= len) put_le32(f, tail, kSampleIndexFlag);
  return f;
}

// A file whose last 128 bytes point at an index sample of declared length L
// (the NAL header byte and the frame follow).
std::string v3_file(const Bytes& fr, uint32_t declared) {
  Bytes b(64, 0);
  const size_t at = b.size();
  b.resize(b.size() + 4);
  put_be32(b, at, declared);
  b.push_back(0x06);
  b.insert(b.end(), fr.begin(), fr.end());
  b.resize(b.size() + 128, 0);
  put_be32(b, b.size() - 128, 1);
  for (int i = 0; i < 8; ++i) b[b.size() - 108 + i] = static_cast<uint8_t>(static_cast<uint64_t>(at) >> (56 - 8 * i));
  const auto p = vnx::test::temp_dir() / "v3.mp4";
  EXPECT_TRUE(vnx::test::write_file(p, b));
  return p.string();
}

struct Read {
  int rc;
  uint32_t cap;
  bool units;
};

Read read_v3(const std::string& path) {
  uint8_t head[kSampleIndexHeadSize];
  uint8_t tail[kSampleIndexTailSize];
  uint8_t* units = static_cast<uint8_t*>(std::malloc(16));
  uint32_t cap = 16;
  Read r{MP4_ReadSampleIndex_V3(path.c_str(), head, tail, &units, &cap), cap, units != nullptr};
  std::free(units);
  return r;
}

TEST(SampleIndexBounds, V3LengthsAndCounts) {
  LoadOSSDK();
  const struct {
    const char* what;
    Bytes fr;
    int64_t declared;  // -1: the frame's own length + 1
    int rc;
  } cases[] = {
      {"three units", frame(3, 100, 612, 620), -1, 0},
      {"no units", frame(0, 100, 212, 220), -1, 0},
      {"negative count", frame(-1, 100, 212, 220), -1, -1},
      {"negative size", frame(0, -5, 212, 220), -1, -1},
      {"count and size past the frame", frame(1, 0x7FFFFFFF, 212, 220), -1, -1},
      {"length below head and tail", frame(0, 100, 212, 147), -1, -1},
      {"length 0", frame(0, 100, 212, 220), 0, -1},
      {"length beyond the file", frame(0, 100, 212, 220), 0x7FFFFFFF, -1},
  };
  for (const auto& c : cases) {
    const uint32_t declared =
        c.declared < 0 ? static_cast<uint32_t>(c.fr.size() + 1) : static_cast<uint32_t>(c.declared);
    Read r = read_v3(v3_file(c.fr, declared));
    EXPECT_EQ(r.rc, c.rc) << c.what;
    if (c.rc != 0) {
      EXPECT_FALSE(r.units) << c.what;  // released on failure
      EXPECT_EQ(r.cap, 0u) << c.what;
    }
  }
  // Three units of 100 bytes grow the 16-byte buffer to 300.
  Read r = read_v3(v3_file(frame(3, 100, 612, 620), 621));
  EXPECT_EQ(r.cap, 300u);
}

// The HI3535 tail through the reader on an open file: the 8 tail bytes
// 4 bytes later must lie inside the sample.
TEST(SampleIndexBounds, Hi3535TailMustFitTheSample) {
  LoadOSSDK();
  static const auto units =
      vnx::test::split_access_units(vnx::test::read_file(vnx::test::fixture("h264_baseline.h264")), false);
  const struct {
    size_t len;
    int rc;
  } cases[] = {{212 + 12, 0}, {212 + 11, -1}, {212 + 8, -1}};
  for (const auto& c : cases) {
    vnx::test::RecorderFile f;
    f.params = vnx::test::find_param_sets(units[0].annexb, false);
    vnx::test::VideoSample s;
    s.bytes = vnx::test::to_length_prefixed(units[0].annexb, false, true);
    s.sync = true;
    f.video.push_back(s);
    f.sample_index = false;
    Bytes fr = frame(0, 100, 216, c.len);  // flag 4 bytes after 212
    vnx::test::VideoSample idx;
    idx.bytes.resize(4);
    put_be32(idx.bytes, 0, static_cast<uint32_t>(fr.size() + 1));
    idx.bytes.push_back(0x06);
    idx.bytes.insert(idx.bytes.end(), fr.begin(), fr.end());
    f.video.push_back(idx);
    const auto p = vnx::test::temp_dir() / "hi.mp4";
    std::string err;
    ASSERT_TRUE(vnx::test::write_recorder_file(p, f, &err)) << err;
    MP4FileHandle h = MP4Read(p.c_str());
    ASSERT_NE(h, nullptr);
    uint8_t head[kSampleIndexHeadSize];
    uint8_t tail[kSampleIndexTailSize];
    uint8_t* buf = nullptr;
    uint32_t cap = 0;
    EXPECT_EQ(MP4_ReadSampleIndex_V2(h, head, tail, &buf, &cap), c.rc) << c.len;
    std::free(buf);
    MP4Close(h, 0);
  }
}

}  // namespace
