// The recovery record codec that repair walks: round trips at the limits,
// bytes that are no record are refused, a sample whose bytes changed does
// not match its record, and records of the first version still read.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <vector>

#include "crc32c.h"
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
      {1, 0, 0, 0, false, false, 17},           // zero-length, zero duration
      {2, 160, 160, 0, true, false, 18},        // G.711 20 ms
      {1, 5000, 3600, 7200, false, false, 20},  // video with a composition offset
      {1, 8, 3600, 0, true, true, 23},          // private sample with its record
      {0xFFFF, 70000, UINT32_MAX, UINT32_MAX, true, true, 8 + 5 + 5 + 4 * 5 + 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> sample(c.size);
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<uint8_t>(i * 37 + 1);
    uint8_t buf[kMaxSampleRecord + 8];
    const bool limit = c.track == 0xFFFF;
    const uint32_t values[4] = {limit ? UINT32_MAX : 1, limit ? UINT32_MAX : 0, limit ? UINT32_MAX : 2,
                                limit ? UINT32_MAX : 164};
    size_t n = encode_sample(buf, c.track, sample.data(), c.size, c.duration, c.offset, c.sync,
                             c.with_values ? values : nullptr);
    EXPECT_EQ(n, c.length);
    EXPECT_EQ(sample_record_size(c.duration, c.offset, c.with_values ? values : nullptr), c.length);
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
    EXPECT_EQ(r.version, 2);
    if (c.with_values) {
      EXPECT_EQ(0, memcmp(r.values, values, sizeof values));
    }
    EXPECT_TRUE(payload_matches(r, sample.data()));
    // Any one changed byte of the sample (a power cut's zeros included) is caught.
    for (size_t i = 0; i < sample.size(); i += 1 + sample.size() / 7) {
      const uint8_t was = sample[i];
      sample[i] = was == 0 ? 1 : 0;
      EXPECT_FALSE(payload_matches(r, sample.data())) << i;
      sample[i] = was;
    }
    // Cut short or with a flipped bit, it is no record.
    EXPECT_FALSE(decode(buf, n - 1, &r));
    for (size_t i = 0; i < n; ++i) {
      buf[i] ^= 0x10;
      Record bad;
      bool ok = decode(buf, n, &bad);
      EXPECT_FALSE(ok) << i;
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
  EXPECT_TRUE(payload_matches(r, rec.data() + kHeadSize));
  rec[kHeadSize + 2] ^= 1;
  EXPECT_FALSE(payload_matches(r, rec.data() + kHeadSize));
  for (size_t i = 0; i < kHeadSize; ++i) {
    rec[i] ^= 0x40;
    EXPECT_FALSE(decode(rec.data(), rec.size(), &r)) << i;
    rec[i] ^= 0x40;
  }
  const uint8_t zeros[16] = {0};
  EXPECT_FALSE(decode(zeros, sizeof zeros, &r));  // an unwritten hole
}

TEST(RecoveryCodec, FirstVersionRecordsStillRead) {
  // 'S', sync, track 1, size 3, duration 40, then the one-byte sum check.
  uint8_t s[9] = {'S', 1, 0, 1, 0, 0, 0, 3, 40};
  uint32_t sum = 0;
  for (uint8_t b : s) sum += b;
  std::vector<uint8_t> rec(s, s + 9);
  rec.push_back(static_cast<uint8_t>(0xA5 ^ (sum & 0xFF)));
  Record r;
  ASSERT_TRUE(decode(rec.data(), rec.size(), &r));
  EXPECT_EQ(r.version, 1);
  EXPECT_EQ(r.type, kSample);
  EXPECT_EQ(r.size, 3u);
  EXPECT_EQ(r.duration, 40u);
  EXPECT_EQ(r.head_length, 10u);
  const uint8_t any[3] = {9, 9, 9};
  EXPECT_TRUE(payload_matches(r, any));  // the first version has no check over the bytes
  rec[9] ^= 1;
  EXPECT_FALSE(decode(rec.data(), rec.size(), &r));
}

TEST(Crc32c, KnownValueAndEveryWayAgrees) {
  const char* text = "123456789";
  EXPECT_EQ(crc32c(0, text, 9), 0xE3069283u);
  EXPECT_EQ(crc32c_portable(0, text, 9), 0xE3069283u);
  std::vector<uint8_t> data(7000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7 + (i >> 9));
  const Crc32cWay ways[] = {Crc32cWay::kInstruction, Crc32cWay::kLanes, Crc32cWay::kFold};
  // Lengths around the steps of the wide ways: 256-byte rounds, then 64, 16 and 8 bytes; blocks of
  // three 1024-byte lanes.
  for (size_t start : {0, 1, 3, 7}) {
    for (size_t len :
         {0,    1,   8, 15, 64, 255, 256, 257, 271, 320, 335, 511, 512, 993, 3071, 3072, 3073, 4096 + 64 + 16 + 8 + 7,
          6144, 6151}) {
      const uint32_t want = crc32c_portable(0, data.data() + start, len);
      EXPECT_EQ(crc32c(0, data.data() + start, len), want);
      for (Crc32cWay way : ways) {
        if (crc32c_has(way)) {
          EXPECT_EQ(crc32c_by(way, 0, data.data() + start, len), want) << static_cast<int>(way) << " " << len;
        }
      }
      // Continuing over two pieces is the same as one pass.
      EXPECT_EQ(crc32c(crc32c(0, data.data() + start, len / 2), data.data() + start + len / 2, len - len / 2),
                crc32c(0, data.data() + start, len));
      // The copying form gives the same value and exactly the bytes, nothing past them.
      std::vector<uint8_t> copy(len + 16, 0xEE);
      EXPECT_EQ(crc32c_copy(0, copy.data() + start, data.data() + start, len), want) << len;
      EXPECT_TRUE(std::equal(data.begin() + start, data.begin() + start + len, copy.begin() + start)) << len;
      EXPECT_EQ(std::count(copy.begin(), copy.begin() + start, 0xEE) +
                    std::count(copy.begin() + start + len, copy.end(), 0xEE),
                16)
          << len;
    }
  }
}

}  // namespace
}  // namespace vnx::mp4::recovery
