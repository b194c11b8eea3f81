// The file a writer streams to: blocks reserved ahead never show in the size
// (a killed recorder leaves exactly the bytes written), and a closed file
// keeps no reservation past its end. Staged, the same bytes arrive, at most
// one staging buffer behind (a queue's buffers more, with a program's write
// queue); a failed write-out fails every later write.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "output_file.h"
#include "test_paths.h"

namespace {

uint64_t size_of(const std::string& path, uint64_t* allocated = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ~0ull;
  if (allocated != nullptr) *allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  return static_cast<uint64_t>(st.st_size);
}

// A program's write queue that writes only when it is waited for, and then
// the oldest first: a buffer the writer filled again too early shows in the
// file. Its k-th write (counted from 1) can be made to fail.
struct LazyQueue {
  struct Write {
    int fd;
    const void* data;
    size_t length;
    uint64_t offset;
  };
  std::deque<Write> writes;
  size_t made = 0, fail_at = 0, most_queued = 0;
  int error = 0;
  uint64_t failed_at = 0;
  std::vector<std::pair<uint64_t, uint64_t>> write_backs;
};
LazyQueue* g_lazy = nullptr;
size_t g_lazy_fail_at = 0;

const MP4WriteQueueCalls kLazyCalls = {
    [] {
      g_lazy = new LazyQueue;
      g_lazy->fail_at = g_lazy_fail_at;
      return static_cast<void*>(g_lazy);
    },
    [](void* q, int fd, const void* data, size_t length, uint64_t offset, uint64_t wb_from, uint64_t wb_length) {
      auto* l = static_cast<LazyQueue*>(q);
      l->writes.push_back({fd, data, length, offset});
      l->most_queued = std::max(l->most_queued, l->writes.size());
      if (wb_length > 0) l->write_backs.emplace_back(wb_from, wb_length);
      return 0;
    },
    [](void* q, size_t pending, uint64_t* failed_at) {
      auto* l = static_cast<LazyQueue*>(q);
      while (l->writes.size() > pending) {
        const LazyQueue::Write w = l->writes.front();
        l->writes.pop_front();
        if (l->error != 0) continue;  // nothing more after a failure
        if (++l->made == l->fail_at ||
            ::pwrite(w.fd, w.data, w.length, static_cast<off_t>(w.offset)) != static_cast<ssize_t>(w.length)) {
          l->error = ENOSPC;
          l->failed_at = w.offset;
        }
      }
      if (l->error != 0) *failed_at = l->failed_at;
      return l->error;
    },
    [](void* q) {
      EXPECT_TRUE(static_cast<LazyQueue*>(q)->writes.empty());  // closed only once all were waited for
    },
};

enum class Mode { kLive, kStaged, kQueued };

class OutputFileWrites : public testing::TestWithParam<Mode> {};

TEST_P(OutputFileWrites, ReservedBlocksNeverShowInTheSizeAndTheBytesArriveWhole) {
  const Mode mode = GetParam();
  const bool staged = mode != Mode::kLive;
  const std::string path = (vnx::test::temp_dir() / ("output_file_" + std::to_string(int(mode)) + ".bin")).string();
  std::vector<uint8_t> expect;
  std::unique_ptr<LazyQueue> queue;
  {
    vnx::mp4::OutputFile f;
    ASSERT_TRUE(f.create(path));
    g_lazy_fail_at = 0;
    if (mode == Mode::kQueued) {
      ASSERT_TRUE(f.set_write_queue(&kLazyCalls));
    }
    ASSERT_TRUE(f.set_staging(staged));
    if (mode == Mode::kQueued) {
      ASSERT_NE(g_lazy, nullptr);
      queue.reset(g_lazy);
    }
    std::vector<uint8_t> head(11), body(20011);
    uint64_t pos = 0;
    // Across several reservation steps, sizes that do not align to pages.
    for (int i = 0; i < 900; ++i) {
      for (size_t k = 0; k < head.size(); ++k) head[k] = static_cast<uint8_t>(i + k);
      for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<uint8_t>(i * 7 + k);
      const size_t n = body.size() - static_cast<size_t>(i % 13) * 101;
      vnx::mp4::Slice parts[2] = {{head.data(), head.size()}, {body.data(), n}};
      ASSERT_TRUE(f.write_at(pos, parts, 2));
      expect.insert(expect.end(), head.begin(), head.end());
      expect.insert(expect.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
      pos += head.size() + n;
      if (i % 200 == 199) {
        // A header rewritten far behind the end, as a segment is closed.
        const uint8_t mark[4] = {uint8_t(i), 1, 2, 3};
        ASSERT_TRUE(f.write_at(8, mark, sizeof mark));
        std::copy(mark, mark + 4, expect.begin() + 8);
      }
      if (i % 97 == 0) {
        // Live every byte is on file; staged at most one buffer is not, queued one more a queued block.
        const uint64_t behind = pos - size_of(path);
        const uint64_t buffers = mode == Mode::kLive ? 0 : mode == Mode::kStaged ? 1 : vnx::mp4::OutputFile::kQueuedBlocks;
        ASSERT_LE(behind, buffers * vnx::mp4::OutputFile::kStagingSize) << "after sample " << i;
      }
    }
    // Cut back past what is still gathered, then go on from there.
    pos -= 5000;
    expect.resize(pos);
    ASSERT_TRUE(f.truncate(pos));
    ASSERT_TRUE(f.write_at(pos, expect.data(), 100));
    expect.insert(expect.end(), expect.begin(), expect.begin() + 100);
    ASSERT_GT(pos, uint64_t{16} << 20);
    ASSERT_TRUE(f.close());
  }
  uint64_t allocated = 0;
  const uint64_t size = size_of(path, &allocated);
  EXPECT_EQ(size, expect.size());
  // Whole blocks of the data plus a little for the file system's own use, not a reservation step.
  EXPECT_LE(allocated, size + (1u << 20));
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(got == expect);
  if (queue != nullptr) {
    // Up to the ring's buffers at a time.
    EXPECT_GE(queue->most_queued, 2u);
    EXPECT_LE(queue->most_queued, vnx::mp4::OutputFile::kQueuedBlocks);
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(LiveStagedAndQueued, OutputFileWrites,
                         testing::Values(Mode::kLive, Mode::kStaged, Mode::kQueued),
                         [](const testing::TestParamInfo<Mode>& p) {
                           return p.param == Mode::kLive ? "Live" : p.param == Mode::kStaged ? "Staged" : "Queued";
                         });

// Bytes built in place are the file's as written ones are; room is only
// given where they continue the gathered bytes and fit before the next
// write-out, which comes exactly at the end of a block.
TEST(OutputFile, BytesBuiltInPlaceJoinTheGatheredOnes) {
  const std::string path = (vnx::test::temp_dir() / "output_file_in_place.bin").string();
  constexpr size_t kBlock = vnx::mp4::OutputFile::kStagingSize;
  std::vector<uint8_t> want(kBlock + 300);
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint8_t>(i * 7 + 1);
  {
    vnx::mp4::OutputFile f;
    ASSERT_TRUE(f.create(path));
    ASSERT_TRUE(f.set_staging(true));
    ASSERT_TRUE(f.write_at(0, want.data(), 100));
    EXPECT_EQ(f.stage_room(101, 10), nullptr);           // not where the gathered bytes end
    EXPECT_EQ(f.stage_room(100, kBlock - 99), nullptr);  // past the block's end
    uint8_t* at = f.stage_room(100, kBlock - 100);
    ASSERT_NE(at, nullptr);
    std::memcpy(at, want.data() + 100, kBlock - 100);
    ASSERT_TRUE(f.commit_staged(kBlock - 100));  // the block is full: written out
    EXPECT_EQ(size_of(path), kBlock);
    at = f.stage_room(kBlock, 300);
    ASSERT_NE(at, nullptr);
    std::memcpy(at, want.data() + kBlock, 300);
    ASSERT_TRUE(f.commit_staged(300));
    ASSERT_TRUE(f.close());
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(got == want);
  std::remove(path.c_str());
}

// A program's write-back starter is asked for every 8 MiB written out, in
// order and without gaps, while the file already holds those bytes; with a
// write queue, the queue is handed the same ranges with its writes.
struct StarterCall {
  uint64_t offset, length, size_then;
};
std::vector<StarterCall> g_starter_calls;
void record_starter_call(int fd, uint64_t offset, uint64_t length) {
  struct stat st {};
  const uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  g_starter_calls.push_back({offset, length, size});
}

TEST(OutputFile, AWriteBackStarterIsAskedForEveryStepWrittenOut) {
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "queued" : "written here");
    const std::string path = (vnx::test::temp_dir() / "output_file_starter.bin").string();
    g_starter_calls.clear();
    g_lazy_fail_at = 0;
    std::vector<uint8_t> piece(100003, 0x5A);
    uint64_t pos = 0;
    std::unique_ptr<LazyQueue> queue;
    {
      vnx::mp4::OutputFile f;
      ASSERT_TRUE(f.create(path));
      if (queued) {
        ASSERT_TRUE(f.set_write_queue(&kLazyCalls));
      }
      ASSERT_TRUE(f.set_staging(true));
      if (queued) queue.reset(g_lazy);
      f.set_write_back_starter(record_starter_call);
      while (pos < (uint64_t{20} << 20)) {
        ASSERT_TRUE(f.write_at(pos, piece.data(), piece.size()));
        pos += piece.size();
      }
      ASSERT_TRUE(f.close());
    }
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (queued) {
      EXPECT_TRUE(g_starter_calls.empty());  // the queue starts them
      ranges = queue->write_backs;
    } else {
      for (const StarterCall& c : g_starter_calls) {
        EXPECT_GE(c.size_then, c.offset + c.length);
        ranges.emplace_back(c.offset, c.length);
      }
    }
    ASSERT_EQ(ranges.size(), 2u);
    uint64_t next = 0;
    for (const auto& [offset, length] : ranges) {
      EXPECT_EQ(offset, next);
      EXPECT_GE(length, uint64_t{8} << 20);
      next = offset + length;
    }
    EXPECT_EQ(size_of(path), pos);
    std::remove(path.c_str());
  }
}

TEST(OutputFile, AStagedWriteOutThatFailsFailsEveryLaterWrite) {
  vnx::mp4::OutputFile f;
  ASSERT_TRUE(f.create("/dev/full"));
  ASSERT_TRUE(f.set_staging(true));
  const uint8_t b[64] = {};
  EXPECT_TRUE(f.write_at(0, b, sizeof b));  // gathered only
  EXPECT_FALSE(f.sync());
  EXPECT_FALSE(f.write_at(sizeof b, b, sizeof b));
  EXPECT_EQ(f.stage_room(sizeof b, sizeof b), nullptr);  // nor can bytes be built in place
  EXPECT_FALSE(f.set_staging(false));
  EXPECT_FALSE(f.write_at(0, b, sizeof b));
  EXPECT_FALSE(f.close());
}

// A queued write that fails is seen at a later write or the sync: from then
// on every write fails, and the file holds only the blocks before it.
TEST(OutputFile, AQueuedWriteThatFailsFailsEveryLaterWrite) {
  const std::string path = (vnx::test::temp_dir() / "output_file_queue_fails.bin").string();
  constexpr size_t kBlock = vnx::mp4::OutputFile::kStagingSize;
  vnx::mp4::OutputFile f;
  ASSERT_TRUE(f.create(path));
  g_lazy_fail_at = 3;
  ASSERT_TRUE(f.set_write_queue(&kLazyCalls));
  ASSERT_TRUE(f.set_staging(true));
  std::unique_ptr<LazyQueue> queue(g_lazy);
  std::vector<uint8_t> piece(10000, 0x77);
  uint64_t pos = 0;
  bool failed = false;
  for (int i = 0; i < 1000 && !failed; ++i) {
    failed = !f.write_at(pos, piece.data(), piece.size());
    pos += piece.size();
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(f.write_at(pos, piece.data(), piece.size()));
  EXPECT_EQ(f.stage_room(pos, 10), nullptr);
  EXPECT_FALSE(f.sync());
  EXPECT_FALSE(f.close());
  EXPECT_EQ(queue->failed_at, 2 * kBlock);
  EXPECT_EQ(size_of(path), 2 * kBlock);
  std::remove(path.c_str());
}

}  // namespace
