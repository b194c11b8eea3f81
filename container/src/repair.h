// Repair of an unfinished recording of ours (the process died or the power
// failed before MP4Close): the recovery records inside mdat (recovery.h) are
// walked from the first segment to the last, and a copy is written whose
// movie box the writer builds from the rebuilt tables, exactly as MP4Close
// would have.
//
// The copy keeps the damaged file's bytes in place up to the end of the last
// sample kept (so every chunk offset stays what the writer had), with each
// segment closed as one mdat of its exact size and every earlier movie box
// turned into a free box; then the movie box and the 136-byte zero free box.
// The damaged file is read once, front to back, and never modified (unless
// the caller asks for its reserved blocks to be given back).
//
// A sample is kept when its record and its bytes check out. A record that
// does not is skipped: the walk looks for the next place where a whole record
// checks out, and a closed segment's stated size leads to the next segment.
// The samples of the fullest valid movie box in the input are kept as well,
// so a damaged record never costs a sample that box lists. Records of the
// first version carry no check over the sample bytes: their walk stops at
// the first bad record, and the last sample before that point is dropped
// when its last byte is zero (what a power cut leaves).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vnx::mp4 {

struct RepairTrackReport {
  uint32_t id = 0;
  uint32_t handler = 0;      // "vide", "soun" as a four-character code
  uint64_t samples = 0;      // in the repaired file
  uint64_t damaged = 0;      // sample records found whose bytes did not check out
  uint64_t duration_ms = 0;  // of the samples in the repaired file
  uint64_t listed_ms = 0;    // of the samples the input's fullest movie box lists
};

struct RepairReport {
  uint64_t samples = 0;  // samples in the repaired file
  uint32_t tracks = 0;
  uint64_t kept_bytes = 0;      // of the damaged file, copied into the repaired one
  uint64_t file_size = 0;       // of the damaged file
  uint64_t unused_bytes = 0;    // of the damaged file that held nothing usable
  uint64_t listed_samples = 0;  // by the input's fullest valid movie box, 0 when none
  std::vector<RepairTrackReport> per_track;
};

struct RepairOptions {
  bool release_reserved = false;  // give back blocks reserved past the damaged file's end
  bool check_only = false;        // fill the report, write nothing
};

// False (and no output file left behind) when the damaged file is missing,
// empty, not MP4, not a recording of ours, the same file as the output, holds
// no sample that can be recovered, or the copy cannot be written or read back.
// The report is filled whenever the file was found to be ours.
[[nodiscard]] bool repair_file(const std::string& damaged, const std::string& repaired, RepairReport* report = nullptr,
                               const RepairOptions& options = {});

}  // namespace vnx::mp4
