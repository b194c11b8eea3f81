// The disk's write-back of what record and convert write, started on a thread
// of the tool's: the recording's thread neither spends its time building the
// disk's requests nor waits when the disk's queue is full. Only a start: the
// library's syncs at the end still make the file durable.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "quiet_thread.h"

namespace {

void start_now(int fd, std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

class WriteBacks {
 public:
  WriteBacks() = default;
  WriteBacks(const WriteBacks&) = delete;
  WriteBacks& operator=(const WriteBacks&) = delete;
  ~WriteBacks() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

  // The writer's descriptor is only lent for the call: the queue holds a
  // duplicate. Where there is no thread or no room, the start is made here.
  void start(int fd, std::uint64_t offset, std::uint64_t length) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
      start_now(fd, offset, length);
      return;
    }
    if (queue(Range{own, offset, length})) return;
    start_now(own, offset, length);
    ::close(own);
  }

 private:
  struct Range {
    int fd;
    std::uint64_t offset, length;
  };
  static constexpr std::size_t kSlots = 64;

  bool queue(const Range& r) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!worker_.joinable()) {
        try {
          worker_ = vnx::tool::quiet_thread([this] { run(); });
        } catch (const std::system_error&) {
          return false;
        }
      }
      if (count_ == kSlots) return false;
      ring_[(first_ + count_) % kSlots] = r;
      ++count_;
    }
    wake_.notify_one();
    return true;
  }

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || count_ > 0; });
      if (count_ == 0) return;  // stopped, nothing left
      const Range r = ring_[first_];
      first_ = (first_ + 1) % kSlots;
      --count_;
      lock.unlock();
      start_now(r.fd, r.offset, r.length);
      ::close(r.fd);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::array<Range, kSlots> ring_{};
  std::size_t first_ = 0, count_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

WriteBacks& write_backs() {
  static WriteBacks w;
  return w;
}

}  // namespace

// Found by the library when the program defines it (see the bulk switch in record.cpp).
extern "C" {
extern __attribute__((visibility("default"))) void vnx_host_start_write_back(int fd, std::uint64_t offset,
                                                                             std::uint64_t length);
void vnx_host_start_write_back(int fd, std::uint64_t offset, std::uint64_t length) {
  write_backs().start(fd, offset, length);
}
}
