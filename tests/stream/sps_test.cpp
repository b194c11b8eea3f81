/*
 * Builds H.264 and H.265 parameter sets from small descriptions and checks what the parsers and
 * their bit readers make of them. Each description defaults to a valid SPS, so a test case names
 * only the fields it changes. A writer turns the description into bits in the order of the syntax,
 * and a short helper passes these to the parser. The writers must emit optional fields under
 * exactly the conditions the standard sets, or every later field is read from the wrong position.
 * Further tests write raw bits directly, for values and lengths the descriptions cannot express,
 * and drive the bit readers on their own.
 */
#include "stream/sps.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "bit_writer.h"
#include "stream/bit_reader.h"
#include "stream/nal.h"

using Bytes = std::vector<uint8_t>;
using vnx::test::BitWriter;

namespace {

// Values as they are coded, not as they are meant: sizes are macroblock counts less one. The
// defaults give (119 + 1) * 16 = 1920 by (67 + 1) * 16 = 1088.
struct H264Sps {
  uint32_t header = 0x67;
  uint32_t profile = 66;
  uint64_t chroma = 1;
  int scaling_lists = -1;  // -1: no matrix; else how many lists are written present
  uint64_t poc_type = 0;
  std::vector<int64_t> cycle;
  // Can differ from the entries really written, so that a unit may announce more offsets than it
  // holds.
  int64_t cycle_count = -1;  // -1: the size of cycle
  uint64_t max_ref = 4;
  uint64_t w_mbs_minus1 = 119;
  uint64_t h_map_minus1 = 67;
  bool frame_mbs_only = true;
  bool crop = false;
};

// Tells which profiles carry chroma format, bit depths and scaling lists in the SPS. For the
// others these fields are absent altogether, not zero.
bool has_chroma_info(uint32_t p) {
  for (uint32_t q : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u, 144u})
    if (p == q) return true;
  return false;
}

// Writes the SPS including its NAL header byte, without start code or escapes. With trail false it
// stops after the cropping fields, so size_bits() tells exactly how far the parser must be able to
// read.
BitWriter h264_sps_bits(const H264Sps& s, bool trail = true) {
  BitWriter w;
  // Header, profile, constraint flags, level 40 and SPS id 0.
  w.bits(s.header, 8).bits(s.profile, 8).bits(0, 8).bits(40, 8).ue(0);
  if (has_chroma_info(s.profile)) {
    w.ue(s.chroma);
    if (s.chroma == 3) w.bit(0);
    // Both bit depths as 8, then the lossless transform bypass flag off.
    w.ue(0).ue(0).bit(0);
    w.bit(s.scaling_lists >= 0);
    if (s.scaling_lists >= 0) {
      // Only 4:4:4 has separate 8x8 lists for its chroma planes, which raises the count from 8 to
      // 12.
      const int lists = s.chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        const bool present = i < s.scaling_lists;
        w.bit(present);
        // The first six lists have 16 entries and the rest 64. Each delta of 1 raises the scale
        // from its start of 8, to 72 at most; a scale of 0 would end the list early and leave
        // unread deltas behind.
        if (present)
          for (int j = 0; j < (i < 6 ? 16 : 64); ++j) w.se(1);
      }
    }
  }
  w.ue(0).ue(s.poc_type);
  // Type 0 has one field, type 1 a list of offsets, and type 2 nothing at all.
  if (s.poc_type == 0) w.ue(2);
  if (s.poc_type == 1) {
    w.bit(0).se(-2).se(3);
    w.ue(s.cycle_count >= 0 ? uint64_t(s.cycle_count) : s.cycle.size());
    for (int64_t v : s.cycle) w.se(v);
  }
  w.ue(s.max_ref).bit(0).ue(s.w_mbs_minus1).ue(s.h_map_minus1).bit(s.frame_mbs_only);
  // The flag for adaptive frame and field coding exists only when field coding is possible.
  if (!s.frame_mbs_only) w.bit(0);
  w.bit(1).bit(s.crop);
  // A bottom offset of 4 counts in units of two rows for 4:2:0 frames, cutting 8 rows: 1088 would
  // be displayed as 1080.
  if (s.crop) w.ue(0).ue(0).ue(0).ue(4);
  if (!trail) return w;
  w.bit(0);  // vui_parameters_present_flag
  return w.trailing();
}

