/*
 * Feeds hand-written byte strings to the NAL unit scanners, the stream probes, the SPS finder, the
 * resolution query, the escape remover and the pattern search, and compares the results with
 * answers worked out by hand. Frames are glued together from single units, each with its own start
 * code, so one unit can be dropped or altered to see whether the verdict changes. The scanners
 * return how many bytes they consumed, and the tests add that to the offset to reach the next
 * unit. Return values matter throughout: -1 for refused calls, 0 for a negative verdict or for no
 * further unit.
 */
#include "stream/nal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// One scanner result. The offset points at the NAL header behind the start code and size excludes
// the start code, while used also covers the start code and whatever was skipped before it.
struct Unit {
  uint32_t offset, size, type;
  int used;
  bool operator==(const Unit&) const = default;
};

// Collects units by calling the scanner repeatedly, moving on by the bytes it consumed. In the
// first table case the calls consume 6 and 5 bytes, which reaches the end of the 11-byte input.
std::vector<Unit> walk_h264(const Bytes& b) {
  std::vector<Unit> units;
  int o = 0;
  while (o < static_cast<int>(b.size())) {
    vnx::NalUnit n;
    const int used = vnx::Inner_AnalyzeNalu(b.data(), static_cast<int>(b.size()), o, &n);
    // Zero means no further unit and a negative value an error; stopping on both also keeps the
    // loop from standing still.
    if (used <= 0) break;
    units.push_back({static_cast<uint32_t>(n.data - b.data()), n.size, n.type, used});
    o += used;
  }
  return units;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(NalScanner, FindsUnitsBehindEveryFormOfStartCode) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<Unit> want;
  };
  // A unit ends where the next start code begins, and a four-byte start code claims its leading
  // zero. In 67 AA 00 00 00 00 01 the first zero therefore belongs to the unit and the other three
  // to the start code. An empty unit is reported with size and type 0 but still consumes its start
  // code, so the walk advances.
  const std::vector<Case> cases = {
      {"four-byte then three-byte start code",
       {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB},
       {{4, 2, 7, 6}, {9, 2, 8, 5}}},
      {"three-byte start code, last unit runs to the end", {0, 0, 1, 0x67, 0xAA}, {{3, 2, 7, 5}}},
      {"no start code", {0x11, 0x22, 0x33, 0, 0, 2, 0, 0}, {}},
      {"extra zero bytes before the first start code", {0, 0, 0, 0, 1, 0x65, 0x11}, {{5, 2, 5, 7}}},
      {"many zero bytes before the first start code", {0, 0, 0, 0, 0, 0, 0, 1, 0x65}, {{8, 1, 5, 9}}},
      {"zeros before a later start code stay in the unit before it",
       {0, 0, 1, 0x67, 0xAA, 0, 0, 0, 0, 1, 0x68},
       {{3, 3, 7, 6}, {10, 1, 8, 5}}},
      {"garbage before the first start code", {0x42, 0x00, 0x17, 0, 0, 1, 0x41, 0x9A}, {{6, 2, 1, 8}}},
      {"start code with nothing behind it", {0, 0, 1}, {}},
      {"final start code with nothing behind it", {0, 0, 1, 0x67, 0, 0, 1}, {{3, 1, 7, 4}}},
      {"empty unit between two start codes", {0, 0, 1, 0, 0, 1, 0x65}, {{3, 0, 0, 3}, {6, 1, 5, 4}}},
      {"start code cut off by the end belongs to the unit", {0, 0, 1, 0x65, 0x11, 0, 0}, {{3, 4, 5, 7}}},
      {"00 00 00 cut off by the end", {0, 0, 1, 0x65, 0, 0, 0}, {{3, 4, 5, 7}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walk_h264(c.data), c.want) << c.name;
  }
}

TEST(NalScanner, ResultsAddUpToTheFrameAndStartAtTheNextStartCode) {
  // The three units take 8, 5 and 7 bytes including start codes, so the walk must account for all
  // 20.
  const Bytes f = cat({{0, 0, 0, 1, 0x67, 1, 2, 3}, {0, 0, 1, 0x68, 4}, {0, 0, 0, 1, 0x65, 5, 6}});
  int sum = 0;
  for (const auto& u : walk_h264(f)) sum += u.used;
  EXPECT_EQ(sum, static_cast<int>(f.size()));
}

TEST(NalScanner, RefusesNullAndOutOfRangeArguments) {
  const Bytes f = {0, 0, 1, 0x65};
  vnx::NalUnit n;
  EXPECT_EQ(vnx::Inner_AnalyzeNalu(nullptr, 4, 0, &n), -1);
  EXPECT_EQ(vnx::Inner_AnalyzeNalu(f.data(), 4, 0, nullptr), -1);
  // An offset outside the data is not an error but looks like the end of the stream. The H.265
  // scanner returns an unsigned count, so there even a null pointer gives 0.
  EXPECT_EQ(vnx::Inner_AnalyzeNalu(f.data(), 4, 4, &n), 0);
  EXPECT_EQ(vnx::Inner_AnalyzeNalu(f.data(), 4, -1, &n), 0);
  EXPECT_EQ(vnx::Inner_AnalyzeNalu(f.data(), 0, 0, &n), 0);
  EXPECT_EQ(vnx::Inner_AnalyzeNaluH265(nullptr, 4, 0, &n), 0u);
}

