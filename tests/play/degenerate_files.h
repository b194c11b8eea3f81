// Small MP4 files whose tables claim what no real file holds: huge sample counts and sizes,
// every sample at one time, one key frame far back, many tiny boxes. Made in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vnx::test {

struct DegenerateFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<DegenerateFile> degenerate_files();

}  // namespace vnx::test
