// Where a read file's bytes come from: the file itself or the caller's provider.
#pragma once

#include <cstdint>
#include <memory>

#include "mp4v2/mp4v2.h"

namespace vnx::mp4 {

class Source {
 public:
  virtual ~Source() = default;
  // Exactly n bytes at pos, or false.
  virtual bool read_at(uint64_t pos, void* buf, uint64_t n) = 0;
  // The same, read straight into buf: for the movie box and its tables, which
  // are read once or in blocks of their own and would only push samples out
  // of a read window.
  virtual bool read_direct(uint64_t pos, void* buf, uint64_t n) { return read_at(pos, buf, n); }
  virtual void close() = 0;
  uint64_t size() const { return size_; }

 protected:
  uint64_t size_ = 0;
};

std::unique_ptr<Source> open_file_source(const char* name);
std::unique_ptr<Source> open_provider_source(const char* name, const MP4FileProvider& provider);

}  // namespace vnx::mp4
