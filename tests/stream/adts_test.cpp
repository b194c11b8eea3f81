/*
 * Checks ADTS header parsing, sampling rate lookup, frame counting, frame spans and the two-byte
 * AAC configuration. Most input is synthetic: a set of header fields is packed bit by bit into a
 * frame with filler payload, and frames are joined into longer buffers. The header fields can
 * contradict the bytes that follow, which is how the tests reach truncated, zero and too-short
 * lengths. Span and configuration calls take a parsed head, so those tests parse a frame first.
 */
#include "stream/adts.h"

#include <gtest/gtest.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

struct Adts {
  uint32_t sync = 0xFFF;
  uint32_t protection_absent = 1;
  uint32_t profile = 1;  // AAC LC
  uint32_t rate_index = 4;
  uint32_t channels = 2;
  // Sets only the header's length field; the bytes produced still depend on payload. Since 0 means
  // computed, a header that really says 0 needs 0x2000, whose low 13 bits are zero.
  uint32_t frame_length = 0;  // 0: header + payload
  uint32_t payload = 10;
};

Bytes adts_frame(const Adts& a) {
  const uint32_t header = a.protection_absent ? 7 : 9;
  const uint32_t len = a.frame_length ? a.frame_length : header + a.payload;
  uint64_t bits = 0;
  // Appends the low n bits of v, most significant first, and drops higher bits. The fields below
  // must add up to 56 bits, the seven header bytes written out afterwards.
  auto put = [&](uint64_t v, int n) { bits = (bits << n) | (v & ((uint64_t(1) << n) - 1)); };
  put(a.sync, 12);
  put(0, 1);  // ID
  put(0, 2);  // layer
  put(a.protection_absent, 1);
  put(a.profile, 2);
  put(a.rate_index, 4);
  put(0, 1);
  put(a.channels, 3);
  put(0, 4);
  put(len, 13);
  put(0x7FF, 11);
  put(0, 2);
  Bytes out;
  for (int i = 6; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  // Filler in the CRC position, not a computed checksum.
  if (!a.protection_absent) out.insert(out.end(), {0xAB, 0xCD});
  out.resize(out.size() + a.payload, 0x21);
  return out;
}

Bytes frames(int n, const Adts& a = {}) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    const Bytes f = adts_frame(a);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

}  // namespace

TEST(AdtsHead, ParsesEveryFieldOfTheHeader) {
  // The length field spans three bytes: the low two bits of 0x80, all of 0x02 and the top three of
  // 0x1F give 2 << 3 = 16. Only seven bytes are passed, so parsing the head does not require the
  // whole frame.
  const Bytes h = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
  vnx::S_AdtsHead head;
  ASSERT_EQ(vnx::Inner_AnalyzeAdtsHead(&head, h.data(), 7), 0);
  EXPECT_EQ(head.syncword, 0xFFFu);
  EXPECT_EQ(head.ID, 0);
  EXPECT_EQ(head.layer, 0);
  EXPECT_EQ(head.protection_absent, 1);
  EXPECT_EQ(head.profile_ObjectType, 1);
  EXPECT_EQ(head.sampling_frequency_index, 4);
  EXPECT_EQ(head.private_bit, 0);
  EXPECT_EQ(head.channel_configuration, 2);
  EXPECT_EQ(head.original_copy, 0);
  EXPECT_EQ(head.home, 0);
  EXPECT_EQ(head.aac_frame_length, 16);
  EXPECT_EQ(head.adts_buffer_fullness, 0x7FFu);
  EXPECT_EQ(head.number_of_raw_data_blocks_in_frame, 0);
  EXPECT_EQ(vnx::adts_header_length(head), 7);
}

