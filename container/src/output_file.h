// The file a writer streams to: positioned writes straight to the operating
// system, no user-space buffering, so every accepted byte is the kernel's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vnx::mp4 {

struct Slice {
  const void* data;
  size_t size;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or truncates the file; false when it cannot be written.
  bool create(const std::string& path);
  // Writes all slices back to back at pos in one system call where the
  // kernel takes them whole; false on any failure (errno kept).
  bool write_at(uint64_t pos, const Slice* slices, int count);
  bool write_at(uint64_t pos, const void* data, size_t n) {
    Slice s{data, n};
    return write_at(pos, &s, 1);
  }
  bool sync();
  bool truncate(uint64_t size);
  bool close();
  bool is_open() const { return fd_ >= 0; }

 private:
  static constexpr uint64_t kReserveStep = 8ull << 20;
  void reserve_for(uint64_t end);
  int fd_ = -1;
  uint64_t reserved_end_ = 0;  // blocks are reserved up to here
  bool reserve_ = true;
};

}  // namespace vnx::mp4
