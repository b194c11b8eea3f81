// Readers of the recorders' private layout over files laid out byte by byte:
// the first and last `free` boxes and the sample index found through the
// position stored at the end of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "inspect/private_layout.h"
#include "test_paths.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the highest byte first: 0x01234567 becomes 01 23 45 67. The four bytes from at on must
// already exist, since the vector does not grow.
void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put_be64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
void put_le32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The temporary stream is destroyed at the end of its statement, so the data is flushed and the
// file closed before the path is returned. Using a name again replaces the earlier content.
std::string write_file(const Bytes& b, const char* name = "f.mp4") {
  std::string p = (vnx::test::temp_dir() / name).string();
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  return p;
}

// An index frame (frame header first) with num units of size bytes.
Bytes index_frame(int32_t num, int32_t size, bool hi3535) {
  // For hi3535 the tail moves 4 bytes further on, so a reader that uses the plain offset does not
  // find the flag there.
  int64_t tail = vnx::sample_index_tail_offset(num, size) + (hi3535 ? 4 : 0);
  Bytes f(static_cast<size_t>(tail) + 8, 0);
  // Stored little-endian, so the 0x02 lands in byte 3, the byte that the bad frame id case
  // overwrites.
  put_le32(f, 0, 0x02000000u);
  put_le32(f, 32, static_cast<uint32_t>(num));
  put_le32(f, 36, static_cast<uint32_t>(size));
  // A pattern that depends on the position, so units copied from a wrong offset show up: byte 0 is
  // 1 and byte 299 is 2094 mod 256 = 46.
  for (int64_t i = 0; i < int64_t{num} * size; ++i) f[140 + i] = static_cast<uint8_t>(i * 7 + 1);
  put_le32(f, static_cast<size_t>(tail), kSampleIndexFlag);
  put_le32(f, static_cast<size_t>(tail) + 4, 0x55AA55AAu);
  return f;
}

// A file whose last 128 bytes point (at -108) at a stored index sample.
Bytes file_with_index(const Bytes& frame) {
  Bytes b(200, 0);
  // The stored position is that of the length field, here 200, not that of the frame, which starts
  // 5 bytes later.
  size_t at = b.size();
  Bytes len(4);
  // The length counts the NAL header byte as well as the frame, but not its own four bytes.
  put_be32(len, 0, static_cast<uint32_t>(frame.size() + 1));
  b.insert(b.end(), len.begin(), len.end());
  b.push_back(0x06);  // NAL header byte
  b.insert(b.end(), frame.begin(), frame.end());
  b.resize(b.size() + 128, 0);
  size_t end = b.size();
  put_be32(b, end - 128, 1);
  put_be64(b, end - 108, at);
  return b;
}

TEST(SampleIndexTail, PlaceFromUnitCountAndSize) {
  EXPECT_EQ(vnx::sample_index_tail_offset(0, 100), 212);
  EXPECT_EQ(vnx::sample_index_tail_offset(-3, 100), 212);
  // Three units of 100 bytes move the tail by 400, not 300, compared with an index without units.
  // A negative count is treated like zero, whereas a negative size gives -1.
  EXPECT_EQ(vnx::sample_index_tail_offset(3, 100), 612);
  EXPECT_EQ(vnx::sample_index_tail_offset(3, -1), -1);
}

