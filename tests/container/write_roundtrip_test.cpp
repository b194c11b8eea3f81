// Files of the writing side read back through the reading side: samples,
// parameter sets, per-sample and per-track records, frame rate, items.
#include <gtest/gtest.h>

#include <cstring>

#include "test_paths.h"
#include "write_support.h"

namespace vnx::test {
namespace {

// Each test writes fixture streams through the muxer, closes the file, opens it again with MP4Read
// and compares the answers with input kept in memory. In the first test the expected vectors grow
// in step with the write calls, so a write without its matching push_back shifts later
// comparisons. The track ids handed out while writing are used again on the reading handle, so
// they have to survive the close. Pictures last 3600 ticks of a 90000 clock, which makes 90000 /
// 3600 = 25 per second.
constexpr uint32_t kTicks = 3600;

// Takes over the arrays that a parameter set getter returned: copies the units out, then frees
// each unit and both arrays, so the caller's pointers are dead afterwards. A null pointer ends the
// list, as no count comes with it. A null list gives an empty result.
std::vector<Bytes> units_of(uint8_t** units, uint32_t* sizes) {
  std::vector<Bytes> out;
  for (size_t i = 0; units != nullptr && units[i] != nullptr; ++i) {
    out.emplace_back(units[i], units[i] + sizes[i]);
    MP4Free(units[i]);
  }
  MP4Free(units);
  MP4Free(sizes);
  return out;
}

// The four vectors run in parallel and are indexed by the length of samples, so the others must be
// at least as long. A failed ASSERT leaves just this helper; the calling test carries on.
void expect_samples(MP4FileHandle r, MP4TrackId t, const std::vector<Bytes>& samples,
                    const std::vector<uint32_t>& durations, const std::vector<uint32_t>& offsets,
                    const std::vector<bool>& syncs) {
  ASSERT_EQ(MP4GetTrackNumberOfSamples(r, t), samples.size());
  // The expected start is the sum of the durations before the sample, without the rendering
  // offset: 0, 3600, 7200 for pictures. A sample of zero duration leaves it unchanged, so the next
  // one starts at the same time.
  MP4Timestamp when = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    uint8_t* p = nullptr;  // the library allocates
    uint32_t n = 0;
    MP4Timestamp start = 0;
    MP4Duration dur = 0, off = 0;
    bool sync = false;
    // Sample ids count from 1, the vectors from 0.
    ASSERT_TRUE(MP4ReadSample(r, t, MP4SampleId(i + 1), &p, &n, &start, &dur, &off, &sync));
    EXPECT_EQ(Bytes(p, p + n), samples[i]) << i;
    MP4Free(p);
    EXPECT_EQ(start, when);
    EXPECT_EQ(dur, durations[i]);
    EXPECT_EQ(off, offsets[i]);
    EXPECT_EQ(sync, syncs[i]);
    when += durations[i];
  }
}

TEST(WriteRoundTrip, RecordingReadsBackWithEveryRecordAndItem) {
  VideoStream vs = split_h264(read_file(fixture("h264_main_bframes.h264")));
  AdtsStream aac = split_adts(read_file(fixture("audio_44k_stereo.aac")));
  auto out = temp_dir() / "rt.mp4";
  MP4FileHandle h = create_recording(out);
  ASSERT_TRUE(MP4SetTimeScale(h, 90000));
  const Bytes& sps = vs.sps[0];
  MP4TrackId v = MP4AddH264VideoTrack(h, 90000, kTicks, 320, 240, sps[1], sps[2], sps[3], 3);
  Mp4SetSampleExtraInfoFrameRate(h, v, 25);
  const uint8_t channels = 2, coder = 22, rate[4] = {0x44, 0xAC, 0, 0};
  Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_CHANNELS, &channels, 1);
  Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE, rate, 4);
  Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_CODER, &coder, 1);
  MP4AddH264SequenceParameterSet(h, v, sps.data(), uint16_t(sps.size()));
  MP4AddH264PictureParameterSet(h, v, vs.pps[0].data(), uint16_t(vs.pps[0].size()));
  MP4TrackId a = MP4AddAudioTrack(h, aac.sample_rate, 1024, MP4_MPEG4_AUDIO_TYPE);
  ASSERT_TRUE(MP4SetTrackESConfiguration(h, a, aac.config.data(), uint32_t(aac.config.size())));
  MP4ItmfItem* item = MP4ItmfItemAlloc("", 1);
  item->dataList.elements[0].value = static_cast<uint8_t*>(malloc(8));
  memcpy(item->dataList.elements[0].value, "veltrosa", 8);
  // The value is eight bytes with no terminator, so its length travels in valueSize alone.
  item->dataList.elements[0].valueSize = 8;
  ASSERT_TRUE(MP4ItmfAddItem(h, item));
  // Released long before the file is closed; the read-back at the end still expects the item's
  // value.
  MP4ItmfItemFree(item);

  std::vector<Bytes> vsamples, asamples;
  std::vector<uint32_t> vdur, voff, adur, aoff;
  std::vector<bool> vsync, async;
  // One row per recorded sample: sample id, the two numbers passed to MP4WriteSample, then the
  // pair. The column order must match the kinds 0 to 4 queried below.
  std::vector<std::array<uint32_t, 5>> records;
  for (size_t i = 0; i < vs.units.size(); ++i) {
    const auto& u = vs.units[i];
    // Offsets cycle through 0, 3600 and 7200, so neighbouring samples differ.
    uint32_t off = uint32_t((i % 3) * kTicks);
    bool record = i % 4 == 0;
    const uint32_t pair[2] = {uint32_t(i), 7};
    ASSERT_TRUE(MP4WriteSample(h, v, u.sample.data(), uint32_t(u.sample.size()), kTicks, off, u.sync, record,
                               uint32_t(i & 1), 1, record ? pair : nullptr));
    // The id is taken before the sample is pushed, hence the + 1. It can't be derived from i
    // alone: up to the middle picture it is i + 1, after the extra empty sample it is i + 2.
    if (record) records.push_back({uint32_t(vsamples.size() + 1), uint32_t(i & 1), 1, uint32_t(i), 7});
    vsamples.push_back(u.sample);
    vdur.push_back(kTicks);
    voff.push_back(off);
    vsync.push_back(u.sync);
    if (i == vs.units.size() / 2) {  // a zero-length sample
      ASSERT_TRUE(MP4WriteSample(h, v, nullptr, 0, 0, 0, false, false, 1, 0, nullptr));
      vsamples.push_back({});
      vdur.push_back(0);
      voff.push_back(0);
      vsync.push_back(false);
    }
    if (i < aac.raw.size()) {
      const Bytes& f = aac.raw[i];
      // No duration is given here, and the 1024 set when the track was added is expected back. The
      // offset of 1 gives the audio track a nonzero value to check as well.
      ASSERT_TRUE(
          MP4WriteSample(h, a, f.data(), uint32_t(f.size()), MP4_INVALID_DURATION, 1, true, false, 1, 0, nullptr));
      asamples.push_back(f);
      adur.push_back(1024);
      aoff.push_back(1);
      async.push_back(true);
    }
  }
  MP4Close(h, 0);

  MP4FileHandle r = MP4Read(out.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(MP4GetTimeScale(r), 90000u);
  ASSERT_EQ(MP4GetNumberOfTracks(r, nullptr, 0), 2u);
  EXPECT_STREQ(MP4GetTrackMediaDataName(r, v), "avc1");
  EXPECT_STREQ(MP4GetTrackMediaDataName(r, a), "mp4a");
  EXPECT_EQ(MP4GetTrackVideoWidth(r, v), 320);
  EXPECT_EQ(MP4GetTrackVideoHeight(r, v), 240);
  EXPECT_EQ(MP4GetTrackTimeScale(r, a), aac.sample_rate);
  EXPECT_EQ(MP4GetTrackAudioChannels(r, a), 2);
  expect_samples(r, v, vsamples, vdur, voff, vsync);
  expect_samples(r, a, asamples, adur, aoff, async);

  uint8_t** seq = nullptr;
  uint8_t** pict = nullptr;
  uint32_t *seq_size = nullptr, *pict_size = nullptr;
  ASSERT_TRUE(MP4GetTrackH264SeqPictHeaders(r, v, &seq, &seq_size, &pict, &pict_size));
  EXPECT_EQ(units_of(seq, seq_size), std::vector<Bytes>{sps});
  EXPECT_EQ(units_of(pict, pict_size), std::vector<Bytes>{vs.pps[0]});

  ASSERT_EQ(MP4GetSampleExtraInfoNumber(r, v), records.size());
  EXPECT_EQ(MP4GetSampleExtraInfoNumber(r, a), 0u);
  // Each call fetches one column over all recorded samples, not one whole record.
  for (int kind = 0; kind < 5; ++kind) {
    std::vector<uint32_t> got(records.size());
    ASSERT_TRUE(Mp4GetSampleExtraInfo(r, v, got.data(), uint32_t(got.size()), kind));
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(got[i], records[i][kind]) << kind << " " << i;
  }
  uint8_t buf[4] = {0, 0, 0, 0};
  // These getters report success as 0, unlike the calls checked with ASSERT_TRUE. The buffer is
  // shared, but its first byte differs from one query to the next, so a call that wrote nothing
  // would be noticed.
  EXPECT_EQ(Mp4GetExtraInfo(r, v, MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE, buf, 4), 0);
  EXPECT_EQ(0, memcmp(buf, rate, 4));
  EXPECT_EQ(Mp4GetExtraInfo(r, v, MP4_EXTRA_INFO_AUDIO_CODER, buf, 4), 0);
  EXPECT_EQ(buf[0], 22);
  EXPECT_EQ(Mp4GetExtraInfo(r, v, MP4_EXTRA_INFO_AUDIO_CHANNELS, buf, 1), 0);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(Mp4GetSampleExtraInfoFrameRate(r, v), 25);
  MP4ItmfItemList* items = MP4ItmfGetItems(r);
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size, 1u);
  EXPECT_STREQ(items->elements[0].code, "");
  ASSERT_EQ(items->elements[0].dataList.size, 1u);
  EXPECT_EQ(Bytes(items->elements[0].dataList.elements[0].value,
                  items->elements[0].dataList.elements[0].value + items->elements[0].dataList.elements[0].valueSize),
            Bytes({'v', 'e', 'l', 't', 'r', 'o', 's', 'a'}));
  // The values compared above live in this list, so it is freed after the last comparison.
  MP4ItmfItemListFree(items);
  MP4Close(r, 0);
}

