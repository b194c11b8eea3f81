// The file a reader reads from: every read by offset gives the file's bytes,
// whether it is served from a read window, crosses a window's end, is larger
// than a window, alternates between two places or jumps back; reads past the
// end fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "read_source.h"
#include "test_paths.h"

namespace {

TEST(ReadSource, ReadsByOffsetGiveTheFilesBytes) {
  const std::string path = (vnx::test::temp_dir() / "read_source.bin").string();
  std::vector<uint8_t> bytes(3u << 20);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  auto src = vnx::mp4::open_file_source(path.c_str());
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->size(), bytes.size());
  const uint64_t size = bytes.size();
  struct Read {
    uint64_t pos, n;
  };
  // In order, as a player walks samples with small records between them, then jumps.
  const Read reads[] = {{0, 16},
                        {16, 100},
                        {200, 9000},
                        {9300, 200000},
                        {209400, 100000},
                        {400000, 262144},
                        {700000, 1},
                        {700001, 600000},
                        {100, 50},
                        {size - 10, 10},
                        {size, 0},
                        {size - 300000, 300000},
                        {1300000, 70000},
                        {1300000 + 70011, 5},
                        // Two streams read in turn, half a megabyte apart.
                        {2000000, 3000},
                        {2500000, 160},
                        {2003100, 3000},
                        {2500170, 160},
                        {2006200, 300000},
                        {2500340, 160},
                        {2001000, 10}};
  std::vector<uint8_t> got;
  for (const Read& r : reads) {
    got.assign(r.n + 1, 0xEE);
    ASSERT_TRUE(src->read_at(r.pos, got.data(), r.n)) << r.pos << " + " << r.n;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::ptrdiff_t(r.n), bytes.begin() + std::ptrdiff_t(r.pos)))
        << r.pos << " + " << r.n;
    EXPECT_EQ(got[r.n], 0xEE) << "wrote past the count at " << r.pos;
  }
  uint8_t b[16];
  EXPECT_FALSE(src->read_at(size - 8, b, 16));
  EXPECT_FALSE(src->read_at(size + 1, b, 0));
  src->close();
  EXPECT_FALSE(src->read_at(0, b, 1));
  std::remove(path.c_str());
}

TEST(ReadSource, AFileThatCannotBeOpenedGivesNoSource) {
  EXPECT_EQ(vnx::mp4::open_file_source((vnx::test::temp_dir() / "no_such_file.mp4").string().c_str()), nullptr);
}

}  // namespace
