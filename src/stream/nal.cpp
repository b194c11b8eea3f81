/*
 * Splits H.264 and H.265 byte streams into NAL units, judges whether a buffer looks like either
 * codec, and finds the picture size. The two Inner_Analyze functions wrap scan_next_nal and return
 * the bytes used, so a caller adds the result to start until it gets 0. The probes share
 * run_probe, which passes each unit's header to a state object that counts it or refuses the
 * buffer. query_resolution goes through find_sps to the SPS parser, for H.265 by way of an
 * unescaped copy. Returned units point into the caller's buffer.
 */
#include "stream/nal.h"

#include <cstring>

#include "base/log.h"
#include "stream/nal_scan.h"
#include "stream/sps.h"

namespace vnx {

namespace detail {

// Returns the distance from start to the end of the unit, including the start code and anything
// skipped before it. For 00 00 00 01 67 42 00 00 01 68 from 0, the unit starts at 4 with size 2
// and the result is 6, where the next start code begins.
size_t scan_next_nal(const uint8_t* data, size_t size, size_t start, size_t* nal_start, size_t* nal_size) {
  // A start code is 00 00 01 after any number of zero bytes (Annex B lets
  // zero_byte and trailing zeros precede it).
  size_t i = start;
  unsigned zeros = 0;
  bool found = false;
  while (i < size) {
    const uint8_t b = data[i++];
    if (b == 0) {
      ++zeros;
    } else if (b == 1 && zeros >= 2) {
      found = true;
      break;
    } else {
      zeros = 0;
    }
  }
  // A unit found here has at least one byte of data behind its start code, which lets the callers
  // read data[nal_start].
  if (!found || i >= size) return 0;  // no start code, or nothing after it

  // The unit runs up to the next 00 00 01 or 00 00 00 01 that lies wholly
  // inside the data.
  size_t j = i;
  size_t end = size;
  // Two start codes in a row give a unit of size 0, still with a non-zero result, so a caller's
  // loop moves on.
  while (j + 2 < size) {
    if (data[j] == 0 && data[j + 1] == 0) {
      if (data[j + 2] == 1) {
        VNX_DEBUG("iNaluHeaderLen(%d)", 3);
        end = j;
        break;
      }
      if (data[j + 2] == 0 && j + 3 < size && data[j + 3] == 1) {
        VNX_DEBUG("iNaluHeaderLen(%d)", 4);
        end = j;
        break;
      }
    }
    // In a longer run of zeros only the last three can belong to the next start code; the earlier
    // ones stay in this unit.
    ++j;
  }
  *nal_start = i;
  *nal_size = end - i;
  return end - start;
}

}  // namespace detail

int Inner_AnalyzeNalu(const uint8_t* data, int size, int start, NalUnit* nalu) {
  if (data == nullptr || nalu == nullptr) {
    VNX_ERROR("_pcVedioBuf(%p) _pstNalu(%p) is invalid", static_cast<const void*>(data), static_cast<void*>(nalu));
    return -1;
  }
  // The end of the data and a missing start code both give 0; -1 is kept for null pointers.
  if (size <= 0 || start < 0 || start >= size) return 0;
  size_t nal_start = 0;
  size_t nal_size = 0;
  const size_t used =
      detail::scan_next_nal(data, static_cast<size_t>(size), static_cast<size_t>(start), &nal_start, &nal_size);
  if (used == 0) return 0;
  nalu->type = h264_nal_type(data[nal_start]);
  nalu->size = static_cast<uint32_t>(nal_size);
  nalu->data = data + nal_start;
  return static_cast<int>(used);
}

uint32_t Inner_AnalyzeNaluH265(const uint8_t* data, uint32_t size, uint32_t start, NalUnit* nalu) {
  // The result is unsigned, so null pointers give 0 here and look like the end of the data.
  if (data == nullptr || nalu == nullptr || start >= size) return 0;
  size_t nal_start = 0;
  size_t nal_size = 0;
  const size_t used = detail::scan_next_nal(data, size, start, &nal_start, &nal_size);
  if (used == 0) return 0;
  nalu->type = h265_nal_type(data[nal_start]);
  nalu->size = static_cast<uint32_t>(nal_size);
  nalu->data = data + nal_start;
  return static_cast<uint32_t>(used);
}

namespace detail {

// Reference-byte table of the H.264 probe by NAL type: 1 = must have
// nal_ref_idc 0, -1 = must not, 2 = reserved or unspecified, 0 = either.
static constexpr int kH264RefRule[32] = {2, 0, 0, 0, 0, -1, 1, -1, -1, 1, 1, 1, 1, -1, 2, 2,
                                         2, 2, 2, 0, 2, 2,  2, 2,  2,  2, 2, 2, 2, 2,  2, 2};

bool H264ProbeState::visit(const uint8_t* data, size_t /*size*/, size_t i) {
  // The byte 0x67 gives ref 3 and type 7. The added 0x100 changes none of the fields taken below.
  const uint32_t c = 0x100u | data[i];
  const uint32_t ref = (c >> 5) & 3;
  const uint32_t type = c & 0x1F;
  if (c & 0x80) return false;
  const int rule = kH264RefRule[type];
  if (rule == 1 && ref != 0) return false;
  if (rule == -1 && ref == 0) return false;
  // A header byte of 0 followed by two more zeros is let through as zero padding and not counted
  // as a reserved unit.
  if (rule == 2 && !(c == 0x100 && data[i + 1] == 0 && data[i + 2] == 0)) ++res;
  switch (type) {
    case 1: ++slices; break;
    case 5: ++idr; break;
    case 7:
      // The second byte after an SPS header ends in two reserved bits that must be 0. The tail of
      // 2 passed to run_probe keeps this index inside the data.
      if (data[i + 2] & 3) return false;
      ++sps;
      break;
    case 8: ++pps; break;
    default: break;
  }
  return true;
}

int H264ProbeState::result() const {
  // Without an IDR picture at least four slices are needed. Reserved units are tolerated while
  // fewer than the SPS, PPS and IDR units together, so one of each allows two.
  return (sps > 0 && pps > 0 && (idr > 0 || slices > 3) && res < sps + pps + idr) ? 1 : 0;
}

bool H265ProbeState::visit(const uint8_t* data, size_t /*size*/, size_t i) {
  const uint32_t c = 0x100u | data[i];
  const uint32_t type = (c & 0x7E) >> 1;
  // Requires the forbidden bit and all six layer id bits, which straddle the two bytes, to be 0.
  // The bytes 40 01 pass as type 32.
  if ((c & 0x81) != 0 || (data[i + 1] & 0xF8) != 0) return false;
  if (type == 32)
    ++vps;
  else if (type == 33)
    ++sps;
  else if (type == 34)
    ++pps;
  else if (type >= 16 && type <= 21)
    ++irap;
  return true;
}

int H265ProbeState::result() const { return (vps && sps && pps && irap) ? 1 : 0; }

}  // namespace detail

namespace {

// Visits every byte that follows a 00 00 01 prefix and has tail more bytes
// after it; a refused unit ends the probe with 0.
template <class State>
int run_probe(const uint8_t* data, size_t size, size_t tail) {
  if (data == nullptr) return -1;
  State st;
  // Starts as all ones so that the first bytes cannot complete a prefix that is not in the data.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i + tail < size; ++i) {
    c = (c << 8) + data[i];
    // The top three bytes of c are 00 00 01 when data[i] is the header byte. Four-byte start codes
    // match as well, since they end the same way.
    if ((c & 0xFFFFFF00u) == 0x100u && !st.visit(data, size, i)) return 0;
  }
  return st.result();
}

}  // namespace

