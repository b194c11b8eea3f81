// Little- and big-endian numbers inside private headers, index frames and
// the recorders' own boxes.
#pragma once

#include <cstdint>

namespace vnx {

// The bytes 34 12 give 0x1234. As in all these helpers, the caller must guarantee enough bytes; p
// needs no alignment.
inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get_le32(const uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
  // 24 would not fit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t get_le64(const uint8_t* p) { return uint64_t{get_le32(p)} | uint64_t{get_le32(p + 4)} << 32; }
inline void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t get_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint64_t get_be64(const uint8_t* p) { return uint64_t{get_be32(p)} << 32 | get_be32(p + 4); }
inline void put_be32(uint8_t* p, uint32_t v) {
  // Shifts run 24, 16, 8, 0, so 0x00000102 is stored as 00 00 01 02.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace vnx
