// Internals shared by the byte-by-byte scanners and the start-code finder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnx::detail {

// The byte-by-byte scan for one NAL unit at or after start: bytes consumed
// from start (0 when none), with the unit's first byte and size.
size_t scan_next_nal(const uint8_t* data, size_t size, size_t start, size_t* nal_start, size_t* nal_size);

// Probe counters, visited at each NAL header offset i (after 00 00 01) with
// i + 2 < size (H.264) or i + 1 < size (H.265); false ends the probe with 0.
struct H264ProbeState {
  int sps = 0, pps = 0, idr = 0, slices = 0, res = 0;
  bool visit(const uint8_t* data, size_t size, size_t i);
  int result() const;
};
struct H265ProbeState {
  int vps = 0, sps = 0, pps = 0, irap = 0;
  bool visit(const uint8_t* data, size_t size, size_t i);
  int result() const;
};

}  // namespace vnx::detail