TEST(WriteRoundTrip, HevcParameterSetsReadBack) {
  VideoStream vs = split_h265(read_file(fixture("h265_main.h265")));
  // The tag goes to both the track and the picture parameter set call, and selects the sample
  // entry name: 0 reads back as hev1, 1 as hvc1. The parameter sets must come back the same either
  // way.
  for (uint8_t tag : {0, 1}) {
    auto out = temp_dir() / "hevc.mp4";
    MP4FileHandle h = create_recording(out);
    MP4TrackId v = MP4AddH265VideoTrack(h, 90000, kTicks, 320, 240, 0, 0, 0, 3, tag);
    MP4AddH265VideoParameterSet(h, v, vs.vps[0].data(), uint16_t(vs.vps[0].size()));
    MP4AddH265SequenceParameterSet(h, v, vs.sps[0].data(), uint16_t(vs.sps[0].size()));
    MP4AddH265PictureParameterSet(h, v, vs.pps[0].data(), uint16_t(vs.pps[0].size()), tag);
    for (const auto& u : vs.units) {
      ASSERT_TRUE(
          MP4WriteSample(h, v, u.sample.data(), uint32_t(u.sample.size()), kTicks, 0, u.sync, false, 1, 0, nullptr));
    }
    MP4Close(h, 1);
    MP4FileHandle r = MP4Read(out.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(MP4GetTrackMediaDataName(r, v), tag ? "hvc1" : "hev1");
    EXPECT_EQ(MP4GetTrackNumberOfSamples(r, v), vs.units.size());
    uint8_t **vps = nullptr, **sps = nullptr, **pps = nullptr;
    uint32_t *vps_n = nullptr, *sps_n = nullptr, *pps_n = nullptr;
    ASSERT_TRUE(MP4GetTrackH265SeqPictHeaders(r, v, &vps, &vps_n, &sps, &sps_n, &pps, &pps_n));
    EXPECT_EQ(units_of(vps, vps_n), std::vector<Bytes>{vs.vps[0]});
    EXPECT_EQ(units_of(sps, sps_n), std::vector<Bytes>{vs.sps[0]});
    EXPECT_EQ(units_of(pps, pps_n), std::vector<Bytes>{vs.pps[0]});
    MP4Close(r, 0);
  }
}

}  // namespace
}  // namespace vnx::test
