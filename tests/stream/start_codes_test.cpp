/*
 * These tests hold the start code finder to a plain reference walk over the same bytes. Each test
 * builds byte strings; three of them hand the bytes to one shared check, which runs the reference
 * first and then the search ways the processor has, the default entry point and the probes, for
 * both codecs. The last test checks counts and entries directly, with a list too short for the
 * units found. No state is shared between tests.
 */
#include "stream/start_codes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stream/nal.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Compares field by field, so padding bytes inside the struct cannot cause a false mismatch.
bool same(const vnx::NalEntry& a, const vnx::NalEntry& b) {
  return a.offset == b.offset && a.size == b.size && a.type == b.type;
}

// Every way of the finder the processor has, the reference walk and the
// probes agree on the bytes.
void expect_agree(const Bytes& d, const char* what) {
  using vnx::StartCodeWay;
  for (vnx::NalCodec codec : {vnx::NalCodec::kH264, vnx::NalCodec::kH265}) {
    // A start code takes three bytes, so there can be at most size / 3 units and the list never
    // fills. The 2 extra entries keep it non-empty for empty input.
    std::vector<vnx::NalEntry> ref(d.size() / 3 + 2);
    const size_t nr = vnx::find_nal_units_reference(d.data(), d.size(), codec, ref.data(), ref.size());
    for (StartCodeWay way : {StartCodeWay::kAvx512, StartCodeWay::kAvx2, StartCodeWay::kSse2, StartCodeWay::kWords}) {
      // A way the processor lacks is skipped rather than failed, so coverage depends on the
      // machine.
      if (!vnx::start_codes_has(way)) continue;
      std::vector<vnx::NalEntry> fast(d.size() / 3 + 2);
      const size_t nf = vnx::find_nal_units_by(way, d.data(), d.size(), codec, fast.data(), fast.size());
      const int w = static_cast<int>(way);
      // The counts must match before entries are compared by index. A failed ASSERT leaves only
      // this helper, and the calling test goes on with its next input.
      ASSERT_EQ(nf, nr) << what << " (way " << w << ")";
      for (size_t i = 0; i < nf; ++i)
        ASSERT_TRUE(same(fast[i], ref[i])) << what << " (way " << w << ") unit " << i << ": " << fast[i].offset << "/"
                                           << fast[i].size << " vs " << ref[i].offset << "/" << ref[i].size;
    }
    std::vector<vnx::NalEntry> best(d.size() / 3 + 2);
    const size_t nb = vnx::find_nal_units(d.data(), d.size(), codec, best.data(), best.size());
    ASSERT_EQ(nb, nr) << what;
    // Both probes are run on the list of either codec, and each must give the same answer as its
    // form that gets only the bytes.
    EXPECT_EQ(vnx::probe_h264_units(d.data(), d.size(), best.data(), nb), vnx::probe_h264(d.data(), d.size())) << what;
    EXPECT_EQ(vnx::probe_h265_units(d.data(), d.size(), best.data(), nb), vnx::probe_h265(d.data(), d.size())) << what;
  }
}

}  // namespace

TEST(StartCodeFinder, MatchesTheByteByByteWalkOnEdgeCases) {
  // Covers empty input, a start code with nothing after it, long zero runs before the 1, two start
  // codes in a row, trailing zeros, and zeros with no 1 at all.
  const std::vector<Bytes> cases = {
      {},
      {0, 0, 1},
      {0, 0, 1, 0x65},
      {0, 0, 0, 0, 1, 0x65, 0x11},
      {0, 0, 1, 0, 0, 1, 0x65},
      {0, 0, 1, 0x65, 0, 0, 0},
      {0, 0, 1, 0x67, 0xAA, 0, 0, 0, 0, 1, 0x68},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x42, 0x01, 0, 0, 1, 0x44, 0x01, 0, 0, 1, 0x2A, 0x01, 0xAF},
  };
  for (const auto& c : cases) expect_agree(c, "edge case");
}

TEST(StartCodeFinder, MatchesTheWalkAroundBlockBoundaries) {
  // A start code at every position around the 64-byte blocks of the search.
  for (size_t size = 60; size < 200; size += 7) {
    // The bound lets the last start code end exactly at the end of the buffer, where a block
    // search has no bytes left to read.
    for (size_t at = 0; at + 3 <= size; ++at) {
      Bytes d(size, 0x5A);
      d[at] = 0;
      d[at + 1] = 0;
      d[at + 2] = 1;
      // Odd positions get a third zero in front, so three-byte and four-byte start codes alternate
      // across the positions.
      if (at > 0) d[at - 1] = (at % 2) ? 0 : 0x5A;
      expect_agree(d, "boundary");
    }
  }
}

TEST(StartCodeFinder, MatchesTheWalkOnRandomBytesRichInZerosAndOnes) {
  // The fixed seed gives the same byte strings on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    Bytes d(rng() % 700);
    const unsigned zero_bias = rng() % 8;
    for (auto& b : d) {
      const unsigned r = rng() % 16;
      // Of 16 values of r, zero_bias give a 0, two give a 1 and the rest a random byte. With a
      // bias of 7, r from 0 to 6 writes 0, and 7 or 8 writes 1.
      b = r < zero_bias ? 0 : r < zero_bias + 2 ? 1 : static_cast<uint8_t>(rng());
    }
    expect_agree(d, "random");
  }
}

TEST(StartCodeFinder, ReportsHowManyUnitsThereAreWhenTheListIsFull) {
  Bytes d;
  // Each unit takes 5 bytes, and the last byte runs from 2 to 11, so the payload cannot form a
  // start code by accident.
  for (int i = 0; i < 10; ++i) d.insert(d.end(), {0, 0, 1, 0x41, static_cast<uint8_t>(i + 2)});
  vnx::NalEntry few[4];
  // The return value counts the units present, not the entries stored: 10, though the list holds
  // 4.
  EXPECT_EQ(vnx::find_nal_units(d.data(), d.size(), vnx::NalCodec::kH264, few, 4), 10u);
  // The fourth unit starts after three units of 5 bytes and its own start code: 3 * 5 + 3 = 18.
  EXPECT_EQ(few[3].offset, 18u);
  EXPECT_EQ(few[3].size, 2u);
  // A null list with capacity 0 is the way to count units without storing them.
  EXPECT_EQ(vnx::find_nal_units(d.data(), d.size(), vnx::NalCodec::kH264, nullptr, 0), 10u);
}
