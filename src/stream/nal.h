// NAL units of Annex B byte streams: the two scanners, the codec probes, the
// SPS finder and resolution query, the emulation-prevention remover. Pure functions over the caller's bytes: nothing is
// allocated, nothing is kept between calls, nothing is read past the size given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnx {

// Video mode codes of the stream description.
inline constexpr int kModeH264 = 21;
inline constexpr int kModeH264Alt = 22;  // taken as H.264 by the resolution query
inline constexpr int kModeH265 = 23;

// H.264 and H.265 NAL types the library uses.
inline constexpr uint32_t kH264NalSlice = 1;
inline constexpr uint32_t kH264NalIdr = 5;
inline constexpr uint32_t kH264NalSei = 6;
inline constexpr uint32_t kH264NalSps = 7;
inline constexpr uint32_t kH264NalPps = 8;
inline constexpr uint32_t kH265NalVps = 32;
inline constexpr uint32_t kH265NalSps = 33;
inline constexpr uint32_t kH265NalPps = 34;
inline constexpr uint32_t kH265NalPrefixSei = 39;

inline uint32_t h264_nal_type(uint8_t header) { return header & 0x1Fu; }
inline uint32_t h265_nal_type(uint8_t header) { return (header & 0x7Eu) >> 1; }

// One NAL unit found by a scanner: its type, its size and its first byte (the
// NAL header; the start code is not included). data points into the frame.
struct NalUnit {
  uint32_t type = 0;
  uint32_t size = 0;
  const uint8_t* data = nullptr;
};

// Finds the next NAL unit at or after start. Returns the bytes consumed from
// start (the next call, at start + result, begins at the following start
// code), 0 when no further NAL unit starts, -1 on a null argument. A start
// code may be preceded by any number of zero bytes. H.264 types.
int Inner_AnalyzeNalu(const uint8_t* data, int size, int start, NalUnit* nalu);
// The same with H.265 types and unsigned arithmetic (0 on a null argument).
uint32_t Inner_AnalyzeNaluH265(const uint8_t* data, uint32_t size, uint32_t start, NalUnit* nalu);

// One pass over the frame: 1 = looks like H.264 (or H.265), 0 = not, -1 = null data.
int probe_h264(const uint8_t* data, size_t size);
int probe_h265(const uint8_t* data, size_t size);

// Picture size from the first SPS of the frame for mode 21/22 (H.264) or 23
// (H.265): 0 when an SPS was found (width/height 0 when it could not be
// read), -1 otherwise. Sizes are those of the coded picture (1080 -> 1088).
int query_resolution(int mode, const uint8_t* data, size_t size, int* width, int* height);

// The first SPS of the given mode: 0 with *nal and *nal_len set, -1 when there
// is none or it is the last unit of the buffer. The length runs to the next
// 00 00 01, so a following four-byte start code leaves one zero counted.
int find_sps(int mode, const uint8_t* data, size_t size, const uint8_t** nal, uint32_t* nal_len);

// Offset of the first occurrence of pattern in data, -1 when none.
int64_t find_pattern(const uint8_t* data, size_t size, const uint8_t* pattern, size_t pattern_len);

// Copies src to dst dropping the 03 of every 00 00 03 that starts before the
// last three bytes. Writes at most dst_cap bytes; returns the bytes written.
size_t remove_emulation_prevention(const uint8_t* src, size_t len, uint8_t* dst, size_t dst_cap);

}  // namespace vnx
