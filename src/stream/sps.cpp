#include "stream/sps.h"

#include "stream/nal.h"

namespace vnx {

namespace {

// Profiles whose SPS carries chroma format, bit depths and scaling matrices.
bool h264_has_chroma_info(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: case 144:
      return true;
    default:
      return false;
  }
}

constexpr uint32_t kMaxPocCycle = 255;

// Unescaped copies of parameter sets live on the stack: the fields read here
// lie in their first few hundred bytes.
constexpr size_t kScratch = 1024;

void read_general_ptl(HevcBitReader& r, HevcProfileTierLevel* p) {
  p->profile_space = static_cast<uint8_t>(r.read(2));
  p->tier_flag = static_cast<uint8_t>(r.read(1));
  p->profile_idc = static_cast<uint8_t>(r.read(5));
  p->compatibility_flags = r.read(32);
  const uint64_t hi = r.read(16);
  p->constraint_flags = (hi << 32) | r.read(32);
}

void fill_ptl_bytes(HevcProfileTierLevel* p) {
  p->bytes[0] = static_cast<uint8_t>(p->profile_space << 6 | p->tier_flag << 5 | p->profile_idc);
  for (int i = 0; i < 4; ++i) p->bytes[1 + i] = static_cast<uint8_t>(p->compatibility_flags >> (24 - 8 * i));
  for (int i = 0; i < 6; ++i) p->bytes[5 + i] = static_cast<uint8_t>(p->constraint_flags >> (40 - 8 * i));
  p->bytes[11] = p->level_idc;
}

}  // namespace

int read_h264_sps(H264SpsSize* out, const uint8_t* data, uint64_t bit_length) {
  if (out == nullptr) return -1;
  *out = {};
  if (data == nullptr) return -1;
  H264BitReader r(data, bit_length);
  r.read(1);  // forbidden_zero_bit
  r.read(2);  // nal_ref_idc
  if (r.read(5) != kH264NalSps || r.overrun()) return -1;

  const uint32_t profile = r.read(8);
  r.read(4);  // constraint_set0..3
  r.read(4);  // reserved
  r.read(8);  // level_idc
  r.read_ue();  // seq_parameter_set_id
  if (h264_has_chroma_info(profile)) {
    const uint64_t chroma = r.read_ue();
    if (chroma == 3) r.read(1);  // separate_colour_plane_flag
    r.read_ue();                 // bit_depth_luma_minus8
    r.read_ue();                 // bit_depth_chroma_minus8
    r.read(1);                   // qpprime_y_zero_transform_bypass_flag
    if (r.read(1)) {             // seq_scaling_matrix_present_flag
      const int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists && !r.overrun(); ++i)
        if (r.read(1)) r.skip_scaling_list(i < 6 ? 16 : 64);
    }
  }
  r.read_ue();  // log2_max_frame_num_minus4
  const uint64_t poc_type = r.read_ue();
  if (poc_type == 0) {
    r.read_ue();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (poc_type == 1) {
    r.read(1);    // delta_pic_order_always_zero_flag
    r.read_se();  // offset_for_non_ref_pic
    r.read_se();  // offset_for_top_to_bottom_field
    const uint64_t cycle = r.read_ue();
    if (cycle > kMaxPocCycle) return -1;
    for (uint64_t i = 0; i < cycle && !r.overrun(); ++i) r.read_se();
  }
  const uint64_t max_ref = r.read_ue();
  r.read(1);  // gaps_in_frame_num_value_allowed_flag
  const uint64_t w = r.read_ue();
  const uint64_t h = r.read_ue();
  const uint32_t frame_mbs_only = r.read(1);
  if (!frame_mbs_only) r.read(1);  // mb_adaptive_frame_field_flag
  r.read(1);                       // direct_8x8_inference_flag
  if (r.read(1)) {                 // frame_cropping_flag: read, not applied
    for (int i = 0; i < 4; ++i) r.read_ue();
  }
  if (r.overrun()) return -1;
  out->width = static_cast<uint32_t>((w + 1) * 16);
  out->height = static_cast<uint32_t>((2 - frame_mbs_only) * (h + 1) * 16);
  out->max_num_ref_frames = static_cast<uint32_t>(max_ref);
  out->profile = profile;
  return 0;
}

int h264_profile_level(const uint8_t* sps_nal, size_t len, H264ProfileLevel* out) {
  if (sps_nal == nullptr || out == nullptr || len < 4) return -1;
  out->profile_idc = sps_nal[1];
  out->constraint_flags = sps_nal[2];
  out->level_idc = sps_nal[3];
  return 0;
}

