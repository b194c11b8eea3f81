// The byte-level pieces of playback: rebuilt ADTS headers, private SEI
// recognition, length prefixes to start codes, frame headers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "play/audio.h"
#include "play/frame.h"
#include "play/frame_common.h"
#include "play/reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(AacHeader, MatchesTheFrameLengthRateAndChannels) {
  uint8_t h[7];
  ASSERT_EQ(Inner_BuildAACHeader(48000, 307, 2, h), 0);
  EXPECT_EQ(Bytes(h, h + 7), (Bytes{0xFF, 0xF1, 0x4C, 0x80, 0x26, 0x7F, 0xFC}));
  // Mono keeps channel configuration 1.
  ASSERT_EQ(Inner_BuildAACHeader(48000, 307, 1, h), 0);
  EXPECT_EQ(h[3], 0x40);
  // Frame length bits 12..11 land in byte 3.
  ASSERT_EQ(Inner_BuildAACHeader(44100, 0x1805, 2, h), 0);
  EXPECT_EQ(h[3], 0x80 | 3);
  EXPECT_EQ(Inner_BuildAACHeader(44100, 10, 2, nullptr), -1);
}

TEST(AacHeader, SampleRateIndex) {
  const struct {
    uint32_t rate, index;
  } cases[] = {{96000, 0}, {44100, 4}, {16000, 8}, {2000, 9}, {11025, 10}, {8000, 11}, {12000, 11}, {0, 11}};
  for (const auto& c : cases) EXPECT_EQ(Inner_AacSampleRateIndex(c.rate), c.index) << c.rate;
}

