#include "stream/sps.h"

#include "stream/nal.h"

namespace vnx {

namespace {

// Profiles whose SPS carries chroma format, bit depths and scaling matrices.
bool h264_has_chroma_info(uint32_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
    case 144: return true;
    default: return false;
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
  r.read(4);    // constraint_set0..3
  r.read(4);    // reserved
  r.read(8);    // level_idc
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
  uint64_t crop[4] = {};
  if (r.read(1)) {  // frame_cropping_flag: kept apart, the size stays the coded one
    for (auto& c : crop) c = r.read_ue();
  }
  if (r.overrun()) return -1;
  out->width = static_cast<uint32_t>((w + 1) * 16);
  out->height = static_cast<uint32_t>((2 - frame_mbs_only) * (h + 1) * 16);
  out->max_num_ref_frames = static_cast<uint32_t>(max_ref);
  out->profile = profile;
  // Crop units: 2 luma samples across for 4:2:0 and 4:2:2 (1 for 4:4:4 and monochrome is not
  // told apart here: those profiles are rare in recorders), and x2 down for field coding.
  const uint64_t unit_y = 2 * (2 - frame_mbs_only);
  if ((crop[0] + crop[1]) * 2 < out->width && (crop[2] + crop[3]) * unit_y < out->height) {
    out->crop_width = static_cast<uint32_t>((crop[0] + crop[1]) * 2);
    out->crop_height = static_cast<uint32_t>((crop[2] + crop[3]) * unit_y);
  }
  if (r.read(1)) {                                  // vui_parameters_present_flag: only as far as the timing
    if (r.read(1) && r.read(8) == 255) r.read(32);  // aspect_ratio_info, extended SAR
    if (r.read(1)) r.read(1);                       // overscan
    if (r.read(1)) {                                // video_signal_type
      r.read(4);
      if (r.read(1)) r.read(24);  // colour description
    }
    if (r.read(1)) {  // chroma_loc_info
      r.read_ue();
      r.read_ue();
    }
    if (r.read(1)) {  // timing_info_present_flag
      const uint32_t units = r.read(32);
      const uint32_t scale = r.read(32);
      if (!r.overrun()) {
        out->num_units_in_tick = units;
        out->time_scale = scale;
      }
    }
  }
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
  if (r.read(1)) {  // conformance_window_flag, in chroma samples
    uint64_t win[4];
    for (auto& w : win) w = r.read_ue();
    const uint64_t sub_x = chroma == 1 || chroma == 2 ? 2 : 1, sub_y = chroma == 1 ? 2 : 1;
    if ((win[0] + win[1]) * sub_x < width && (win[2] + win[3]) * sub_y < height) {
      out->crop_width = static_cast<uint32_t>((win[0] + win[1]) * sub_x);
      out->crop_height = static_cast<uint32_t>((win[2] + win[3]) * sub_y);
    }
  }
  out->bit_depth_luma = static_cast<uint32_t>(r.read_ue() + 8);
  out->bit_depth_chroma = static_cast<uint32_t>(r.read_ue() + 8);
  if (chroma != 0 && out->bit_depth_chroma != out->bit_depth_luma) return -1;
  const uint64_t poc_lsb = r.read_ue() + 4;
  if (poc_lsb > 16) return -1;  // log2_max_pic_order_cnt_lsb
  out->log2_max_poc_lsb = static_cast<uint32_t>(poc_lsb);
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

namespace {

// H.265 scaling_list_data(): parsed and dropped.
void skip_hevc_scaling_lists(HevcBitReader& r) {
  for (int size_id = 0; size_id < 4 && !r.overrun(); ++size_id) {
    for (int matrix = 0; matrix < 6; matrix += size_id == 3 ? 3 : 1) {
      if (!r.read(1)) {
        r.read_ue();  // scaling_list_pred_matrix_id_delta
        continue;
      }
      const int coefs = size_id == 0 ? 16 : 64;
      if (size_id > 1) r.read_se();  // dc coefficient
      for (int i = 0; i < coefs && !r.overrun(); ++i) r.read_se();
    }
  }
}

// The rest of an H.265 SPS after read_hevc_sps, as far as the VUI's timing: 0 with the rate
// (0 when absent), -1 when it does not read.
int hevc_sps_frame_rate(HevcBitReader& r, const HevcSpsInfo& info, double* rate) {
  *rate = 0;
  for (int i = 0; i < 6; ++i) r.read_ue();                 // coding and transform block sizes and depths
  if (r.read(1) && r.read(1)) skip_hevc_scaling_lists(r);  // enabled, data present
  r.read(1);                                               // amp_enabled_flag
  r.read(1);                                               // sample_adaptive_offset_enabled_flag
  if (r.read(1)) {                                         // pcm_enabled_flag
    r.read(8);
    r.read_ue();
    r.read_ue();
    r.read(1);
  }
  const uint64_t sets = r.read_ue();
  if (sets > 64) return -1;
  uint32_t deltas[64] = {};  // NumDeltaPocs of each set
  for (uint64_t i = 0; i < sets && !r.overrun(); ++i) {
    if (i != 0 && r.read(1)) {  // inter_ref_pic_set_prediction_flag: from set i - 1
      r.read(1);                // delta_rps_sign
      r.read_ue();              // abs_delta_rps_minus1
      uint32_t n = 0;
      for (uint32_t j = 0; j <= deltas[i - 1] && !r.overrun(); ++j) {
        const bool used = r.read(1) != 0;
        if (used || r.read(1)) ++n;  // use_delta_flag when not used
      }
      deltas[i] = n;
    } else {
      const uint64_t neg = r.read_ue(), pos = r.read_ue();
      if (neg > 16 || pos > 16) return -1;
      for (uint64_t j = 0; j < neg + pos; ++j) {
        r.read_ue();  // delta_poc_minus1
        r.read(1);    // used_by_curr_pic_flag
      }
      deltas[i] = static_cast<uint32_t>(neg + pos);
    }
  }
  if (r.read(1)) {  // long_term_ref_pics_present_flag
    const uint64_t n = r.read_ue();
    if (n > 32) return -1;
    for (uint64_t i = 0; i < n; ++i) {
      r.read(info.log2_max_poc_lsb);
      r.read(1);
    }
  }
  r.read(1);  // sps_temporal_mvp_enabled_flag
  r.read(1);  // strong_intra_smoothing_enabled_flag
  if (r.overrun()) return -1;
  if (!r.read(1)) return 0;                       // vui_parameters_present_flag
  if (r.read(1) && r.read(8) == 255) r.read(32);  // aspect ratio
  if (r.read(1)) r.read(1);                       // overscan
  if (r.read(1)) {                                // video signal type
    r.read(4);
    if (r.read(1)) r.read(24);
  }
  if (r.read(1)) {  // chroma location
    r.read_ue();
    r.read_ue();
  }
  r.read(3);  // neutral_chroma, field_seq, frame_field_info_present
  if (r.read(1)) {
    for (int i = 0; i < 4; ++i) r.read_ue();  // default display window
  }
  if (!r.read(1)) return r.overrun() ? -1 : 0;  // vui_timing_info_present_flag
  const uint32_t units = r.read(32);
  const uint32_t scale = r.read(32);
  if (r.overrun()) return -1;
  if (units != 0) *rate = static_cast<double>(scale) / units;
  return 0;
}

}  // namespace

int picture_format(bool hevc, const uint8_t* data, size_t size, PictureFormat* out) {
  if (out == nullptr) return -1;
  *out = {};
  const uint8_t* nal = nullptr;
  uint32_t len = 0;
  if (data == nullptr || find_sps(hevc ? kModeH265 : kModeH264, data, size, &nal, &len) != 0) {
    // find_sps wants a start code after the SPS: an SPS at the very end runs to the end.
    return -1;
  }
  uint8_t scratch[kScratch];
  const size_t n = remove_emulation_prevention(nal, len, scratch, sizeof scratch);
  if (!hevc) {
    H264SpsSize s;
    if (read_h264_sps(&s, scratch, uint64_t{n} * 8) != 0) return -1;
    out->width = s.width - s.crop_width;
    out->height = s.height - s.crop_height;
    if (s.num_units_in_tick != 0) out->frame_rate = static_cast<double>(s.time_scale) / 2 / s.num_units_in_tick;
    return 0;
  }
  if (n < 4) return -1;
  HevcBitReader r(scratch + 2, n - 2);
  HevcSpsInfo info;
  if (read_hevc_sps(r, &info) != 0 || info.width <= 0 || info.height <= 0) return -1;
  out->width = static_cast<uint32_t>(info.width) - info.crop_width;
  out->height = static_cast<uint32_t>(info.height) - info.crop_height;
  double rate = 0;
  if (hevc_sps_frame_rate(r, info, &rate) == 0) out->frame_rate = rate;
  return 0;
}

}  // namespace vnx
