#include "read_source.h"

#include <algorithm>
#include <cstdio>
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

class StdioSource final : public Source {
 public:
  StdioSource(FILE* f, uint64_t size) : f_(f) { size_ = size; }
  ~StdioSource() override { close(); }
  bool read_at(uint64_t pos, void* buf, uint64_t n) override {
    if (f_ == nullptr || pos > size_ || n > size_ - pos) return false;
    if (n == 0) return true;
    if (pos != cur_) {
      if (pos > uint64_t(std::numeric_limits<off_t>::max()) || fseeko(f_, off_t(pos), SEEK_SET) != 0) {
        cur_ = kUnknown;
        return false;
      }
      cur_ = pos;
    }
    size_t got = fread(buf, 1, n, f_);
    if (got != n) {
      cur_ = kUnknown;
      return false;
    }
    cur_ += n;
    return true;
  }
  void close() override {
    if (f_ != nullptr) fclose(f_);
    f_ = nullptr;
  }

 private:
  static constexpr uint64_t kUnknown = ~uint64_t(0);
  FILE* f_;
  uint64_t cur_ = kUnknown;
};

}  // namespace

std::unique_ptr<Source> open_stdio_source(const char* name) {
  FILE* f = fopen(name, "rb");
  if (f == nullptr) return nullptr;
  off_t end = -1;
  if (fseeko(f, 0, SEEK_END) == 0) end = ftello(f);
  if (end < 0) {
    fclose(f);
    return nullptr;
  }
  auto src = std::unique_ptr<Source>(new (std::nothrow) StdioSource(f, uint64_t(end)));
  if (!src) fclose(f);
  return src;
}

std::unique_ptr<Source> open_provider_source(const char* name, const MP4FileProvider& p) {
  if (p.open == nullptr || p.seek == nullptr || p.read == nullptr || p.close == nullptr ||
      p.getSize == nullptr)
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