TEST(BigEndian, EightAndFourBytes) {
  const uint8_t b[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(ConvertSortLong(b), 0x0123456789ABCDEFull);
  // The 4-byte reader takes the first four bytes, which are the upper half of the 64-bit value.
  EXPECT_EQ(ConvertSortInt(b), 0x01234567u);
}

TEST(FirstFree, KeysReadOnlyWithVersionOne) {
  Bytes b(64, 0);
  put_be32(b, 24, 136);  // the recorder's free box behind its 24-byte ftyp
  std::memcpy(b.data() + 28, "free", 4);
  put_be32(b, 32, 1);
  put_be32(b, 36, 5);   // enct
  put_be32(b, 40, 22);  // adet
  put_be32(b, 44, 9);   // reserved
  put_be32(b, 48, 3);   // videoencode
  std::string p = write_file(b);
  FILE* f = std::fopen(p.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // An arbitrary position away from the start, so that the check in the loop can tell a restored
  // position from a rewound one.
  std::fseek(f, 17, SEEK_SET);
  const struct {
    const char* key;
    // A key that is none of the three named ones gets the word at offset 44.
    uint32_t value;
  } keys[] = {{"enct", 5}, {"adet", 22}, {"videoencode", 3}, {"other", 9}};
  for (const auto& k : keys) {
    uint32_t v = 0;
    EXPECT_EQ(Inner_GetInfoFromFirstFree(f, k.key, &v, 0), 0) << k.key;
    EXPECT_EQ(v, k.value) << k.key;
    EXPECT_EQ(std::ftell(f), 17);  // position restored
  }
  std::fclose(f);

  // Another producer's ftyp of 32 bytes, then a 64-bit mdat header whose
  // size field 1 sits where the version would: no free box, no keys.
  {
    // The copy keeps the 1 at offset 32, which now reads as an mdat size field. Only the missing
    // "free" at offset 28 tells the two layouts apart.
    Bytes m = b;
    put_be32(m, 0, 32);
    put_be32(m, 24, 0);
    std::memcpy(m.data() + 28, "isom", 4);
    std::memcpy(m.data() + 36, "mdat", 4);
    const std::string mp = write_file(m, "mdat64.mp4");
    FILE* mf = std::fopen(mp.c_str(), "rb");
    ASSERT_NE(mf, nullptr);
    uint32_t v = 77;
    EXPECT_EQ(Inner_GetInfoFromFirstFree(mf, "enct", &v, 0), -1);
    EXPECT_EQ(v, 77u);
    std::fclose(mf);
  }
  put_be32(b, 32, 0);  // version 0: no keys
  p = write_file(b, "v0.mp4");
  f = std::fopen(p.c_str(), "rb");
  uint32_t v = 77;
  EXPECT_EQ(Inner_GetInfoFromFirstFree(f, "enct", &v, 0), -1);
  EXPECT_EQ(Inner_GetInfoFromFirstFree(f, "adet", &v, 0), -1);
  EXPECT_EQ(v, 77u);
  EXPECT_EQ(Inner_GetInfoFromFirstFree(f, nullptr, &v, 0), -1);
  std::fclose(f);
}

TEST(FreeVersion, BeforeAfterAndUnknown) {
  Bytes b(400, 0);
  // Selector 1 reads the word at offset 32, selector 2 the one 128 bytes before the end, here at
  // 272. Neither needs the box type, which is zero in this file.
  put_be32(b, 32, 1);
  put_be32(b, 400 - 128, 7);
  std::string p = write_file(b);
  uint32_t v = 0;
  EXPECT_EQ(MP4_GetMP4FreeVerSion(p.c_str(), 1, &v), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(MP4_GetMP4FreeVerSion(p.c_str(), 2, &v), 0);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(MP4_GetMP4FreeVerSion(p.c_str(), 3, &v), -1);
  std::string tiny = write_file(Bytes(100, 0), "tiny.mp4");
  EXPECT_EQ(MP4_GetMP4FreeVerSion(tiny.c_str(), 2, &v), -1);  // shorter than 128 bytes
  EXPECT_EQ(MP4_GetMP4FreeVerSion((vnx::test::temp_dir() / "none.mp4").c_str(), 1, &v), -1);
}

TEST(SampleIndexV3, UnitsHeadAndTail) {
  std::string p = write_file(file_with_index(index_frame(3, 100, false)));
  uint8_t head[140], tail[8];
  uint8_t* units = nullptr;
  // A null buffer with capacity 0 makes the reader allocate one; the caller owns it and releases
  // it with free().
  uint32_t cap = 0;
  ASSERT_EQ(MP4_ReadSampleIndex_V3(p.c_str(), head, tail, &units, &cap), 0);
  ASSERT_NE(units, nullptr);
  EXPECT_EQ(cap, 300u);
  EXPECT_EQ(units[0], 1);
  EXPECT_EQ(units[299], static_cast<uint8_t>(299 * 7 + 1));
  uint32_t flag;
  std::memcpy(&flag, tail, 4);
  EXPECT_EQ(flag, kSampleIndexFlag);
  // A buffer that is large enough already is reused.
  uint8_t* before = units;
  ASSERT_EQ(MP4_ReadSampleIndex_V3(p.c_str(), head, tail, &units, &cap), 0);
  EXPECT_EQ(units, before);
  std::free(units);

  // No units: the buffer is left alone.
  p = write_file(file_with_index(index_frame(0, 100, false)), "none.mp4");
  // Reset because the earlier buffer has been freed; handing it in again would give the reader a
  // dangling pointer.
  units = nullptr;
  cap = 0;
  ASSERT_EQ(MP4_ReadSampleIndex_V3(p.c_str(), head, tail, &units, &cap), 0);
  EXPECT_EQ(units, nullptr);
}

TEST(SampleIndexV3, DamagedIndexEmptiesTheUnits) {
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"hi3535 tail place", file_with_index(index_frame(2, 100, true))},
      {"bad frame id",
       [] {
         Bytes f = index_frame(1, 100, false);
         f[3] = 0x07;
         return file_with_index(f);
       }()},
      {"length past the end",
       [] {
         Bytes b = file_with_index(index_frame(1, 100, false));
         // Offset 200 holds the length field of the stored sample, the place the position at the
         // end of the file points to.
         put_be32(b, 200, 0x7FFFFFF0u);
         return b;
       }()},
      {"units past the frame",
       [] {
         Bytes f = index_frame(1, 100, false);
         // 1000 units of 100 bytes would need 100000 bytes, far more than the frame holds.
         put_le32(f, 32, 1000);
         return file_with_index(f);
       }()},
      {"short file", Bytes(50, 0)},
  };
  for (const auto& c : cases) {
    std::string p = write_file(c.file, "bad.mp4");
    uint8_t head[140], tail[8];
    // From malloc because the reader takes the buffer over on failure: it must release it, null
    // the pointer and zero the capacity, so that stale units cannot be used. The loop therefore
    // frees nothing itself.
    auto* units = static_cast<uint8_t*>(std::malloc(16));
    uint32_t cap = 16;
    EXPECT_EQ(MP4_ReadSampleIndex_V3(p.c_str(), head, tail, &units, &cap), -1) << c.what;
    EXPECT_EQ(units, nullptr) << c.what;
    EXPECT_EQ(cap, 0u) << c.what;
  }
}

}  // namespace