int probe_h264(const uint8_t* data, size_t size) { return run_probe<detail::H264ProbeState>(data, size, 2); }

int probe_h265(const uint8_t* data, size_t size) { return run_probe<detail::H265ProbeState>(data, size, 1); }

int64_t find_pattern(const uint8_t* data, size_t size, const uint8_t* pattern, size_t pattern_len) {
  if (data == nullptr || pattern == nullptr || pattern_len > size) return -1;
  if (pattern_len == 0) return 0;
  const void* hit = memmem(data, size, pattern, pattern_len);
  return hit ? static_cast<const uint8_t*>(hit) - data : -1;
}

int find_sps(int mode, const uint8_t* data, size_t size, const uint8_t** nal, uint32_t* nal_len) {
  if (data == nullptr || nal == nullptr || nal_len == nullptr) return -1;
  const bool hevc = mode == kModeH265;
  if (!hevc && mode != kModeH264 && mode != kModeH264Alt) return -1;
  static constexpr uint8_t kStart[3] = {0, 0, 1};
  size_t p = 0;
  for (;;) {
    const int64_t off = find_pattern(data + p, size - p, kStart, 3);
    if (off < 0) return -1;
    const size_t at = p + static_cast<size_t>(off);
    if (at + 3 >= size) return -1;  // no header byte after the start code
    // The search resumes at the header byte, so each round moves forward.
    p = at + 3;
    const uint8_t h = data[p];
    const bool match = hevc ? ((h >> 1) & 0x3F) == kH265NalSps : (h & 0x1F) == kH264NalSps;
    if (match) break;
  }
  // The SPS counts only when another start code follows it; otherwise the outputs stay untouched.
  // If that code has four bytes, its first zero is included in the length: 67 42 00 00 00 01 gives
  // 3.
  const int64_t len = find_pattern(data + p, size - p, kStart, 3);
  if (len < 0) return -1;
  *nal = data + p;
  *nal_len = static_cast<uint32_t>(len);
  return 0;
}