// Builds and parses in one step. The bit count covers whole bytes, so it includes the stop bit and
// its padding; result may be null when only the size is of interest.
vnx::H264SpsSize read(const H264Sps& s, int* result = nullptr) {
  const BitWriter w = h264_sps_bits(s);
  vnx::H264SpsSize out;
  const int r = vnx::read_h264_sps(&out, w.bytes().data(), w.bytes().size() * 8);
  if (result) *result = r;
  return out;
}

}  // namespace

TEST(H264Sps, ReadsMacroblockAlignedSizeReferenceFramesAndProfile) {
  struct Case {
    const char* name;
    H264Sps sps;
    // Expected sizes stay uncropped. For interlaced streams a map unit covers two macroblock rows,
    // so 33 gives (33 + 1) * 2 * 16 = 1088, while 44 in a progressive stream gives 45 * 16 = 720.
    uint32_t width, height, refs, profile;
  } cases[] = {
      {"1080p baseline", {}, 1920, 1088, 4, 66},
      {"1080i: two fields of 34 map units", {.h_map_minus1 = 33, .frame_mbs_only = false}, 1920, 1088, 4, 66},
      {"cropping is not applied", {.crop = true}, 1920, 1088, 4, 66},
      {"high with a scaling matrix", {.profile = 100, .scaling_lists = 8, .max_ref = 2}, 1920, 1088, 2, 100},
      {"high 4:4:4 predictive with twelve lists",
       {.profile = 244, .chroma = 3, .scaling_lists = 12, .w_mbs_minus1 = 79, .h_map_minus1 = 44},
       1280,
       720,
       4,
       244},
      {"pic order count type 1, cycle of three",
       {.poc_type = 1, .cycle = {5, -3, 7}, .max_ref = 3, .w_mbs_minus1 = 19, .h_map_minus1 = 14},
       320,
       240,
       3,
       66},
      {"cycle of 255", {.poc_type = 1, .cycle = std::vector<int64_t>(255, 1)}, 1920, 1088, 4, 66},
      {"pic order count type 2", {.poc_type = 2, .max_ref = 1}, 1920, 1088, 1, 66},
  };
  for (const auto& c : cases) {
    int r = -9;
    const auto out = read(c.sps, &r);
    EXPECT_EQ(r, 0) << c.name;
    EXPECT_EQ(out.width, c.width) << c.name;
    EXPECT_EQ(out.height, c.height) << c.name;
    EXPECT_EQ(out.max_num_ref_frames, c.refs) << c.name;
    EXPECT_EQ(out.profile, c.profile) << c.name;
  }
}

TEST(H264Sps, MalformedOrShortUnitsGiveNoSize) {
  struct Case {
    const char* name;
    H264Sps sps;
  } cases[] = {
      {"not an SPS", {.header = 0x68}},
      {"cycle above 255", {.poc_type = 1, .cycle = std::vector<int64_t>(256, 1)}},
      {"cycle count far beyond the data", {.poc_type = 1, .cycle_count = int64_t(1) << 40}},
  };
  for (const auto& c : cases) {
    int r = 0;
    const auto out = read(c.sps, &r);
    EXPECT_EQ(r, -1) << c.name;
    EXPECT_EQ(out.width, 0u) << c.name;
    EXPECT_EQ(out.height, 0u) << c.name;
  }
  // Every cut before the cropping flag has been read runs out of bits.
  const BitWriter w = h264_sps_bits({.profile = 100, .scaling_lists = 3}, false);
  const uint64_t needed = w.size_bits();  // up to the cropping flag
  // Cuts at every single bit, so each field is once the one that runs short. The width must stay 0
  // even where its own bits were still complete, since a failed read hands out no partial size.
  for (uint64_t bits = 0; bits < needed; ++bits) {
    vnx::H264SpsSize out;
    ASSERT_EQ(vnx::read_h264_sps(&out, w.bytes().data(), bits), -1) << bits;
    ASSERT_EQ(out.width, 0u);
  }
  vnx::H264SpsSize out;
  // Exactly the needed bits are enough: neither the VUI flag nor the stop bit is required for the
  // size.
  EXPECT_EQ(vnx::read_h264_sps(&out, w.bytes().data(), needed), 0);
  EXPECT_EQ(vnx::read_h264_sps(&out, nullptr, 64), -1);
}

