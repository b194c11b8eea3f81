// Small MP4 files whose tables claim what no real file holds: huge sample counts and sizes,
// every sample at one time, one key frame far back, many tiny boxes. Made in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vnx::test {

struct DegenerateFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<DegenerateFile> degenerate_files();

// What each call gave on one file, in the order they are made.
struct DegenerateOutcome {
  int is_mp4 = 0, logic_info = 0, digest = 0, repair = 0;
  bool opened = false;
  uint32_t max_frame_size = 0;
  int frames = 0;  // read before the first failure; -1: reading never failed
  uint32_t last_frame_ms = 0;
  bool stopped_inside = false;  // the first failure came before the last frame
  int start_time = 0, end_time = 0;
  uint64_t start_ms = 0, end_ms = 0;
  uint32_t number_at_end = 0;
  int back_from_end = 0;
  uint32_t number_at_1s = 0;
  int absolute = 0, back_by_time = 0, forward = 0, back = 0, read_after = 0;
  int file_info = 0, encrypt = 0;
  uint32_t encrypt_state = 0;
  int head = 0, sign = 0, close = 0;
  std::string text() const;
};

// Every call on the file at path, repair into repaired: the inspection calls, MP4_Open, reading
// until the first failure, moves forward and back, the queries, MP4_Close.
DegenerateOutcome exercise(const std::filesystem::path& path, const std::filesystem::path& repaired);

}  // namespace vnx::test
