// Layout constants of the decoder configuration records (avcC, hvcC) and of
// the audio sample entries, shared by the writing and the reading side.
#pragma once

#include <cstdint>

namespace vnx::mp4 {

// avcC (ISO/IEC 14496-15, 5.3.3.1): version, profile, compatibility, level,
// 0xFC | lengthSizeMinusOne, 0xE0 | SPS count, { u16 length, SPS }...,
// PPS count, { u16 length, PPS }...; High profiles then carry
// 0xFC | chroma_format, 0xF8 | luma depth - 8, 0xF8 | chroma depth - 8, 0 (no SPS extensions).
namespace avcc {
inline constexpr uint8_t kVersion = 1;
inline constexpr int kHeaderSize = 5;  // up to and including lengthSizeMinusOne
inline constexpr uint8_t kLengthSizeMask = 0x03;
inline constexpr uint8_t kSpsCountMask = 0x1F;
inline constexpr uint8_t kNalSps = 7;
inline constexpr uint8_t kNalPps = 8;
// profile_idc values that carry the chroma/bit-depth tail.
inline bool has_high_tail(uint8_t profile) {
  return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}
}  // namespace avcc

// hvcC (ISO/IEC 14496-15, 8.3.3.1), 23 bytes before the arrays:
//   0 configurationVersion (1)
//   1 profile_space(2) tier(1) profile_idc(5)
//   2..5 profile compatibility flags, 6..11 constraint indicator flags
//   12 level_idc, 13..14 0xF000 | min_spatial_segmentation, 15 0xFC | parallelismType
//   16 0xFC | chroma_format_idc, 17 0xF8 | luma depth - 8, 18 0xF8 | chroma depth - 8
//   19..20 avgFrameRate, 21 constantFrameRate(2) numTemporalLayers(3)
//      temporalIdNested(1) lengthSizeMinusOne(2), 22 numOfArrays
//   then per array: completeness(1) reserved(1) NAL type(6), u16 count, { u16 length, unit }...
namespace hvcc {
inline constexpr uint8_t kVersion = 1;
inline constexpr int kHeaderSize = 23;
inline constexpr int kNumArraysOffset = 22;
inline constexpr int kLengthSizeOffset = 21;
inline constexpr uint8_t kArrayCompleteBit = 0x80;
inline constexpr uint8_t kNalTypeMask = 0x3F;
inline constexpr uint8_t kNalVps = 32;
inline constexpr uint8_t kNalSps = 33;
inline constexpr uint8_t kNalPps = 34;
}  // namespace hvcc

// Descriptor tags inside esds and iods (ISO/IEC 14496-1).
namespace desc {
inline constexpr uint8_t kInitialObjectDescrTag = 0x10;  // MP4_IOD_Tag
inline constexpr uint8_t kEsIdIncTag = 0x0E;
inline constexpr uint8_t kEsDescrTag = 0x03;
inline constexpr uint8_t kDecoderConfigDescrTag = 0x04;
inline constexpr uint8_t kDecSpecificInfoTag = 0x05;
inline constexpr uint8_t kSlConfigDescrTag = 0x06;
inline constexpr uint8_t kStreamTypeAudio = 0x05;
}  // namespace desc

// Channel count of an AudioSpecificConfig (0 when it says nothing usable).
inline int aac_config_channels(const uint8_t* p, uint32_t n) {
  if (p == nullptr || n < 2) return 0;
  // audioObjectType(5, escape 31 -> 6 more), samplingFrequencyIndex(4, 15 -> 24-bit rate), channelConfiguration(4)
  uint32_t bitpos = 0;
  auto bits = [&](int count) -> int {
    int v = 0;
    for (int i = 0; i < count; ++i, ++bitpos) {
      if (bitpos / 8 >= n) return -1;
      v = (v << 1) | ((p[bitpos / 8] >> (7 - bitpos % 8)) & 1);
    }
    return v;
  };
  int aot = bits(5);
  if (aot == 31) bits(6);
  int sfi = bits(4);
  if (sfi == 15) bits(24);
  int ch = bits(4);
  switch (ch) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return ch;
    case 7: return 8;
    case 11: return 7;
    case 12:
    case 14: return 8;
    case 13: return 24;
    default: return 0;
  }
}

}  // namespace vnx::mp4
