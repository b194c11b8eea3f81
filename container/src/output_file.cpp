#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "failure.h"

namespace vnx::mp4 {

namespace {

// The failure reason of a write (pos = its offset) or of a sync (no offset).
bool io_failed(const char* what, const uint64_t* pos) {
  const int e = errno;
  const MP4FailKind kind = e == ENOSPC || e == EDQUOT ? MP4_FAIL_NO_SPACE : MP4_FAIL_IO;
  if (pos != nullptr) {
    failed(kind, "%s at %llu: %s", what, static_cast<unsigned long long>(*pos), std::strerror(e));
  } else {
    failed(kind, "%s: %s", what, std::strerror(e));
  }
  errno = e;
  return false;
}

}  // namespace

bool OutputFile::create(const std::string& path) {
  (void)close();  // a file still open here is given up for the new one
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  reserved_end_ = 0;
  reserve_step_ = kMinReserveStep;
  reserve_ = true;
  blocks_.clear();
  stage_ = nullptr;
  stage_len_ = 0;
  stage_error_ = 0;
  write_back_from_ = write_back_end_ = 0;
  if (fd_ < 0) return false;
  // A new name lives in its folder: sync the folder, or a power cut can
  // lose the whole recording however often its data was synced.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return true;  // a folder we may not read: nothing more can be done
  bool ok = ::fsync(dfd) == 0 || errno == EINVAL;
  ::close(dfd);
  if (!ok) (void)close();  // the folder's failed sync is the failure to report
  return ok;
}

bool OutputFile::set_staging(bool on) {
  if (!on) {
    bool ok = write_out();
    ok = close_queue() && ok;
    blocks_.clear();
    stage_ = nullptr;
    return ok;
  }
  if (stage_ == nullptr) {
    blocks_.emplace_back(new (std::nothrow) uint8_t[kStagingSize]);
    if (blocks_.back() == nullptr) {
      blocks_.clear();
      return false;
    }
    block_ = 0;
    stage_ = blocks_[0].get();
  }
  // A bulk job reserves in the largest steps: fewer calls, and a killed job is run again.
  reserve_step_ = kMaxReserveStep;
  open_queue();
  return true;
}

bool OutputFile::set_write_queue(const MP4WriteQueueCalls* calls) {
  bool ok = write_out();
  ok = close_queue() && ok;
  queue_calls_ = calls != nullptr && calls->open != nullptr && calls->submit != nullptr && calls->wait != nullptr &&
                         calls->close != nullptr
                     ? calls
                     : nullptr;
  open_queue();
  return ok;
}

void OutputFile::open_queue() {
  if (queue_ != nullptr || queue_calls_ == nullptr || stage_ == nullptr || fd_ < 0) return;
  // The ring of buffers the queued blocks stay in; without it the blocks are written here.
  while (blocks_.size() < kQueuedBlocks) {
    blocks_.emplace_back(new (std::nothrow) uint8_t[kStagingSize]);
    if (blocks_.back() == nullptr) {
      blocks_.pop_back();
      return;
    }
  }
  queue_ = queue_calls_->open();
  if (queue_ == nullptr) keep_one_block();
}

bool OutputFile::close_queue() {
  if (queue_ == nullptr) return true;
  const bool ok = wait_queued(0);
  queue_calls_->close(queue_);
  queue_ = nullptr;
  keep_one_block();
  return ok;
}

void OutputFile::keep_one_block() {
  // Nothing is queued: the gathering buffer is the only one needed.
  std::swap(blocks_[0], blocks_[block_]);
  blocks_.resize(1);
  block_ = 0;
  stage_ = blocks_[0].get();
}

bool OutputFile::wait_queued(size_t pending) {
  if (queue_ == nullptr || queued_ <= pending) return stage_error_ == 0;
  uint64_t failed_at = 0;
  const int e = queue_calls_->wait(queue_, pending, &failed_at);
  queued_ = pending;
  if (e == 0) return true;
  if (stage_error_ == 0) {
    errno = e;
    (void)io_failed("write", &failed_at);
    stage_error_ = e;
  }
  errno = stage_error_;
  return false;
}

bool OutputFile::write_out() {
  if (stage_error_ != 0) {
    errno = stage_error_;
    return false;
  }
  if (stage_len_ == 0) return true;
  uint64_t wb_from = 0, wb_length = 0;
  next_write_back(stage_pos_, stage_len_, &wb_from, &wb_length);
  bool ok = false;
  if (queue_ != nullptr) reserve_for(stage_pos_ + stage_len_);
  if (queue_ != nullptr && queue_calls_->submit(queue_, fd_, stage_, stage_len_, stage_pos_, wb_from, wb_length) == 0) {
    ++queued_;
    // The next buffer of the ring was queued kQueuedBlocks writes ago: it is free once at most
    // the ones after it are unfinished.
    block_ = (block_ + 1) % blocks_.size();
    stage_ = blocks_[block_].get();
    ok = wait_queued(blocks_.size() - 1);
  } else {
    // Written here; one the queue did not take comes after everything queued before it.
    Slice s{stage_, stage_len_};
    ok = wait_queued(0) && write_through(stage_pos_, &s, 1);
    if (ok && wb_length > 0) start_write_back(wb_from, wb_length);
  }
  if (!ok && stage_error_ == 0) stage_error_ = errno != 0 ? errno : EIO;
  stage_len_ = 0;
  return ok;
}

void OutputFile::next_write_back(uint64_t pos, size_t n, uint64_t* from, uint64_t* length) {
  // A bulk job ends with a sync of everything it wrote: the disk is set to
  // work on the bytes while later ones are gathered, so that sync finds
  // little left. Only a start: durability still comes from the syncs.
  *from = *length = 0;
  if (pos != write_back_end_) {
    write_back_from_ = pos;
  }
  write_back_end_ = pos + n;
  if (write_back_end_ - write_back_from_ < kWriteBackStep) return;
  *from = write_back_from_;
  *length = write_back_end_ - write_back_from_;
  write_back_from_ = write_back_end_;
}

void OutputFile::start_write_back(uint64_t from, uint64_t length) {
  if (write_back_starter_ != nullptr) {
    write_back_starter_(fd_, from, length);
  } else {
    (void)::sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  }
}

void OutputFile::reserve_for(uint64_t end) {
  // Blocks reserved ahead of the data in large steps, past the file's size: the file system
  // then finds them allocated instead of booking them on every write. Where it cannot
  // (no support, no space), plain writes go on and report any real failure themselves.
  if (!reserve_ || end <= reserved_end_) return;
  uint64_t to = end + reserve_step_;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_end_),
                  static_cast<off_t>(to - reserved_end_)) != 0) {
    reserve_ = false;
    return;
  }
  reserved_end_ = to;
}

