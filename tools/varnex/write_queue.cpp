/*
 * Takes file writes from a caller and makes them in order on one worker thread, through a fixed
 * ring guarded by a mutex. The ring holds only descriptors and pointers, so the caller must keep
 * both valid until a wait shows the write has left the ring. A failed write is reported by wait,
 * not by submit, and the error stays for the queue's life. The C functions at the end wrap the
 * class behind an opaque pointer.
 */
#include "write_queue.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "quiet_thread.h"

extern "C" void vnx_host_start_write_back(int fd, std::uint64_t offset, std::uint64_t length);

namespace vnx::tool {

WriteQueue::WriteQueue() {
  try {
    worker_ = quiet_thread([this] { run(); });
  } catch (const std::system_error&) {
    // no thread: ok() says so, and the library writes the blocks itself
  }
}

WriteQueue::~WriteQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    // The worker's wait tests only asleep_, so stop_ alone would leave it sleeping and the join
    // would hang. It returns once the ring is empty, so queued writes are still made.
    asleep_ = false;
  }
  work_.notify_one();
  if (worker_.joinable()) worker_.join();
}

int WriteQueue::submit(int fd, const void* data, std::size_t length, std::uint64_t offset,
                       std::uint64_t write_back_from, std::uint64_t write_back_length) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (count_ == kSlots || stop_) return -1;
    // With first_ 14 and count_ 3, the new entry goes to slot 17 % 16 = 1.
    ring_[(first_ + count_) % kSlots] = Write{fd, data, length, offset, write_back_from, write_back_length};
    ++count_;
    wake = asleep_ && count_ >= kWakeAt;
    if (wake) asleep_ = false;
  }
  if (wake) work_.notify_one();
  return 0;
}

int WriteQueue::wait(std::size_t pending, std::uint64_t* failed_at) {
  std::unique_lock<std::mutex> lock(mu_);
  if (count_ > pending) {
    // One or two writes do not wake the worker in submit; without this wake-up the caller would
    // wait for them forever.
    if (asleep_) {
      asleep_ = false;
      work_.notify_one();
    }
    // Once asleep, the caller sleeps until half of what it allows is left: woken for every
    // block, it would spend more on the wake-ups than the thread saves it.
    wake_at_ = pending / 2;
    waiting_ = true;
    // With pending 4 and five writes unfinished, this sleeps until two are left; pending 0 or 1
    // waits for an empty ring.
    done_.wait(lock, [&] { return count_ <= wake_at_; });
    waiting_ = false;
  }
  if (error_ != 0 && failed_at != nullptr) *failed_at = failed_at_;
  return error_;
}

bool WriteQueue::write(const Write& w, std::uint64_t* failed_at) {
  const auto* p = static_cast<const std::uint8_t*>(w.data);
  std::size_t left = w.length;
  std::uint64_t at = w.offset;
  while (left > 0) {
    // A short write goes on from where it stopped: if 200 of 500 bytes at offset 1000 are written
    // and the next call fails, *failed_at is 1200.
    const ssize_t n = ::pwrite(w.fd, p, left, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      *failed_at = at;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

void WriteQueue::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (count_ == 0) {
      if (stop_) return;
      asleep_ = true;
      work_.wait(lock, [this] { return !asleep_; });
      continue;
    }
    const Write w = ring_[first_];
    const bool failed_before = error_ != 0;
    lock.unlock();
    // After a failed write nothing more is written: the file ends at the bytes that made it.
    int e = 0;
    std::uint64_t at = 0;
    if (!failed_before) {
      if (!write(w, &at)) {
        // Zero means success below, so a failure must never carry it.
        e = errno != 0 ? errno : EIO;
      } else if (w.write_back_length > 0) {
        vnx_host_start_write_back(w.fd, w.write_back_from, w.write_back_length);
      }
    }
    lock.lock();
    // The slot is released only after the write, so count_ includes the one in progress and its
    // buffer is not reused early. Entries dropped after an error are counted off too, which lets
    // waiters finish.
    first_ = (first_ + 1) % kSlots;
    --count_;
    if (e != 0 && error_ == 0) {
      error_ = e;
      failed_at_ = at;
    }
    if (waiting_ && count_ <= wake_at_) done_.notify_one();
  }
}

}  // namespace vnx::tool

// Found by the library when the program defines them (see the bulk switch in record.cpp).
extern "C" {
extern __attribute__((visibility("default"))) void* vnx_host_open_write_queue(void);
extern __attribute__((visibility("default"))) int vnx_host_submit_write(void* queue, int fd, const void* data,
                                                                        size_t length, uint64_t offset,
                                                                        uint64_t write_back_from,
                                                                        uint64_t write_back_length);
extern __attribute__((visibility("default"))) int vnx_host_wait_writes(void* queue, size_t pending,
                                                                       uint64_t* failed_at);
extern __attribute__((visibility("default"))) void vnx_host_close_write_queue(void* queue);

void* vnx_host_open_write_queue(void) {
  auto* q = new (std::nothrow) vnx::tool::WriteQueue;
  if (q != nullptr && !q->ok()) {
    delete q;
    q = nullptr;
  }
  return q;
}

int vnx_host_submit_write(void* queue, int fd, const void* data, size_t length, uint64_t offset,
                          uint64_t write_back_from, uint64_t write_back_length) {
  return static_cast<vnx::tool::WriteQueue*>(queue)->submit(fd, data, length, offset, write_back_from,
                                                            write_back_length);
}

int vnx_host_wait_writes(void* queue, size_t pending, uint64_t* failed_at) {
  return static_cast<vnx::tool::WriteQueue*>(queue)->wait(pending, failed_at);
}

// Blocks until the queued writes are done; their result is lost unless vnx_host_wait_writes with
// pending 0 came first.
void vnx_host_close_write_queue(void* queue) { delete static_cast<vnx::tool::WriteQueue*>(queue); }
}
