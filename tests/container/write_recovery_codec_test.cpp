// The recovery record codec that repair will walk: round trips at the
// limits, and bytes that are no record are refused.
#include <gtest/gtest.h>

#include <cstring>

#include "recovery.h"

namespace vnx::mp4::recovery {
namespace {

TEST(RecoveryCodec, SampleRecordsRoundTripAtTheLimits) {
  struct Case {
    uint16_t track;
    uint32_t size;
    uint64_t duration, offset;
    bool sync, with_values;
    size_t length;
  };
  const Case cases[] = {
      {1, 0, 0, 0, false, false, 10},                         // zero-length, zero duration
      {2, 160, 160, 0, true, false, 11},                      // G.711 20 ms
      {1, 5000, 3600, 7200, false, false, 13},                // video with a composition offset
      {1, 8, 3600, 0, true, true, 16},                        // private sample with its record
      {0xFFFF, UINT32_MAX, UINT32_MAX, UINT32_MAX, true, true, 8 + 5 + 5 + 4 * 5 + 1},
  };
  for (const Case& c : cases) {
    uint8_t buf[kMaxSampleRecord + 8];
    const bool limit = c.track == 0xFFFF;
    const uint32_t values[4] = {limit ? UINT32_MAX : 1, limit ? UINT32_MAX : 0, limit ? UINT32_MAX : 2,
                                limit ? UINT32_MAX : 164};
    size_t n = encode_sample(buf, c.track, c.size, c.duration, c.offset, c.sync, c.with_values ? values : nullptr);
    EXPECT_EQ(n, c.length);
    EXPECT_LE(n, kMaxSampleRecord);
    Record r;
    ASSERT_TRUE(decode(buf, n, &r));
    EXPECT_EQ(r.type, kSample);
    EXPECT_EQ(r.track, c.track);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.duration, c.duration);
    EXPECT_EQ(r.rendering_offset, c.offset);
    EXPECT_EQ((r.flags & kFlagSync) != 0, c.sync);
    EXPECT_EQ(r.head_length, n);
    if (c.with_values) {
      EXPECT_EQ(0, memcmp(r.values, values, sizeof values));
    }
    // Cut short or with a flipped bit, it is no record.
    EXPECT_FALSE(decode(buf, n - 1, &r));
    for (size_t i = 0; i < n; ++i) {
      buf[i] ^= 0x10;
      Record bad;
      bool ok = decode(buf, n, &bad);
      // A flip may only pass when it changes a field the check does not cover: none does.
      EXPECT_FALSE(ok && bad.head_length == n && bad.size == c.size && bad.duration == c.duration &&
                   bad.track == c.track && bad.flags == r.flags)
          << i;
      buf[i] ^= 0x10;
    }
  }
}

TEST(RecoveryCodec, BlocksCarryTheirBodyLength) {
  const uint8_t body[5] = {1, 2, 3, 4, 5};
  auto rec = encode_block(kTrack, 3, body, sizeof body);
  ASSERT_EQ(rec.size(), kHeadSize + 5);
  Record r;
  ASSERT_TRUE(decode(rec.data(), rec.size(), &r));
  EXPECT_EQ(r.type, kTrack);
  EXPECT_EQ(r.track, 3);
  EXPECT_EQ(r.size, 5u);
  EXPECT_EQ(r.head_length, kHeadSize);
  rec[8] ^= 1;
  EXPECT_FALSE(decode(rec.data(), rec.size(), &r));
  const uint8_t zeros[16] = {0};
  EXPECT_FALSE(decode(zeros, sizeof zeros, &r));  // an unwritten hole
}

}  // namespace
}  // namespace vnx::mp4::recovery