TEST(NalScanner, H265TypesComeFromBitsOneToSix) {
  // The type is the first header byte shifted right by one and masked to six bits: 0x40 gives 32
  // (VPS), 0x42 gives 33 (SPS) and 0x26 gives 19 (an IDR picture).
  const Bytes f = cat({{0, 0, 0, 1, 0x40, 0x01, 0x0C}, {0, 0, 1, 0x42, 0x01}, {0, 0, 1, 0x26, 0x01, 0xAF}});
  std::vector<uint32_t> types;
  uint32_t o = 0;
  vnx::NalUnit n;
  while (uint32_t used = vnx::Inner_AnalyzeNaluH265(f.data(), static_cast<uint32_t>(f.size()), o, &n)) {
    types.push_back(n.type);
    o += used;
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{32, 33, 19}));
}

namespace {
// Shortened units whose headers are what the probes look at; they are not complete parameter sets.
// The first header bytes 0x67, 0x68, 0x65 and 0x41 give types 7, 8, 5 and 1.
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x95};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0, 0, 1, 0x65, 0x88, 0x84};
const Bytes kSlice = {0, 0, 1, 0x41, 0x9A, 0x02};
}  // namespace

TEST(Probe, H264NeedsParameterSetsAndAPicture) {
  EXPECT_EQ(vnx::probe_h264(cat({kSps, kPps, kIdr}).data(), cat({kSps, kPps, kIdr}).size()), 1);
  // Without an IDR picture, four plain slices are enough for a positive verdict and three are not.
  const Bytes four = cat({kSps, kPps, kSlice, kSlice, kSlice, kSlice});
  const Bytes three = cat({kSps, kPps, kSlice, kSlice, kSlice});
  EXPECT_EQ(vnx::probe_h264(four.data(), four.size()), 1);
  EXPECT_EQ(vnx::probe_h264(three.data(), three.size()), 0);
  const Bytes no_pps = cat({kSps, kIdr});
  EXPECT_EQ(vnx::probe_h264(no_pps.data(), no_pps.size()), 0);
  // An SPS with reserved bits set after the constraint flags is no SPS.
  const Bytes bad_sps = cat({{0, 0, 1, 0x67, 0x42, 0xC1, 0x1E, 0x95}, kPps, kIdr});
  // 0xC1 differs from the 0xC0 of kSps only in its lowest bit, one of the two reserved ones.
  EXPECT_EQ(vnx::probe_h264(bad_sps.data(), bad_sps.size()), 0);
  // A forbidden bit, or an IDR with nal_ref_idc 0, rules H.264 out.
  const Bytes forbidden = cat({kSps, kPps, kIdr, {0, 0, 1, 0xE5, 0x11, 0x22}});
  // 0xE5 is the IDR header 0x65 with the top bit set; one such unit spoils an otherwise complete
  // stream.
  EXPECT_EQ(vnx::probe_h264(forbidden.data(), forbidden.size()), 0);
  const Bytes idr_unref = cat({kSps, kPps, {0, 0, 1, 0x05, 0x88, 0}});
  EXPECT_EQ(vnx::probe_h264(idr_unref.data(), idr_unref.size()), 0);
  EXPECT_EQ(vnx::probe_h264(nullptr, 4), -1);
}

TEST(Probe, H265NeedsVpsSpsPpsAndARandomAccessPicture) {
  const Bytes vps = {0, 0, 0, 1, 0x40, 0x01, 0x0C}, sps = {0, 0, 1, 0x42, 0x01, 0x01};
  // 0x2A shifted right by one is 21, a CRA picture, which counts as random access although it is
  // not an IDR.
  const Bytes pps = {0, 0, 1, 0x44, 0x01, 0xC1}, cra = {0, 0, 1, 0x2A, 0x01, 0xAF};
  const Bytes full = cat({vps, sps, pps, cra});
  EXPECT_EQ(vnx::probe_h265(full.data(), full.size()), 1);
  const Bytes no_vps = cat({sps, pps, cra});
  EXPECT_EQ(vnx::probe_h265(no_vps.data(), no_vps.size()), 0);
  // The second header byte 0x09 holds layer 1 above its low three bits, where 0x01 holds layer 0;
  // the temporal id is the same in both.
  const Bytes layer = cat({vps, sps, pps, {0, 0, 1, 0x2A, 0x09, 0xAF}});  // nuh_layer_id high bits
  EXPECT_EQ(vnx::probe_h265(layer.data(), layer.size()), 0);
  EXPECT_EQ(vnx::probe_h264(full.data(), full.size()), 0);
  EXPECT_EQ(vnx::probe_h265(nullptr, 0), -1);
}

