// Repair of an unfinished recording of ours (the process died or the power
// failed before MP4Close): the recovery records inside mdat (recovery.h) are
// walked from the first segment to the last, each checked against the file
// size and the record before it, and a copy is written whose movie box the
// writer builds from the rebuilt tables, exactly as MP4Close would have.
//
// The copy keeps the damaged file's bytes in place up to the end of the last
// whole record (so every chunk offset stays what the writer had), with each
// segment closed as one mdat of its exact size and every earlier movie box
// turned into a free box; then the movie box and the 136-byte zero free box.
// The damaged file is read once, front to back, and never modified.
//
// A sample is kept when its record and all its bytes are in the file. The
// last sample in front of the point where the walk stops is dropped when its
// last byte is zero: a tail that the operating system never wrote reads as
// zeros after a power loss, and the codecs we record end a frame with a
// non-zero byte.
#pragma once

#include <cstdint>
#include <string>

namespace vnx::mp4 {

struct RepairReport {
  uint64_t samples = 0;      // samples in the repaired file
  uint32_t tracks = 0;
  uint64_t kept_bytes = 0;   // of the damaged file, up to the last whole record
  uint64_t file_size = 0;    // of the damaged file
};

// False (and no output file left behind) when the damaged file is missing,
// empty, not MP4, not a recording of ours, the same file as the output, or
// the copy cannot be written.
bool repair_file(const std::string& damaged, const std::string& repaired, RepairReport* report = nullptr);

}  // namespace vnx::mp4
