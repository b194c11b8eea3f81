// The blocks of what record and convert write, written on a thread of the
// tool's: the recording's thread gathers the next block meanwhile instead of
// spending half its time in the kernel's writes. The library hands the
// blocks over through the container's queue calls (MP4WriteQueueCalls).
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vnx::tool {

class WriteQueue {
 public:
  // A thread of its own, or nothing when none can be had (ok() false).
  WriteQueue();
  ~WriteQueue();
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;
  bool ok() const { return worker_.joinable(); }

  // As MP4WriteQueueCalls::submit, wait: in order, nothing after a failed write.
  int submit(int fd, const void* data, std::size_t length, std::uint64_t offset, std::uint64_t write_back_from,
             std::uint64_t write_back_length);
  int wait(std::size_t pending, std::uint64_t* failed_at);

 private:
  struct Write {
    int fd;
    const void* data;
    std::size_t length;
    std::uint64_t offset, write_back_from, write_back_length;
  };
  static constexpr std::size_t kSlots = 16;
  // Asleep, the thread is woken once this many writes wait, or when the caller waits for
  // them: a wake-up costs the caller more than the writing of a block.
  static constexpr std::size_t kWakeAt = 3;

  void run();
  static bool write(const Write& w, std::uint64_t* failed_at);  // false: failed (errno, where)

  std::mutex mu_;
  std::condition_variable work_, done_;
  std::array<Write, kSlots> ring_{};
  std::size_t first_ = 0, count_ = 0;  // taken and unfinished: a write leaves the ring once made or dropped
  bool asleep_ = false, waiting_ = false, stop_ = false;
  std::size_t wake_at_ = 0;  // the waiting caller's: unfinished writes it is woken at
  int error_ = 0;
  std::uint64_t failed_at_ = 0;
  std::thread worker_;
};

}  // namespace vnx::tool