TEST(AdtsHead, RefusesShortDataNullArgumentsAndBadSyncWords) {
  const Bytes f = adts_frame({});
  vnx::S_AdtsHead head;
  EXPECT_EQ(vnx::Inner_AnalyzeAdtsHead(&head, f.data(), 7), 0);
  EXPECT_EQ(vnx::Inner_AnalyzeAdtsHead(&head, f.data(), 6), -1);
  EXPECT_EQ(vnx::Inner_AnalyzeAdtsHead(nullptr, f.data(), 7), -1);
  EXPECT_EQ(vnx::Inner_AnalyzeAdtsHead(&head, nullptr, 7), -1);
  const Bytes bad = frames(2, {.sync = 0xFFE});
  EXPECT_EQ(vnx::Inner_AnalyzeAdtsHead(&head, bad.data(), static_cast<int>(bad.size())), -1);
  // A bad first header gives -1 from the counter, unlike a valid header with length 0, which gives
  // a count of 0.
  EXPECT_EQ(vnx::Inner_GetAacAudioSample(bad.data(), static_cast<int>(bad.size())), -1);
  EXPECT_EQ(vnx::Inner_GetAacFrameCount(bad.data(), static_cast<int>(bad.size())), -1);
  EXPECT_EQ(vnx::Inner_GetAacAudioSample(nullptr, 7), -1);
  EXPECT_EQ(vnx::Inner_GetAacFrameCount(nullptr, 7), -1);
  EXPECT_EQ(vnx::Inner_GetRealValue(nullptr, 0, 4), 0xFFFFFFFFu);
  // Offset and width are in bits: skipping the first four of FF F1 leaves FF1.
  EXPECT_EQ(vnx::Inner_GetRealValue(f.data(), 4, 12), 0xFF1u);
}

TEST(AdtsHead, MapsTheSamplingIndexThroughTheTable) {
  const int want[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                        16000, 2000,  11025, 8000,  -1,    -1,    -1,    -1};
  for (uint32_t i = 0; i < 16; ++i) {
    const Bytes f = adts_frame({.rate_index = i});
    EXPECT_EQ(vnx::Inner_GetAacAudioSample(f.data(), static_cast<int>(f.size())), want[i]) << i;
  }
}

