// H.264 and H.265 sequence (and video) parameter set readers: picture size,
// reference frames, and the profile / tier / level fields that sample
// entries (avcC, hvcC) carry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/bit_reader.h"

namespace vnx {

// What the H.264 SPS reader gives; zeros when it gives no size.
struct H264SpsSize {
  uint32_t width = 0;   // (pic_width_in_mbs_minus1 + 1) x 16
  uint32_t height = 0;  // (2 - frame_mbs_only) x (pic_height_in_map_units_minus1 + 1) x 16
  uint32_t max_num_ref_frames = 0;
  uint32_t profile = 0;  // profile_idc
  // The frame cropping of the SPS in luma samples (left + right, top + bottom), and the VUI's
  // timing (0 when absent or not reached).
  uint32_t crop_width = 0;
  uint32_t crop_height = 0;
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
};

// Reads an H.264 SPS NAL unit, header byte included, emulation-prevention
// bytes as they stand, bit_length bits. 0 with *out filled; -1 with *out
// zeroed when it is no SPS, is malformed or runs out of bits.
int read_h264_sps(H264SpsSize* out, const uint8_t* data, uint64_t bit_length);

// profile_idc, the constraint-flag byte and level_idc of an H.264 SPS NAL unit
// (bytes 1, 2 and 3). -1 when the unit is shorter than 4 bytes.
struct H264ProfileLevel {
  uint8_t profile_idc = 0;
  uint8_t constraint_flags = 0;
  uint8_t level_idc = 0;
};
int h264_profile_level(const uint8_t* sps_nal, size_t len, H264ProfileLevel* out);

// The general part of an H.265 profile_tier_level, as hvcC stores it.
struct HevcProfileTierLevel {
  uint8_t profile_space = 0;         // 2 bits
  uint8_t tier_flag = 0;             // 1 bit
  uint8_t profile_idc = 0;           // 5 bits
  uint32_t compatibility_flags = 0;  // 32 flags, flag 0 in the top bit
  uint64_t constraint_flags = 0;     // 48 bits: progressive .. reserved
  uint8_t level_idc = 0;
  // The same 12 bytes as they stand in the (unescaped) stream: byte 0 space,
  // tier and profile, 1-4 compatibility, 5-10 constraints, 11 level.
  uint8_t bytes[12] = {};
};

struct HevcSpsInfo {
  int32_t width = 0;   // pic_width_in_luma_samples (no conformance window)
  int32_t height = 0;  // pic_height_in_luma_samples
  uint32_t max_sub_layers = 0;
  uint8_t temporal_id_nesting = 0;
  uint32_t sps_id = 0;
  uint32_t chroma_format_idc = 0;
  uint32_t bit_depth_luma = 0;  // 8 + minus8; 0 when not reached
  uint32_t bit_depth_chroma = 0;
  uint32_t log2_max_poc_lsb = 0;
  // conf_win_*_offset summed (left + right, top + bottom), in luma samples
  uint32_t crop_width = 0;
  uint32_t crop_height = 0;
  HevcProfileTierLevel ptl;
};

// Reads an H.265 SPS payload (after the two-byte NAL header, emulation
// prevention removed). 0 when the whole SPS head read well; -1 otherwise.
// width/height stay 0 when they were not reached; once read they stand even
// if a later check fails.
int read_hevc_sps(HevcBitReader& reader, HevcSpsInfo* out);

// read_hevc_sps on an SPS NAL unit with its header and emulation-prevention
// bytes (removed here into a bounded scratch of the stack). Units shorter
// than 4 bytes give -1 and no size.
int hevc_sps_info(const uint8_t* sps_nal, size_t len, HevcSpsInfo* out);

// The general profile_tier_level of an H.265 VPS NAL unit (header and
// emulation-prevention bytes included). 0 / -1 when too short or malformed.
int hevc_vps_profile_tier_level(const uint8_t* vps_nal, size_t len, HevcProfileTierLevel* out);

// The picture as shown and its frame rate, from the first SPS of an Annex B access unit:
// cropping applied, the rate from the VUI timing (H.264: time_scale / 2 / num_units_in_tick,
// H.265: time_scale / num_units_in_tick). `hevc` chooses the codec. 0 with *out filled
// (frame_rate 0 when the stream gives none); -1 when there is no SPS that reads well.
struct PictureFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  double frame_rate = 0;
};
int picture_format(bool hevc, const uint8_t* data, size_t size, PictureFormat* out);

}  // namespace vnx
