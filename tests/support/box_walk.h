// A small ISO BMFF walker over a whole file in memory, for tests that look at
// the boxes a file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vnx::test {

uint32_t be32(const uint8_t* p);
uint64_t be64(const uint8_t* p);

struct BoxRef {
  uint64_t offset = 0;  // of the header
  uint64_t size = 0;
  uint64_t header = 0;  // 8 or 16
  uint32_t type = 0;
  const uint8_t* payload(const std::vector<uint8_t>& f) const { return f.data() + offset + header; }
  uint64_t payload_size() const { return size - header; }
  uint64_t body() const { return offset + header; }
  uint64_t end() const { return offset + size; }
  std::string code() const;  // the type as four characters
};

// The boxes between begin and end; a size 0 runs to end; the walk stops at a
// header that does not fit.
std::vector<BoxRef> child_boxes(const std::vector<uint8_t>& f, uint64_t begin, uint64_t end);
std::vector<BoxRef> top_boxes(const std::vector<uint8_t>& f);
// The first box along a path such as "moov/trak/mdia/minf/stbl/stsd" (index picks among traks).
bool find_box(const std::vector<uint8_t>& f, const std::string& path, BoxRef* out, int trak_index = 0);

}  // namespace vnx::test
