// What the decoder configuration records need from H.264 and H.265
// parameter sets. Every read is bounded by the unit it reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnx::mp4 {

struct AvcSpsInfo {
  uint8_t profile = 0, compat = 0, level = 0;
  uint8_t chroma_format = 1, luma_depth_minus8 = 0, chroma_depth_minus8 = 0;
};
// False when the unit is too short to be an SPS.
[[nodiscard]] bool parse_avc_sps(const uint8_t* nal, size_t n, AvcSpsInfo* out);

struct HevcPtl {
  uint8_t general[12] = {0};  // space/tier/idc, 4 compatibility bytes, 6 constraint bytes, level
  uint8_t max_sub_layers = 1;
  bool temporal_id_nested = false;
};
struct HevcSpsInfo {
  HevcPtl ptl;
  uint8_t chroma_format = 1, luma_depth_minus8 = 0, chroma_depth_minus8 = 0;
};
[[nodiscard]] bool parse_hevc_vps(const uint8_t* nal, size_t n, HevcPtl* out);
[[nodiscard]] bool parse_hevc_sps(const uint8_t* nal, size_t n, HevcSpsInfo* out);

}  // namespace vnx::mp4
