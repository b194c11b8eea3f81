// Helpers of the container reading tests: ffprobe's view of a file, raw file
// bytes, and a small box builder for hand-made movies.
#pragma once

#include "files.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "box_walk.h"

namespace vnx::test {

using Fields = std::map<std::string, std::string>;

// ffprobe -show_entries with compact key=value output, one map per line.
std::vector<Fields> ffprobe_entries(const std::filesystem::path& file, const std::string& entries);

// Big-endian box building.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes& u8(uint32_t x);
  Bytes& u16(uint32_t x);
  Bytes& u24(uint32_t x);
  Bytes& u32(uint32_t x);
  Bytes& u64(uint64_t x);
  Bytes& str(const std::string& s);  // raw bytes, no terminator
  Bytes& raw(const std::vector<uint8_t>& b);
  Bytes& zeros(size_t n);
};
std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& body);
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts);

// Rebuilds a movie box payload: every stco becomes co64 with offsets + delta.
std::vector<uint8_t> moov_to_co64(const std::vector<uint8_t>& moov_box, int64_t delta);

}  // namespace vnx::test
