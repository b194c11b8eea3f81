// Start codes of a whole frame found once, at memory speed, as the list of its
// NAL units. The list is exactly what walking the frame with Inner_AnalyzeNalu
// (or Inner_AnalyzeNaluH265) from offset 0 gives, so the probe, the NAL walk
// and the writers' rescan can share one search instead of each reading every byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnx {

// The four-byte start code put in front of NAL units in Annex B output.
inline constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

enum class NalCodec : uint8_t { kH264, kH265 };

// One NAL unit of a frame. offset is that of the NAL header; end is where the
// scanner's result stops (offset + size); the next unit's start code follows.
struct NalEntry {
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t type = 0;
};

// Finds every NAL unit of the frame. Fills at most cap entries and returns
// how many there are (more than cap: the list is incomplete, and the caller
// uses the byte-by-byte procedures or a larger list). Frames of 4 GiB or more
// give 0.
size_t find_nal_units(const uint8_t* data, size_t size, NalCodec codec, NalEntry* out, size_t cap);

// The ways of searching a frame for start codes, fastest first; all give the
// same list. find_nal_units takes the fastest the processor has.
enum class StartCodeWay : uint8_t { kAvx512, kAvx2, kSse2, kWords };
bool start_codes_has(StartCodeWay way);
// find_nal_units in the given way (one the processor lacks: word at a time).
size_t find_nal_units_by(StartCodeWay way, const uint8_t* data, size_t size, NalCodec codec, NalEntry* out, size_t cap);

// The same list made by the byte-by-byte scanner (the reference).
size_t find_nal_units_reference(const uint8_t* data, size_t size, NalCodec codec, NalEntry* out, size_t cap);

// probe_h264 / probe_h265 over a complete list from find_nal_units of the
// same bytes (either codec: only the offsets are used); same results.
int probe_h264_units(const uint8_t* data, size_t size, const NalEntry* units, size_t count);
int probe_h265_units(const uint8_t* data, size_t size, const NalEntry* units, size_t count);

}  // namespace vnx