// The ADTS fields come from the AudioSpecificConfig; what ADTS cannot say
// is refused rather than framed wrongly.
TEST(AacHeader, FieldsFromTheAudioSpecificConfig) {
  const struct {
    Bytes asc;
    bool ok;
    uint8_t profile, index, channels;
  } cases[] = {
      {{0x11, 0x88}, true, 1, 3, 1},                     // LC, 48 kHz, mono
      {{0x11, 0x90}, true, 1, 3, 2},                     // stereo
      {{0x11, 0xB0}, true, 1, 3, 6},                     // 5.1
      {{0x09, 0x88}, true, 0, 3, 1},                     // Main
      {{0x15, 0x88}, true, 1, 11, 1},                    // LC, 8 kHz
      {{0x2B, 0x92, 0x08, 0x00}, true, 1, 7, 2},         // SBR at 44.1 kHz over LC at 22.05 kHz: the core
      {{0x17, 0x80, 0x0F, 0xA0, 0x08}, true, 1, 11, 1},  // explicit 8000 Hz
      {{0x17, 0x80, 0x0F, 0xA0, 0x88}, false, 0, 0, 0},  // explicit 8001 Hz: no index for it
      {{0x11, 0x80}, false, 0, 0, 0},                    // channel configuration 0 (a PCE)
      {{0x11, 0xC0}, false, 0, 0, 0},                    // channel configuration 8
      {{0xF8, 0xE6, 0x20}, false, 0, 0, 0},              // object type 39 (ER AAC ELD)
      {{0x11}, false, 0, 0, 0},                          // cut short
      {{}, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TMP4DecAudio a{};
    ASSERT_EQ(Inner_SetAdtsConfig(&a, c.asc.data(), static_cast<uint32_t>(c.asc.size())), c.ok)
        << testing::PrintToString(c.asc);
    EXPECT_EQ(a.m_bAdtsFromConfig, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(a.m_ucAdtsProfile, c.profile);
    EXPECT_EQ(a.m_ucAdtsFreqIndex, c.index);
    EXPECT_EQ(a.m_ucAdtsChannels, c.channels);
  }
}

// A private SEI unit in Annex B form: pattern, size, "ZQST" + payload, trailing byte.
Bytes private_sei(bool hevc, uint8_t type, uint32_t payload) {
  Bytes b = {0, 0, 0, 1};
  if (hevc) {
    b.insert(b.end(), {0x4E, 0x01});
  } else {
    b.push_back(0x06);
  }
  b.push_back(type);
  uint32_t s = payload;
  while (s >= 255) {
    b.push_back(0xFF);
    s -= 255;
  }
  b.push_back(static_cast<uint8_t>(s));
  b.insert(b.end(), {'Z', 'Q', 'S', 'T'});
  for (uint32_t i = 4; i < payload; ++i) b.push_back(static_cast<uint8_t>(0x10 + i % 7));
  b.push_back(0x80);
  return b;
}

// Annex B units as a stored sample: 4-byte big-endian lengths.
Bytes as_sample(const std::vector<Bytes>& units) {
  Bytes s;
  for (const auto& u : units) {
    uint32_t n = static_cast<uint32_t>(u.size() - 4);
    s.insert(s.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    s.insert(s.end(), u.begin() + 4, u.end());
  }
  return s;
}

TEST(PrivateSei, RecognisedByPatternAndMarker) {
  for (bool hevc : {false, true}) {
    const uint32_t mode = hevc ? 23 : 21;
    auto f0 = private_sei(hevc, 0xF0, 20);
    EXPECT_TRUE(IsPrivateSEI(f0.data(), static_cast<uint32_t>(f0.size()), mode));
    EXPECT_FALSE(IsPrivateSEI(f0.data(), static_cast<uint32_t>(f0.size()), hevc ? 21 : 23));
    auto big = private_sei(hevc, 0xF1, 300);  // two size bytes
    EXPECT_TRUE(IsPrivateSEI(big.data(), static_cast<uint32_t>(big.size()), mode));
    auto other = f0;
    other[hevc ? 7 + 1 : 6 + 1] = 'X';  // marker broken
    EXPECT_FALSE(IsPrivateSEI(other.data(), static_cast<uint32_t>(other.size()), mode));
  }
}

TEST(PrivateSei, SeiOnlySampleDecision) {
  const Bytes slice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x10};
  auto f0 = private_sei(false, 0xF0, 20);
  auto f1 = private_sei(false, 0xF1, 40);
  auto only_f0 = as_sample({f0});
  EXPECT_EQ(Inner_IsSeiOnlySample(21, only_f0.data(), static_cast<uint32_t>(only_f0.size())), 1);
  auto f0_f1 = only_f0;
  f0_f1.insert(f0_f1.end(), f1.begin(), f1.end());  // F1 behind with its start code
  EXPECT_EQ(Inner_IsSeiOnlySample(21, f0_f1.data(), static_cast<uint32_t>(f0_f1.size())), 1);
  auto with_slice = as_sample({f0, slice});
  EXPECT_EQ(Inner_IsSeiOnlySample(21, with_slice.data(), static_cast<uint32_t>(with_slice.size())), 0);
  auto plain = as_sample({slice});
  EXPECT_EQ(Inner_IsSeiOnlySample(21, plain.data(), static_cast<uint32_t>(plain.size())), -1);
  auto tiny = as_sample({private_sei(false, 0xF0, 8)});  // size 8: undecided
  EXPECT_EQ(Inner_IsSeiOnlySample(21, tiny.data(), static_cast<uint32_t>(tiny.size())), -1);
}

TEST(NaluHeaders, PrefixesBecomeStartCodesAndPrivateSeiEndIsFound) {
  const Bytes slice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x10};
  const Bytes aud = {0, 0, 0, 1, 0x09, 0xF0};
  auto sei = private_sei(false, 0xF0, 20);
  auto sample = as_sample({aud, sei, slice});
  uint32_t end = 99;
  ASSERT_EQ(Inner_ProcessNALUHeader(sample.data(), static_cast<uint32_t>(sample.size()), 21, &end), 0);
  Bytes annexb = aud;
  annexb.insert(annexb.end(), sei.begin(), sei.end());
  annexb.insert(annexb.end(), slice.begin(), slice.end());
  EXPECT_EQ(sample, annexb);
  EXPECT_EQ(end, aud.size() + sei.size());

  // A length running past the sample stops the walk; the rest stays as it is.
  auto bad = as_sample({slice});
  bad[3] = 200;
  auto copy = bad;
  ASSERT_EQ(Inner_ProcessNALUHeader(bad.data(), static_cast<uint32_t>(bad.size()), 21, &end), 0);
  EXPECT_EQ(bad, copy);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(Inner_ProcessNALUHeader(bad.data(), 3, 21, &end), -1);
}

TEST(FrameHeader, PlainAndPrivateRoads) {
  S_FrameHeader h{};
  h.u16AFrames = 2;
  h.u16AFrameSize = 324;
  ASSERT_EQ(Inner_PackFrameHeader(&h, 1, 7, 0x100000123ull, 1000, 0, 0, 0), 0);
  EXPECT_EQ(h.u32FrameID, MP4_FRAME_ID);
  EXPECT_EQ(h.u8FrameType, 0);
  EXPECT_EQ(h.u32FrameNO, 7u);
  EXPECT_EQ(h.u32TimeStamp, 0x123u);  // low 32 bits
  EXPECT_EQ(h.u32FrameSize, 32u + 1000 + 648);
  EXPECT_EQ(h.reserved, 0);

  S_FrameHeader p{};
  p.u32FrameNO = 77;
  ASSERT_EQ(Inner_PackFrameHeader(&p, 0, 0, 40, 1000, 1, 1, 0), 0);
  EXPECT_EQ(p.u8FrameType, 1);
  EXPECT_EQ(p.u32FrameNO, 77u);  // the private road keeps the sample's number
  EXPECT_EQ(p.reserved, 0xFFF2);
  EXPECT_EQ(p.u32FrameSize, 1032u);
  ASSERT_EQ(Inner_PackFrameHeader(&p, 0, 0, 40, 1000, 1, 1, 1), 0);
  EXPECT_EQ(p.reserved, 0xFF82);
  S_FrameHeader q{};
  ASSERT_EQ(Inner_PackFrameHeader(&q, 0, 0, 40, 1000, 1, 0, 1), 0);
  EXPECT_EQ(q.reserved, 0);
  EXPECT_EQ(Inner_PackFrameHeader(nullptr, 0, 0, 0, 0, 0, 0, 0), -1);
}

TEST(FrameNumbers, CountOnlySamplesThatCarryFrames) {
  TMP4DecVideo v{};
  v.m_uiVNumberOfSamples = 10;
  v.m_uiVCurrSampleId = 6;
  v.m_uiVCurrSEICount = 2;
  v.m_uiVSkipCount = 1;
  ASSERT_EQ(Inner_UpdateSdvID(&v), 0);
  EXPECT_EQ(v.m_uiVCurrSdvId, 3u);
  v.m_uiVCurrSampleId = 11;
  EXPECT_EQ(Inner_UpdateSdvID(&v), -1);
  EXPECT_EQ(v.m_uiVCurrSdvId, 3u);
}

TEST(SampleRecords, LookupByIdWithDefaults) {
  TMP4DecVideo v{};
  v.m_uiExtInfoNumber = 2;
  v.m_puiExtSampleId.reset(new uint32_t[2]{3, 5});
  v.m_puiExtEncrypt.reset(new uint32_t[2]{1, 1});
  v.m_puiExtAudioInVideo.reset(new uint32_t[2]{0, 1});  // kinds 3 and 4 absent
  uint32_t a, b, c, d;
  ASSERT_TRUE(Inner_GetSampleExtInfo(&v, 5, &a, &b, &c, &d));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(c, 0xFFFFFFFFu);
  EXPECT_EQ(d, 0xFFFFFFFFu);
  EXPECT_FALSE(Inner_GetSampleExtInfo(&v, 4, &a, &b, &c, &d));
  EXPECT_EQ(a, 0xFFFFFFFFu);
}

// Records stored in sample order are searched as they are: the first record of an id counts.
TEST(SampleRecords, SortedRecordsAreSearchedInPlace) {
  TMP4DecVideo v{};
  v.m_uiExtInfoNumber = 4;
  v.m_bExtSorted = true;
  v.m_puiExtSampleId.reset(new uint32_t[4]{2, 4, 4, 9});
  v.m_puiExtEncrypt.reset(new uint32_t[4]{10, 11, 12, 13});
  uint32_t a, b, c, d;
  const struct {
    uint32_t id;
    bool found;
    uint32_t encrypt;
  } cases[] = {{2, true, 10},           {4, true, 11},           {9, true, 13},
               {1, false, 0xFFFFFFFFu}, {5, false, 0xFFFFFFFFu}, {10, false, 0xFFFFFFFFu}};
  for (const auto& k : cases) {
    EXPECT_EQ(Inner_GetSampleExtInfo(&v, k.id, &a, &b, &c, &d), k.found) << k.id;
    EXPECT_EQ(a, k.encrypt) << k.id;
    EXPECT_EQ(b, 0xFFFFFFFFu) << k.id;
  }
}

}  // namespace