TEST(H264Sps, HugeScalingDeltasWrapInsteadOfOverflowing) {
  // A scaling list whose deltas are near the limits of 64 bits, as a fuzzer made.
  BitWriter w;
  w.bits(0x67, 8).bits(100, 8).bits(0, 8).bits(40, 8).ue(0).ue(1).ue(0).ue(0).bit(0).bit(1);
  // Modulo 256 the two huge deltas take the scale from 8 to 7 and then to 6. The remaining
  // fourteen raise it to 20 without touching 0, so all sixteen are consumed and the fields behind
  // stay aligned.
  w.bit(1).se(std::numeric_limits<int64_t>::max()).se(std::numeric_limits<int64_t>::max());
  for (int j = 2; j < 16; ++j) w.se(1);
  // Lists 1 to 7 are marked absent.
  for (int i = 1; i < 8; ++i) w.bit(0);
  // The size fields 19 and 14 give 20 * 16 = 320 and 15 * 16 = 240; a parser that lost its place
  // in the list would hardly arrive at these.
  w.ue(0).ue(2).ue(1).bit(0).ue(19).ue(14).bit(1).bit(1).bit(0).bit(0).trailing();
  vnx::H264SpsSize out;
  EXPECT_EQ(vnx::read_h264_sps(&out, w.bytes().data(), w.size_bits()), 0);
  EXPECT_EQ(out.width, 320u);
  EXPECT_EQ(out.height, 240u);
}

TEST(H264Sps, EndlessZeroRunEndsWithNoSize) {
  // A run of zero bits far longer than any exp-Golomb code of 64 bits.
  BitWriter w;
  // One MiB of zeros starts where the SPS id is expected, so the parser has to give up within its
  // very first exp-Golomb code.
  w.bits(0x67, 8).bits(66, 8).bits(0, 8).bits(40, 8).zeros(8 * 1024 * 1024);
  vnx::H264SpsSize out;
  EXPECT_EQ(vnx::read_h264_sps(&out, w.bytes().data(), w.size_bits()), -1);
  EXPECT_EQ(out.width, 0u);
}

TEST(H264Sps, ProfileAndLevelBytesNeedFourBytes) {
  const Bytes sps = {0x67, 0x64, 0x00, 0x28, 0xAC};
  vnx::H264ProfileLevel pl;
  ASSERT_EQ(vnx::h264_profile_level(sps.data(), sps.size(), &pl), 0);
  EXPECT_EQ(pl.profile_idc, 0x64);
  EXPECT_EQ(pl.constraint_flags, 0x00);
  EXPECT_EQ(pl.level_idc, 0x28);
  // The level is the fourth byte, behind header, profile and constraint flags, so three bytes are
  // too few.
  EXPECT_EQ(vnx::h264_profile_level(sps.data(), 3, &pl), -1);
}

TEST(H264BitReader, ReadsAcrossBytesAndStopsAtTheEnd) {
  const Bytes d = {0xA5, 0xFF, 0x0F};
  vnx::H264BitReader r(d.data(), 20);
  EXPECT_EQ(r.read(0), 0u);
  // A request for more than 32 bits gives 0 and consumes nothing, as the next peek shows.
  EXPECT_EQ(r.read(33), 0u);
  EXPECT_EQ(r.peek(4), 0xAu);
  EXPECT_EQ(r.read(4), 0xAu);
  // Joins the low half of 0xA5 with the whole of 0xFF.
  EXPECT_EQ(r.read(12), 0x5FFu);
  EXPECT_EQ(r.bits_left(), 4u);
  EXPECT_FALSE(r.overrun());
  // Asking for 5 bits with 4 left gives 1, which could also be a real value, so callers must ask
  // overrun() to tell the two apart.
  EXPECT_EQ(r.read(5), 1u);  // the sentinel
  EXPECT_TRUE(r.overrun());
  EXPECT_EQ(r.bits_left(), 0u);

  vnx::H264BitReader s(d.data(), 24);
  s.skip(10);
  EXPECT_EQ(s.bits_left(), 14u);
  // Skipping too far stops at the end and counts as an overrun.
  s.skip(100);
  EXPECT_EQ(s.bits_left(), 0u);
  EXPECT_TRUE(s.overrun());
}