bool OutputFile::write_at(uint64_t pos, const Slice* slices, int count) {
  if (fd_ < 0 || count <= 0 || count > 8) return false;
  if (stage_ == nullptr) return write_through(pos, slices, count);
  if (stage_error_ != 0 || (stage_len_ > 0 && pos != stage_pos_ + stage_len_)) {
    if (!write_out()) return false;
  }
  if (stage_len_ == 0) stage_pos_ = pos;
  for (int i = 0; i < count; ++i) {
    const auto* p = static_cast<const uint8_t*>(slices[i].data);
    size_t left = slices[i].size;
    while (left > 0) {
      const size_t room = room_to_block_end(stage_pos_ + stage_len_);
      const size_t n = left < room ? left : room;
      std::memcpy(stage_ + stage_len_, p, n);
      if (!commit_staged(n)) return false;
      p += n;
      left -= n;
    }
  }
  return true;
}

uint8_t* OutputFile::stage_room(uint64_t pos, size_t n) {
  if (fd_ < 0 || stage_ == nullptr || stage_error_ != 0) return nullptr;
  if (stage_len_ > 0 && pos != stage_pos_ + stage_len_) return nullptr;
  if (n > room_to_block_end(pos)) return nullptr;
  if (stage_len_ == 0) stage_pos_ = pos;
  return stage_ + stage_len_;
}

bool OutputFile::commit_staged(size_t n) {
  // Write-outs end on multiples of kStagingSize in the file: no page is then
  // written in two parts, one of them perhaps already on its way to the
  // disk, and the kernel can cache the range in large pages. The stage starts
  // at most kStagingSize before such an end, so it always has room.
  const uint64_t at = stage_pos_ + stage_len_ + n;
  stage_len_ += n;
  if (at % kStagingSize != 0) return true;
  if (!write_out()) return false;
  stage_pos_ = at;
  return true;
}

bool OutputFile::write_through(uint64_t pos, const Slice* slices, int count) {
  iovec iov[8];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (slices[i].size == 0) continue;
    iov[n].iov_base = const_cast<void*>(slices[i].data);
    iov[n].iov_len = slices[i].size;
    ++n;
  }
  uint64_t total = 0;
  for (int i = 0; i < n; ++i) total += iov[i].iov_len;
  reserve_for(pos + total);
  int first = 0;
  while (first < n) {
    ssize_t w = ::pwritev(fd_, iov + first, n - first, static_cast<off_t>(pos));
    if (w < 0) {
      if (errno == EINTR) continue;
      return io_failed("write", &pos);
    }
    if (w == 0) {
      errno = ENOSPC;
      return io_failed("write", &pos);
    }
    pos += static_cast<uint64_t>(w);
    size_t left = static_cast<size_t>(w);
    while (first < n && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (first < n) {
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

bool OutputFile::sync() {
  if (fd_ < 0 || !write_out() || !wait_queued(0)) return false;
  return ::fdatasync(fd_) == 0 || io_failed("sync", nullptr);
}

bool OutputFile::truncate(uint64_t size) {
  if (fd_ < 0) return false;
  // Gathered bytes past the new end are dropped, the rest written out.
  if (stage_len_ > 0 && size < stage_pos_ + stage_len_) stage_len_ = size > stage_pos_ ? size - stage_pos_ : 0;
  if (!write_out() || !wait_queued(0)) return false;
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool OutputFile::close() {
  if (fd_ < 0) return true;
  bool written = write_out();
  written = close_queue() && written;
  blocks_.clear();
  stage_ = nullptr;
  if (reserved_end_ != 0) {
    // Give back what was reserved past the end (the size stays as written).
    struct stat st;
    if (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) < reserved_end_) {
      ::ftruncate(fd_, st.st_size);
    }
    reserved_end_ = 0;
  }
  int r = ::close(fd_);
  fd_ = -1;
  return written && r == 0;
}

}  // namespace vnx::mp4