int read_hevc_sps(HevcBitReader& r, HevcSpsInfo* out) {
  if (out == nullptr) return -1;
  *out = {};
  if (r.read(4) >= 16) return -1;  // sps_video_parameter_set_id
  const uint32_t sub_layers = r.read(3) + 1;
  if (sub_layers > 7) return -1;
  out->max_sub_layers = sub_layers;
  out->temporal_id_nesting = static_cast<uint8_t>(r.read(1));

  // profile_tier_level
  if (r.bits_left() < 88) return -1;
  read_general_ptl(r, &out->ptl);
  if (r.bits_left() < 24) return -1;
  out->ptl.level_idc = static_cast<uint8_t>(r.read(8));
  fill_ptl_bytes(&out->ptl);
  uint8_t profile_present[8] = {};
  uint8_t level_present[8] = {};
  for (uint32_t i = 0; i + 1 < sub_layers; ++i) {
    profile_present[i] = static_cast<uint8_t>(r.read(1));
    level_present[i] = static_cast<uint8_t>(r.read(1));
  }
  if (sub_layers > 1)
    for (uint32_t i = sub_layers - 1; i < 8; ++i) r.skip(2);  // reserved_zero_2bits
  for (uint32_t i = 0; i + 1 < sub_layers; ++i) {
    if (profile_present[i]) {
      if (r.bits_left() < 88) return -1;
      r.skip(88);
    }
    if (level_present[i]) {
      if (r.bits_left() < 8) return -1;
      r.skip(8);
    }
  }

  const uint64_t sps_id = r.read_ue();
  if (sps_id >= 32) return -1;
  out->sps_id = static_cast<uint32_t>(sps_id);
  uint64_t chroma = r.read_ue();
  if (chroma == 3 && r.read(1)) chroma = 0;  // separate colour planes: monochrome each
  out->chroma_format_idc = static_cast<uint32_t>(chroma);
  const uint64_t width = r.read_ue();
  const uint64_t height = r.read_ue();
  if (r.overrun()) return -1;  // ran out before the size: no size
  out->width = static_cast<int32_t>(width);
  out->height = static_cast<int32_t>(height);

  // The rest only validates; the size above stands whatever it finds.
  if (r.read(1)) {  // conformance_window_flag
    for (int i = 0; i < 4; ++i) r.read_ue();
  }
  out->bit_depth_luma = static_cast<uint32_t>(r.read_ue() + 8);
  out->bit_depth_chroma = static_cast<uint32_t>(r.read_ue() + 8);
  if (chroma != 0 && out->bit_depth_chroma != out->bit_depth_luma) return -1;
  if (r.read_ue() + 4 > 16) return -1;  // log2_max_pic_order_cnt_lsb
  const bool ordering_all = r.read(1) != 0;
  for (uint32_t i = ordering_all ? 0 : sub_layers - 1; i < sub_layers; ++i) {
    if (r.read_ue() + 1 > 16) return -1;  // max_dec_pic_buffering
    if (r.read_ue() > 15) return -1;      // num_reorder_pics
    r.read_ue();                          // max_latency_increase_plus1
  }
  return r.overrun() ? -1 : 0;
}

int hevc_sps_info(const uint8_t* sps_nal, size_t len, HevcSpsInfo* out) {
  if (out == nullptr) return -1;
  *out = {};
  if (sps_nal == nullptr || len < 4) return -1;
  uint8_t scratch[kScratch];
  const size_t n = remove_emulation_prevention(sps_nal, len, scratch, sizeof scratch);
  if (n < 4) return -1;
  HevcBitReader r(scratch + 2, n - 2);
  return read_hevc_sps(r, out);
}

int hevc_vps_profile_tier_level(const uint8_t* vps_nal, size_t len, HevcProfileTierLevel* out) {
  if (out == nullptr) return -1;
  *out = {};
  if (vps_nal == nullptr || len < 4) return -1;
  uint8_t scratch[kScratch];
  const size_t n = remove_emulation_prevention(vps_nal, len, scratch, sizeof scratch);
  if (n < 2) return -1;
  HevcBitReader r(scratch + 2, n - 2);
  // vps id 4, base layer flags 2, max layers 6, max sub-layers 3, nesting 1, reserved 16
  r.skip(32);
  if (r.bits_left() < 96) return -1;
  read_general_ptl(r, out);
  out->level_idc = static_cast<uint8_t>(r.read(8));
  fill_ptl_bytes(out);
  return r.overrun() ? -1 : 0;
}

}  // namespace vnx