TEST(H264BitReader, ExpGolombCodesUseSixtyFourBits) {
  // The values sit where the code grows: 6 is coded from 7 with two leading zeros, 7 from 8 with
  // three. The last one is coded from 2^64 - 1 and needs 63, the longest prefix whose value fits
  // 64 bits.
  const uint64_t values[] = {0,
                             1,
                             2,
                             6,
                             7,
                             254,
                             255,
                             256,
                             (uint64_t(1) << 32) - 1,
                             uint64_t(1) << 32,
                             (uint64_t(1) << 40) + 5,
                             ~uint64_t(0) - 1};
  BitWriter w;
  for (uint64_t v : values) w.ue(v);
  // Signed values alternate, so 1, -1 and 2 are written as the codes 1, 2 and 3.
  w.se(1).se(-1).se(2).se(-(int64_t(1) << 50));
  vnx::H264BitReader r(w.bytes().data(), w.size_bits());
  for (uint64_t v : values) EXPECT_EQ(r.read_ue(), v);
  EXPECT_EQ(r.read_se(), 1);
  EXPECT_EQ(r.read_se(), -1);
  EXPECT_EQ(r.read_se(), 2);
  EXPECT_EQ(r.read_se(), -(int64_t(1) << 50));
  EXPECT_FALSE(r.overrun());

  BitWriter z;
  z.zeros(64).bit(1).zeros(64);  // 64 leading zeros: no 64-bit value
  vnx::H264BitReader q(z.bytes().data(), z.size_bits());
  q.read_ue();
  EXPECT_TRUE(q.overrun());
}

namespace {

// Defaults describe a 320x240 stream in 8-bit 4:2:0 with one sub-layer. Sizes are coded directly
// in samples, not in blocks less one as in H.264.
struct HevcSps {
  uint32_t vps_id = 0;
  uint32_t sub_minus1 = 0;
  // May be shorter than sub_minus1; the writer treats missing entries as having neither part.
  std::vector<std::pair<bool, bool>> sub_present;  // profile, level present per lower sub-layer
  uint64_t sps_id = 0;
  uint64_t chroma = 1;
  bool separate_planes = false;
  uint64_t width = 320, height = 240;
  bool conformance = false;
  uint64_t depth_luma_minus8 = 0, depth_chroma_minus8 = 0;
  uint64_t poc_lsb_minus4 = 4;
};

// One byte with profile 1, four of compatibility flags (0x60000000), six of constraint flags and
// the level 93. The runs of zeros also make every payload with it need escaping.
constexpr uint8_t kPtl[12] = {0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 93};

void write_general_ptl(BitWriter& w) {
  for (uint8_t b : kPtl) w.bits(b, 8);
}

// Writes the SPS without its two-byte NAL header and without escapes, which is the form the bit
// reader takes.
Bytes hevc_sps_payload(const HevcSps& s) {
  BitWriter w;
  w.bits(s.vps_id, 4).bits(s.sub_minus1, 3).bit(1);
  write_general_ptl(w);
  for (uint32_t i = 0; i < s.sub_minus1; ++i) {
    const auto p = i < s.sub_present.size() ? s.sub_present[i] : std::pair<bool, bool>{false, false};
    w.bit(p.first).bit(p.second);
  }
  // With more than one sub-layer, the presence flags are padded to eight pairs, 16 bits in all;
  // with a single one there is no padding either.
  if (s.sub_minus1 > 0)
    for (uint32_t i = s.sub_minus1; i < 8; ++i) w.bits(0, 2);
  for (uint32_t i = 0; i < s.sub_minus1; ++i) {
    const auto p = i < s.sub_present.size() ? s.sub_present[i] : std::pair<bool, bool>{false, false};
    // The profile part takes 88 bits and the level 8. Their values differ from kPtl, so a parser
    // that mistook them for the general ones would fail the comparison.
    if (p.first) w.bits(0x7FFF, 16).zeros(72);
    if (p.second) w.bits(0xFF, 8);
  }
  w.ue(s.sps_id).ue(s.chroma);
  if (s.chroma == 3) w.bit(s.separate_planes);
  w.ue(s.width).ue(s.height).bit(s.conformance);
  // Offsets for left, right, top and bottom; 4 units of two samples would cut 8 columns and 8
  // rows.
  if (s.conformance) w.ue(0).ue(4).ue(0).ue(4);
  w.ue(s.depth_luma_minus8).ue(s.depth_chroma_minus8).ue(s.poc_lsb_minus4);
  // The set flag announces ordering values for every sub-layer, hence one triple per sub-layer in
  // the loop.
  w.bit(1);
  for (uint32_t i = 0; i <= s.sub_minus1; ++i) w.ue(3).ue(2).ue(0);
  w.bit(0);  // more of the SPS follows in a real stream
  return w.trailing().bytes();
}

// Inserts emulation-prevention bytes as an encoder does.
Bytes escape(const Bytes& rbsp) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // Any byte up to 3 after two zeros gets a 3 in front: 00 00 00 90 becomes 00 00 03 00 90. The
    // inserted byte breaks the run, so counting restarts with b itself.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Skips header handling and unescaping, which hevc_sps_info does for whole units.
int read_payload(const Bytes& p, vnx::HevcSpsInfo* info) {
  vnx::HevcBitReader r(p.data(), p.size());
  return vnx::read_hevc_sps(r, info);
}

}  // namespace

