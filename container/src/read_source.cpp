#include "read_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace vnx::mp4 {
namespace {

// Provider-backed reads; the provider may return short counts.
class ProviderSource final : public Source {
 public:
  ProviderSource(const MP4FileProvider& p, void* h, uint64_t size) : p_(p), h_(h) { size_ = size; }
  ~ProviderSource() override { close(); }
  bool read_at(uint64_t pos, void* buf, uint64_t n) override {
    if (h_ == nullptr || pos > size_ || n > size_ - pos) return false;
    if (n == 0) return true;
    if (pos != cur_) {
      if (pos > uint64_t(std::numeric_limits<int64_t>::max()) || p_.seek(h_, int64_t(pos))) {
        cur_ = kUnknown;
        return false;
      }
      cur_ = pos;
    }
    auto* out = static_cast<uint8_t*>(buf);
    uint64_t done = 0;
    while (done < n) {
      int64_t want = int64_t(std::min<uint64_t>(n - done, kChunk));
      int64_t got = 0;
      if (p_.read(h_, out + done, want, &got, want) || got <= 0 || got > want) {
        cur_ = kUnknown;
        return false;
      }
      done += uint64_t(got);
      cur_ += uint64_t(got);
    }
    return true;
  }
  void close() override {
    if (h_ != nullptr && p_.close != nullptr) p_.close(h_);
    h_ = nullptr;
  }

 private:
  static constexpr uint64_t kChunk = 1u << 26;
  static constexpr uint64_t kUnknown = ~uint64_t(0);
  MP4FileProvider p_;
  void* h_;
  uint64_t cur_ = kUnknown;
};

// Reads by offset, with no seek: samples of a recording never lie back to back
// (records sit between them), so each read names its own place. A read smaller
// than a window is served from one of two windows of the file, each read in one
// call; larger ones go straight into the caller's buffer.
class FileSource final : public Source {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd) { size_ = size; }
  ~FileSource() override { close(); }
  bool read_at(uint64_t pos, void* buf, uint64_t n) override {
    if (fd_ < 0 || pos > size_ || n > size_ - pos) return false;
    if (n == 0) return true;
    for (int i = 0; i < kWindows; ++i) {
      const Window& w = windows_[i];
      if (pos >= w.pos && n <= w.len && pos - w.pos <= w.len - n) {
        std::memcpy(buf, bytes_.get() + i * kWindow + (pos - w.pos), n);
        last_ = i;
        return true;
      }
    }
    // The window used longer ago goes: a player reads video and audio that
    // lie apart in the file in turn, one window each. A window's first fill
    // is short, so that a handle opened for a look at a few samples does not
    // fault in the whole window.
    const int i = 1 - last_;
    Window& w = windows_[i];
    const uint64_t span = w.filled ? kWindow : kFirstFill;
    if (n >= span) return read_fully(pos, buf, n);
    if (bytes_ == nullptr) bytes_.reset(new (std::nothrow) uint8_t[kWindows * kWindow]);
    if (bytes_ == nullptr) return read_fully(pos, buf, n);
    uint8_t* at = bytes_.get() + i * kWindow;
    const uint64_t want = std::min<uint64_t>(span, size_ - pos);
    w.len = 0;
    if (!read_fully(pos, at, want)) return false;
    w.pos = pos;
    w.len = want;
    w.filled = true;
    last_ = i;
    std::memcpy(buf, at, n);
    return true;
  }
  bool read_direct(uint64_t pos, void* buf, uint64_t n) override {
    if (fd_ < 0 || pos > size_ || n > size_ - pos) return false;
    return n == 0 || read_fully(pos, buf, n);
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  static constexpr uint64_t kWindow = 256u << 10;
  static constexpr uint64_t kFirstFill = 64u << 10;
  static constexpr int kWindows = 2;
  struct Window {
    uint64_t pos = 0, len = 0;
    bool filled = false;
  };
  bool read_fully(uint64_t pos, void* buf, uint64_t n) {
    auto* out = static_cast<uint8_t*>(buf);
    while (n > 0) {
      if (pos > uint64_t(std::numeric_limits<off_t>::max())) return false;
      const ssize_t got = ::pread(fd_, out, std::min<uint64_t>(n, 1u << 30), off_t(pos));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      pos += uint64_t(got);
      n -= uint64_t(got);
    }
    return true;
  }
  int fd_;
  std::unique_ptr<uint8_t[]> bytes_;  // the windows, kWindow bytes each
  Window windows_[kWindows];
  int last_ = 0;  // the window read from last
};

}  // namespace

std::unique_ptr<Source> open_file_source(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) {
    ::close(fd);
    return nullptr;
  }
  auto src = std::unique_ptr<Source>(new (std::nothrow) FileSource(fd, uint64_t(st.st_size)));
  if (!src) ::close(fd);
  return src;
}

std::unique_ptr<Source> open_provider_source(const char* name, const MP4FileProvider& p) {
  if (p.open == nullptr || p.seek == nullptr || p.read == nullptr || p.close == nullptr || p.getSize == nullptr)
    return nullptr;
  void* h = p.open(name, FILEMODE_READ);
  if (h == nullptr) return nullptr;
  int64_t size = -1;
  if (p.getSize(h, &size) || size < 0) {
    p.close(h);
    return nullptr;
  }
  auto src = std::unique_ptr<Source>(new (std::nothrow) ProviderSource(p, h, uint64_t(size)));
  if (!src) p.close(h);
  return src;
}

}  // namespace vnx::mp4