TEST(AdtsFrameCount, CountsWholeFramesAndStopsWhereTheLengthsDo) {
  struct Case {
    const char* name;
    Bytes payload;
    int count;
    bool last_truncated;
  };
  Bytes zero_second = frames(2);
  const Bytes z = adts_frame({.frame_length = 0x1FFF + 1});  // 13 bits of zero
  zero_second.insert(zero_second.end(), z.begin(), z.end());
  Bytes running_over = frames(2);
  // Claims 40 bytes but supplies 7 + 5 = 12.
  const Bytes over = adts_frame({.frame_length = 40, .payload = 5});
  running_over.insert(running_over.end(), over.begin(), over.end());
  Bytes short_length = frames(1);
  // Length 5 is less than the seven-byte header. The extra bytes added below leave plenty of data,
  // so the length itself has to end the count.
  const Bytes shorter = adts_frame({.frame_length = 5});
  short_length.insert(short_length.end(), shorter.begin(), shorter.end());
  short_length.insert(short_length.end(), 20, 0x55);
  Bytes trailing = frames(3);
  // A complete seven-byte header with a valid sync word, still not counted.
  trailing.insert(trailing.end(), {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC});

  const std::vector<Case> cases = {
      {"one frame", frames(1), 1, false},
      {"a frame length of 0 first", adts_frame({.frame_length = 0x2000}), 0, false},
      {"a frame length of 0 after two frames", zero_second, 2, false},
      {"100 frames", frames(100), 100, false},
      {"101 frames", frames(101), 101, false},
      {"102 frames give 101", frames(102), 101, false},
      {"a last frame running past the payload is counted and reported", running_over, 3, true},
      {"a frame length below its header stops the count", short_length, 1, false},
      {"with CRC the header is nine bytes", frames(3, {.protection_absent = 0}), 3, false},
      {"fewer than 8 trailing bytes are ignored", trailing, 3, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that never writes the flag fails.
    bool truncated = !c.last_truncated;
    EXPECT_EQ(vnx::count_adts_frames(c.payload.data(), static_cast<int>(c.payload.size()), &truncated), c.count)
        << c.name;
    EXPECT_EQ(truncated, c.last_truncated) << c.name;
    EXPECT_EQ(vnx::Inner_GetAacFrameCount(c.payload.data(), static_cast<int>(c.payload.size())), c.count) << c.name;
  }
}

TEST(AdtsFrameSpan, TellsTheHeaderLengthAndWhatLiesInsideThePayload) {
  vnx::S_AdtsHead head;
  const Bytes crc = adts_frame({.protection_absent = 0, .payload = 20});
  ASSERT_EQ(vnx::Inner_AnalyzeAdtsHead(&head, crc.data(), static_cast<int>(crc.size())), 0);
  vnx::AdtsFrameSpan span;
  ASSERT_EQ(vnx::adts_frame_span(head, crc.size(), &span), 0);
  EXPECT_EQ(span.header_length, 9u);
  EXPECT_EQ(span.frame_length, 29u);  // the CRC bytes are part of the frame
  EXPECT_EQ(span.available, 29u);
  EXPECT_FALSE(span.truncated);
  // The second argument is the number of bytes left: with 15 of 29 the span still succeeds, but is
  // marked truncated.
  ASSERT_EQ(vnx::adts_frame_span(head, 15, &span), 0);
  EXPECT_TRUE(span.truncated);
  EXPECT_EQ(span.available, 15u);
  EXPECT_EQ(vnx::adts_frame_span(head, 8, &span), -1);  // not even the header

  // 0 and 6 are below the seven-byte header, 8 is below the nine-byte one with CRC. The buffers
  // hold 17 or 19 bytes, so the refusal comes from the length field.
  for (uint32_t len : {0u, 6u, 8u}) {
    const Bytes f = adts_frame({.protection_absent = len == 8 ? 0u : 1u, .frame_length = len ? len : 0x2000});
    ASSERT_EQ(vnx::Inner_AnalyzeAdtsHead(&head, f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(vnx::adts_frame_span(head, f.size(), &span), -1) << len;
  }
}

TEST(AacSpecificConfig, IsAacLcWithTheHeadersRateAndChannels) {
  struct Case {
    uint32_t index, channels;
    // Five bits of object type, four of rate index, four of channels, three zeros: 2, 4, 2 gives
    // 00010 0100 0010 000, or 0x12 0x10.
    uint8_t b0, b1;
  } cases[] = {{4, 2, 0x12, 0x10}, {3, 1, 0x11, 0x88}, {8, 1, 0x14, 0x08}, {11, 2, 0x15, 0x90}};
  for (const auto& c : cases) {
    // Profile 0 in the header is not AAC LC, yet the expected bytes carry object type 2, so the
    // result does not follow the header's profile.
    const Bytes f = adts_frame({.profile = 0, .rate_index = c.index, .channels = c.channels});
    vnx::S_AdtsHead head;
    ASSERT_EQ(vnx::Inner_AnalyzeAdtsHead(&head, f.data(), static_cast<int>(f.size())), 0);
    uint8_t out[2] = {0, 0};
    ASSERT_EQ(vnx::Inner_GetAacSpecificConfig(&head, out, 2), 0);
    EXPECT_EQ(out[0], c.b0);
    EXPECT_EQ(out[1], c.b1);
  }
  vnx::S_AdtsHead head;
  // Filled beforehand to show that refused calls leave the output untouched.
  uint8_t out[2] = {0x11, 0x88};
  EXPECT_EQ(vnx::Inner_GetAacSpecificConfig(&head, out, 1), -1);
  EXPECT_EQ(vnx::Inner_GetAacSpecificConfig(nullptr, out, 2), -1);
  EXPECT_EQ(vnx::Inner_GetAacSpecificConfig(&head, nullptr, 2), -1);
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[1], 0x88);
}
