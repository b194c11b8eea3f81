#include "output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vnx::mp4 {

bool OutputFile::create(const std::string& path) {
  close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

bool OutputFile::write_at(uint64_t pos, const Slice* slices, int count) {
  if (fd_ < 0 || count <= 0 || count > 8) return false;
  iovec iov[8];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (slices[i].size == 0) continue;
    iov[n].iov_base = const_cast<void*>(slices[i].data);
    iov[n].iov_len = slices[i].size;
    ++n;
  }
  int first = 0;
  while (first < n) {
    ssize_t w = ::pwritev(fd_, iov + first, n - first, static_cast<off_t>(pos));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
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

bool OutputFile::sync() { return fd_ >= 0 && ::fdatasync(fd_) == 0; }

bool OutputFile::truncate(uint64_t size) {
  return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool OutputFile::close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0;
}

}  // namespace vnx::mp4