TEST(HevcSps, ReadsSizeProfileTierLevelAndFormat) {
  struct Case {
    const char* name;
    HevcSps sps;
    int result;
    int32_t width, height;
    uint32_t chroma;
  } cases[] = {
      {"plain 320x240", {}, 0, 320, 240, 1},
      {"video parameter set id 15", {.vps_id = 15}, 0, 320, 240, 1},
      {"three sub-layers with partial profiles and levels",
       {.sub_minus1 = 2, .sub_present = {{true, true}, {false, true}}, .width = 1920, .height = 1080},
       0,
       1920,
       1080,
       1},
      {"seven sub-layers", {.sub_minus1 = 6, .sub_present = {{true, false}, {false, true}}}, 0, 320, 240, 1},
      {"eight sub-layers: no size", {.sub_minus1 = 7}, -1, 0, 0, 0},
      {"sps id 32: no size", {.sps_id = 32}, -1, 0, 0, 0},
      {"separate colour planes count as monochrome", {.chroma = 3, .separate_planes = true}, 0, 320, 240, 0},
      {"conformance window is not applied", {.height = 1088, .conformance = true}, 0, 320, 1088, 1},
      {"chroma depth differs: failure, size stands", {.depth_chroma_minus8 = 2}, -1, 320, 240, 1},
      {"pic order count lsb above 16: failure, size stands", {.poc_lsb_minus4 = 13}, -1, 320, 240, 1},
  };
  for (const auto& c : cases) {
    vnx::HevcSpsInfo info;
    EXPECT_EQ(read_payload(hevc_sps_payload(c.sps), &info), c.result) << c.name;
    EXPECT_EQ(info.width, c.width) << c.name;
    EXPECT_EQ(info.height, c.height) << c.name;
    // Cases refused before the size was read have nothing further to compare. Those that fail
    // later still carry their size and format, so the result alone does not tell whether a size
    // was found.
    if (c.width) {
      EXPECT_EQ(info.chroma_format_idc, c.chroma) << c.name;
      EXPECT_EQ(info.max_sub_layers, c.sps.sub_minus1 + 1) << c.name;
      EXPECT_EQ(0, memcmp(info.ptl.bytes, kPtl, 12)) << c.name;
      EXPECT_EQ(info.ptl.profile_idc, 1);
      EXPECT_EQ(info.ptl.level_idc, 93);
      EXPECT_EQ(info.ptl.compatibility_flags, 0x60000000u);
    }
  }
}

TEST(HevcSps, CutSpsGivesNoSizeUntilTheHeightIsWhole) {
  const Bytes full = hevc_sps_payload({.width = 1920, .height = 1080});
  // The first 13 bytes are fixed; id, chroma format, width and height add 1 + 3 + 21 + 21 bits.
  // That makes 150 bits, so 18 bytes (144 bits) are still too few.
  for (size_t n = 0; n < 19; ++n) {  // the height ends in byte 18
    vnx::HevcSpsInfo info;
    EXPECT_EQ(read_payload(Bytes(full.begin(), full.begin() + n), &info), -1) << n;
    EXPECT_EQ(info.width, 0) << n;
    EXPECT_EQ(info.height, 0) << n;
  }
}