int query_resolution(int mode, const uint8_t* data, size_t size, int* width, int* height) {
  if (data == nullptr || width == nullptr || height == nullptr) return -1;
  const uint8_t* nal = nullptr;
  uint32_t len = 0;
  if (mode == kModeH264 || mode == kModeH264Alt) {
    if (find_sps(mode, data, size, &nal, &len) != 0) return -1;
    H264SpsSize s;
    read_h264_sps(&s, nal, uint64_t{len} * 8);
    *width = static_cast<int16_t>(s.width);
    *height = static_cast<int16_t>(s.height);
    return 0;
  }
  if (mode == kModeH265) {
    if (find_sps(mode, data, size, &nal, &len) != 0) return -1;
    *width = 0;
    *height = 0;
    if (len < 4) return 0;  // too short to hold even the head of an SPS
    // The size lies in the first bytes of the SPS: a bounded copy suffices.
    uint8_t scratch[1024];
    const size_t copied = remove_emulation_prevention(nal, len - 2, scratch, sizeof scratch);
    // Keeps the subtraction below from wrapping. The result is 0 with a size of 0 x 0, so callers
    // must check the size as well.
    if (copied < 2) return 0;
    // Skips the two-byte H.265 NAL header.
    HevcBitReader reader(scratch + 2, copied - 2);
    HevcSpsInfo info;
    read_hevc_sps(reader, &info);
    *width = info.width;
    *height = info.height;
    return 0;
  }
  return -1;
}

size_t remove_emulation_prevention(const uint8_t* src, size_t len, uint8_t* dst, size_t dst_cap) {
  if (src == nullptr || dst == nullptr) return 0;
  size_t i = 0;
  size_t w = 0;
  while (i < len && w < dst_cap) {
    // Drops the 3 only when another byte follows: 00 00 03 01 becomes 00 00 01, while a final 00
    // 00 03 is copied as it is. Output that does not fit in dst_cap is cut off without an error.
    if (i + 3 < len && src[i] == 0 && src[i + 1] == 0 && src[i + 2] == 3) {
      dst[w++] = 0;
      if (w < dst_cap) dst[w++] = 0;
      i += 3;
    } else {
      dst[w++] = src[i++];
    }
  }
  return w;
}

}  // namespace vnx
