// The tool's write queue, driven as the library drives it: blocks from a ring
// of buffers, each reused only once a wait has seen its write done. The file
// gets every block in order; after a failed write nothing more is written and
// every wait names the failure.
#include "write_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "test_paths.h"

namespace {

constexpr std::size_t kBlock = 64u << 10;
constexpr std::size_t kRing = 8;

std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WriteQueue, WritesEveryBlockInOrderWhileTheCallerFillsTheNext) {
  const std::string path = (vnx::test::temp_dir() / "write_queue.bin").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> want;
  {
    vnx::tool::WriteQueue q;
    ASSERT_TRUE(q.ok());
    std::array<std::vector<std::uint8_t>, kRing> ring;
    for (auto& b : ring) b.resize(kBlock);
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < 300; ++i) {
      std::vector<std::uint8_t>& b = ring[i % kRing];
      const std::size_t n = kBlock - (i % 7) * 1000;  // blocks of different lengths
      for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>(i * 13 + k);
      want.insert(want.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
      ASSERT_EQ(q.submit(fd, b.data(), n, at, 0, 0), 0) << "block " << i;
      at += n;
      // The next buffer of the ring is free once at most the ones after it are unfinished.
      ASSERT_EQ(q.wait(kRing - 1, nullptr), 0) << "block " << i;
      if (i % 50 == 49) {
        ASSERT_EQ(q.wait(0, nullptr), 0);
      }
    }
    ASSERT_EQ(q.wait(0, nullptr), 0);
  }
  ::close(fd);
  EXPECT_TRUE(read_all(path) == want);
}

TEST(WriteQueue, AfterAFailedWriteNothingMoreIsWritten) {
  const std::string path = (vnx::test::temp_dir() / "write_queue_failed.bin").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const int read_only = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  std::vector<std::uint8_t> block(kBlock, 0x11);
  vnx::tool::WriteQueue q;
  ASSERT_TRUE(q.ok());
  ASSERT_EQ(q.submit(fd, block.data(), kBlock, 0, 0, 0), 0);
  ASSERT_EQ(q.wait(0, nullptr), 0);
  // The second block cannot be written; the third and fourth would have been.
  ASSERT_EQ(q.submit(read_only, block.data(), kBlock, kBlock, 0, 0), 0);
  ASSERT_EQ(q.submit(fd, block.data(), kBlock, 2 * kBlock, 0, 0), 0);
  ASSERT_EQ(q.submit(fd, block.data(), kBlock, 3 * kBlock, 0, 0), 0);
  std::uint64_t failed_at = 0;
  EXPECT_EQ(q.wait(0, &failed_at), EBADF);
  EXPECT_EQ(failed_at, kBlock);
  ASSERT_EQ(q.submit(fd, block.data(), kBlock, 4 * kBlock, 0, 0), 0);
  EXPECT_EQ(q.wait(0, &failed_at), EBADF);  // and says so again
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), kBlock);
  ::close(read_only);
  ::close(fd);
}

}  // namespace
