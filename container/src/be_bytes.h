// Big-endian byte helpers and four-character codes, shared by the writing and
// the reading side of the container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vnx::mp4 {

using FourCC = uint32_t;

constexpr FourCC fourcc(const char (&s)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// The first four characters of a text as a code, zero-padded when shorter.
inline FourCC fourcc_from_text(const char* s) {
  uint8_t b[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && s != nullptr && s[i] != '\0'; ++i) b[i] = static_cast<uint8_t>(s[i]);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Four characters, zero bytes kept (a code of four zero bytes gives four NULs).
inline std::string fourcc_text(FourCC c) {
  std::string s(4, '\0');
  s[0] = static_cast<char>(c >> 24);
  s[1] = static_cast<char>(c >> 16);
  s[2] = static_cast<char>(c >> 8);
  s[3] = static_cast<char>(c);
  return s;
}

inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get_be24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
inline uint32_t get_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t get_be64(const uint8_t* p) { return (uint64_t{get_be32(p)} << 32) | get_be32(p + 4); }

inline void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put_be24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void put_be64(uint8_t* p, uint64_t v) {
  put_be32(p, static_cast<uint32_t>(v >> 32));
  put_be32(p + 4, static_cast<uint32_t>(v));
}

// Seconds between the ISO base media epoch (1904-01-01) and 1970-01-01.
inline constexpr uint64_t kIsoEpochOffset = 2082844800u;

}  // namespace vnx::mp4