TEST(HevcSps, WholeUnitsAreUnescapedBeforeReading) {
  const Bytes payload = hevc_sps_payload({.width = 1280, .height = 720});
  Bytes nal = {0x42, 0x01};
  const Bytes esc = escape(payload);
  ASSERT_NE(esc.size(), payload.size()) << "the constraint bytes need escaping";
  nal.insert(nal.end(), esc.begin(), esc.end());
  vnx::HevcSpsInfo info;
  EXPECT_EQ(vnx::hevc_sps_info(nal.data(), nal.size(), &info), 0);
  EXPECT_EQ(info.width, 1280);
  EXPECT_EQ(info.height, 720);
  EXPECT_EQ(info.bit_depth_luma, 8u);
  EXPECT_EQ(0, memcmp(info.ptl.bytes, kPtl, 12));
  // The same info is reused on purpose: a failed call must clear the 1280 left by the good one.
  EXPECT_EQ(vnx::hevc_sps_info(nal.data(), 3, &info), -1);
  EXPECT_EQ(info.width, 0);

  // The resolution query finds the same in a frame.
  Bytes frame = {0, 0, 0, 1};
  frame.insert(frame.end(), nal.begin(), nal.end());
  // A PPS follows because the SPS finder needs a further start code to accept the SPS.
  frame.insert(frame.end(), {0, 0, 0, 1, 0x44, 0x01, 0xC1});
  int w = 0, h = 0;
  EXPECT_EQ(vnx::query_resolution(vnx::kModeH265, frame.data(), frame.size(), &w, &h), 0);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
}

TEST(HevcVps, GivesTheGeneralProfileTierLevel) {
  BitWriter w;
  // Header, ids, layer counts and the 16 reserved one bits fill six bytes, so the profile data
  // starts at byte 6.
  w.bits(0x4001, 16).bits(0, 4).bits(3, 2).bits(0, 6).bits(0, 3).bit(1).bits(0xFFFF, 16);
  write_general_ptl(w);
  w.trailing();
  Bytes nal = {0x40, 0x01};
  // The header is left out of the escaping and put back unchanged in front.
  const Bytes esc = escape(Bytes(w.bytes().begin() + 2, w.bytes().end()));
  nal.insert(nal.end(), esc.begin(), esc.end());
  vnx::HevcProfileTierLevel ptl;
  ASSERT_EQ(vnx::hevc_vps_profile_tier_level(nal.data(), nal.size(), &ptl), 0);
  EXPECT_EQ(0, memcmp(ptl.bytes, kPtl, 12));
  // The flags are six bytes read as one 48-bit number, so the first byte, 0x90, ends up 40 bits
  // from the bottom.
  EXPECT_EQ(ptl.constraint_flags, uint64_t(0x90) << 40);
  // Ten bytes end inside the twelve bytes of profile data.
  EXPECT_EQ(vnx::hevc_vps_profile_tier_level(nal.data(), 10, &ptl), -1);
}

TEST(HevcBitReader, StopsAtTheEndAndCapsExpGolombAtThirtyTwoZeros) {
  const Bytes d = {0xB0};
  vnx::HevcBitReader r(d.data(), d.size());
  EXPECT_EQ(r.read(3), 5u);
  r.skip(100);
  EXPECT_EQ(r.bits_left(), 0u);
  EXPECT_TRUE(r.overrun());
  // Past the end this reader gives zeros, unlike the H.264 one with its sentinel.
  EXPECT_EQ(r.read_bit(), 0u);
  EXPECT_EQ(r.read(8), 0u);

  vnx::HevcBitReader g(d.data(), d.size());
  g.skip(2);
  // The bits that remain are returned as a plain number, not moved up to fill the 16 requested.
  EXPECT_EQ(g.read(16), 0x30u);  // the six bits that are there

  const Bytes z = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  vnx::HevcBitReader u(z.data(), z.size());
  // Counting stops at 32 zeros and the next 32 bits are taken as the info part: 2^32 - 1 +
  // 0xFFFFFFFF. Together that is exactly the 64 bits present, so no overrun is reported.
  EXPECT_EQ(u.read_ue(), (uint64_t(1) << 32) + 0xFFFFFFFFu - 1);
  EXPECT_FALSE(u.overrun());
}
