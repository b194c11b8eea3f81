/*
 * Extracts profile, level, chroma format and bit depths from H.264 and H.265 parameter sets. A
 * parser first copies the unit into an Rbsp, takes the byte-aligned fields by index, then reads
 * the rest through Bits, whose error flag stays set once a read runs out, so one ok() covers a run
 * of reads. For H.265, read_ptl hands back the reader placed just behind the profile block.
 * Results are built in a local struct and copied to the caller only on success, so a false return
 * leaves the output untouched.
 */
#include "param_sets.h"

#include <array>
#include <cstring>

namespace vnx::mp4 {

namespace {

// The first bytes of a unit without emulation prevention; the fields we
// need lie within them.
struct Rbsp {
  // Zero-filled because parse_avc_sps indexes b[1] to b[3] after checking only the raw length: 00
  // 00 03 01 keeps three bytes, and b[3] then reads 0.
  std::array<uint8_t, 256> b{};
  size_t n = 0;
  Rbsp(const uint8_t* p, size_t len) {
    int zeros = 0;
    for (size_t i = 0; i < len && n < b.size(); ++i) {
      // 00 00 03 01 becomes 00 00 01. The 3 also restarts the zero count, so the next escape needs
      // two fresh zeros.
      if (zeros >= 2 && p[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = p[i] == 0 ? zeros + 1 : 0;
      b[n++] = p[i];
    }
  }
};

class Bits {
 public:
  Bits(const uint8_t* p, size_t n, size_t byte_pos) : p_(p), n_(n), pos_(byte_pos * 8) {}
  bool ok() const { return ok_; }
  uint32_t u(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= n_ * 8) {
        ok_ = false;
        return 0;
      }
      v = (v << 1) | ((p_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    return v;
  }
  void skip(size_t count) {
    // The subtraction cannot wrap, since pos_ never passes n_ * 8.
    if (n_ * 8 - pos_ < count) {
      ok_ = false;
      pos_ = n_ * 8;
    } else {
      pos_ += count;
    }
  }
  // Exp-Golomb: 00101 has two leading zeros and the rest 01, giving (4 - 1) + 1 = 4. With 32
  // leading zeros the value exceeds 32 bits, hence the 64-bit result. At the end of the data u(1)
  // returns 0 forever, so the loop leaves through ok_.
  uint64_t ue() {
    int lead = 0;
    while (u(1) == 0) {
      if (!ok_ || ++lead > 32) {
        ok_ = false;
        return 0;
      }
    }
    uint64_t rest = lead > 0 ? u(lead) : 0;
    return ((uint64_t{1} << lead) - 1) + rest;
  }
  size_t pos() const { return pos_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_;
  bool ok_ = true;
};

// profile_tier_level(1, max_sub_layers_minus1) starting byte-aligned at byte_pos.
bool read_ptl(const Rbsp& r, size_t byte_pos, int max_sub_layers_minus1, HevcPtl* out, Bits* after) {
  if (r.n < byte_pos + 12) return false;
  std::memcpy(out->general, r.b.data() + byte_pos, 12);
  Bits bits(r.b.data(), r.n, byte_pos + 12);
  bool profile_present[8] = {}, level_present[8] = {};
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = bits.u(1);
    level_present[i] = bits.u(1);
  }
  if (max_sub_layers_minus1 > 0) {
    // The flag pairs are padded to eight once a sub-layer exists: with 2 sub-layers, 2 pairs are
    // read and 6 skipped.
    for (int i = max_sub_layers_minus1; i < 8; ++i) bits.skip(2);
  }
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) bits.skip(88);
    if (level_present[i]) bits.skip(8);
  }
  *after = bits;
  return bits.ok();
}

}  // namespace

bool parse_avc_sps(const uint8_t* nal, size_t n, AvcSpsInfo* out) {
  if (nal == nullptr || n < 4) return false;
  Rbsp r(nal, n);
  AvcSpsInfo info;
  info.profile = r.b[1];
  info.compat = r.b[2];
  info.level = r.b[3];
  if (r.n > 4) {
    Bits bits(r.b.data(), r.n, 4);
    bits.ue();  // seq_parameter_set_id
    // Only these profiles carry chroma format and bit depths here; the others keep the defaults,
    // 4:2:0 at 8 bits.
    switch (info.profile) {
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
      case 144: {
        uint64_t cf = bits.ue();
        if (cf == 3) bits.u(1);
        uint64_t bl = bits.ue();
        uint64_t bc = bits.ue();
        // All three values are taken or none. A unit cut off here still succeeds with the
        // defaults, since profile and level are known.
        if (bits.ok() && cf <= 3 && bl <= 6 && bc <= 6) {
          info.chroma_format = static_cast<uint8_t>(cf);
          info.luma_depth_minus8 = static_cast<uint8_t>(bl);
          info.chroma_depth_minus8 = static_cast<uint8_t>(bc);
        }
        break;
      }
      default: break;
    }
  }
  *out = info;
  return true;
}

bool parse_hevc_vps(const uint8_t* nal, size_t n, HevcPtl* out) {
  if (nal == nullptr || n < 18) return false;
  Rbsp r(nal, n);
  // 2 header bytes; vps id(4) base flags(2) max layers(6) max sub layers(3) nesting(1); 16 reserved bits
  if (r.n < 6) return false;
  int max_sub_minus1 = (r.b[3] >> 1) & 7;
  HevcPtl ptl;
  Bits after(nullptr, 0, 0);
  // The 3-bit field can hold 7, but H.265 allows at most 6, so the sub-layer loop is clamped.
  if (!read_ptl(r, 6, max_sub_minus1 > 6 ? 6 : max_sub_minus1, &ptl, &after)) return false;
  ptl.max_sub_layers = static_cast<uint8_t>(max_sub_minus1 + 1);
  ptl.temporal_id_nested = r.b[3] & 1;
  *out = ptl;
  return true;
}

bool parse_hevc_sps(const uint8_t* nal, size_t n, HevcSpsInfo* out) {
  if (nal == nullptr || n < 15) return false;
  Rbsp r(nal, n);
  if (r.n < 3) return false;
  int max_sub_minus1 = (r.b[2] >> 1) & 7;
  HevcSpsInfo info;
  Bits bits(nullptr, 0, 0);
  if (!read_ptl(r, 3, max_sub_minus1 > 6 ? 6 : max_sub_minus1, &info.ptl, &bits)) return false;
  info.ptl.max_sub_layers = static_cast<uint8_t>(max_sub_minus1 + 1);
  info.ptl.temporal_id_nested = r.b[2] & 1;
  bits.ue();  // sps_seq_parameter_set_id
  uint64_t cf = bits.ue();
  if (cf == 3) bits.u(1);
  bits.ue();  // width
  bits.ue();  // height
  // The conformance window's four offsets are present only when this flag is set; they must be
  // consumed to reach the bit depths.
  if (bits.u(1)) {
    for (int i = 0; i < 4; ++i) bits.ue();
  }
  uint64_t bl = bits.ue();
  uint64_t bc = bits.ue();
  if (bits.ok() && cf <= 3 && bl <= 8 && bc <= 8) {
    info.chroma_format = static_cast<uint8_t>(cf);
    info.luma_depth_minus8 = static_cast<uint8_t>(bl);
    info.chroma_depth_minus8 = static_cast<uint8_t>(bc);
  }
  *out = info;
  return true;
}

}  // namespace vnx::mp4