TEST(SpsFinder, FindsTheFirstSpsOfTheModeUpToTheNextStartCode) {
  const Bytes f = cat({{0, 0, 1, 0x09, 0xF0}, kSps, kPps, kIdr});
  const uint8_t* nal = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(vnx::find_sps(21, f.data(), f.size(), &nal, &len), 0);
  // The delimiter takes 5 bytes and the SPS start code 4, so the header byte sits at 9.
  EXPECT_EQ(nal, f.data() + 9);
  EXPECT_EQ(len, 6u);  // 5 bytes of SPS and the first zero of the four-byte start code
  EXPECT_EQ(vnx::find_sps(23, f.data(), f.size(), &nal, &len), -1);
  EXPECT_EQ(vnx::find_sps(7, f.data(), f.size(), &nal, &len), -1);
  // An SPS that is the last unit is not found; nor a start code at the very end.
  EXPECT_EQ(vnx::find_sps(21, kSps.data(), kSps.size(), &nal, &len), -1);
  // Nothing follows the start code, so there is no header byte to read a type from.
  const Bytes tail = {0x11, 0, 0, 1};
  EXPECT_EQ(vnx::find_sps(21, tail.data(), tail.size(), &nal, &len), -1);
}

TEST(Resolution, RefusesOtherModesAndFramesWithoutSps) {
  int w = -5, h = -5;
  const Bytes f = cat({kPps, kIdr});
  EXPECT_EQ(vnx::query_resolution(21, f.data(), f.size(), &w, &h), -1);
  EXPECT_EQ(vnx::query_resolution(23, f.data(), f.size(), &w, &h), -1);
  EXPECT_EQ(vnx::query_resolution(5, f.data(), f.size(), &w, &h), -1);
}

TEST(Resolution, ShortH265SpsGivesNoSize) {
  for (const Bytes& sps : {Bytes{0x42, 0x01}, Bytes{0x42, 0x01, 0x01}, Bytes{0x42, 0x01, 0x01, 0x01}}) {
    // The PPS is needed because the finder accepts an SPS only when another start code follows it.
    const Bytes f = cat({{0, 0, 1}, sps, {0, 0, 1, 0x44, 0x01, 0xC1}});
    int w = -1, h = -1;
    // A found but unreadable SPS returns 0 with a size of 0 x 0, so callers must check the size as
    // well as the result.
    EXPECT_EQ(vnx::query_resolution(23, f.data(), f.size(), &w, &h), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
  }
}

TEST(EmulationPrevention, DropsTheThreeOfEachEscapeWithinTheCheckedLength) {
  struct Case {
    Bytes in;
    size_t cap;
    Bytes out;
  };
  // An escape is dropped only if it starts before the last three input bytes: in 00 00 03 01 it
  // starts at 0 and goes, in AA 00 00 03 it starts at 1 and stays. The capacity limits the output,
  // not the input.
  const std::vector<Case> cases = {
      {{0, 0, 3, 1}, 16, {0, 0, 1}},
      {{0, 0, 3, 0, 0, 3, 1}, 16, {0, 0, 0, 0, 1}},
      {{0xAA, 0, 0, 3}, 16, {0xAA, 0, 0, 3}},  // starts in the last three bytes: kept
      {{0, 0, 3}, 16, {0, 0, 3}},
      {{1, 2, 3, 4}, 2, {1, 2}},
      {{0, 0, 3, 7, 8}, 1, {0}},
      {{}, 16, {}},
  };
  for (const auto& c : cases) {
    uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    const size_t n = vnx::remove_emulation_prevention(c.in.data(), c.in.size(), out, c.cap);
    EXPECT_EQ(Bytes(out, out + n), c.out);
    // With a capacity of 16 the index would lie outside the array, so the marker byte is checked
    // only for smaller ones.
    if (c.cap < 16) {
      EXPECT_EQ(out[c.cap], 0xEE);  // nothing past the capacity
    }
  }
}

TEST(PatternSearch, FindsTheFirstMatchInsideTheData) {
  const Bytes d = {5, 0, 0, 1, 0, 0, 1};
  const uint8_t p[3] = {0, 0, 1};
  EXPECT_EQ(vnx::find_pattern(d.data(), d.size(), p, 3), 1);
  // The result counts from the pointer passed in: the match at index 4 of d is 2 from here. The
  // next call must not match, since the pattern at index 1 would need a fourth byte.
  EXPECT_EQ(vnx::find_pattern(d.data() + 2, 5, p, 3), 2);
  EXPECT_EQ(vnx::find_pattern(d.data(), 3, p, 3), -1);
  EXPECT_EQ(vnx::find_pattern(d.data(), 2, p, 3), -1);
}
