// Files written by the writing side read back whole: samples and their
// times, per-sample records, per-track records, frame rate, metadata items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mp4v2/mp4v2.h"
#include "test_paths.h"

namespace vnx::test {
namespace {

// The duration and offset are in the time scale of the track they were read from; the writing test
// scales the offset itself before it writes it.
struct Sample {
  std::vector<uint8_t> bytes;
  uint64_t duration, offset;
  bool sync;
};

struct Source {
  std::vector<std::vector<uint8_t>> sps, pps;
  uint16_t width = 0, height = 0;
  std::vector<Sample> video, audio;
};

// Real H.264 samples and G.711 A-law samples, taken from an FFmpeg-made file.
Source load_source() {
  // The checks in here are EXPECT, since ASSERT needs a function that returns void. If the file
  // does not open, the Source goes back empty and the test stops at its own check of src.video.
  Source s;
  MP4FileHandle h = MP4Read(fixture("mov_h264_alaw.mov").c_str());
  EXPECT_NE(h, MP4_INVALID_FILE_HANDLE);
  if (!h) return s;
  MP4TrackId v = MP4FindTrackId(h, 0, "vide", 0);
  MP4TrackId a = MP4FindTrackId(h, 0, "soun", 0);
  s.width = MP4GetTrackVideoWidth(h, v);
  s.height = MP4GetTrackVideoHeight(h, v);
  uint8_t **sps, **pps;
  uint32_t *sps_len, *pps_len;
  EXPECT_TRUE(MP4GetTrackH264SeqPictHeaders(h, v, &sps, &sps_len, &pps, &pps_len));
  // The lists end with a null pointer, not a count, and the list itself can be null. Each unit is
  // copied and then released on its own; the arrays of pointers and lengths go after both loops.
  for (uint32_t i = 0; sps && sps[i]; ++i) {
    s.sps.emplace_back(sps[i], sps[i] + sps_len[i]);
    MP4Free(sps[i]);
  }
  for (uint32_t i = 0; pps && pps[i]; ++i) {
    s.pps.emplace_back(pps[i], pps[i] + pps_len[i]);
    MP4Free(pps[i]);
  }
  MP4Free(sps);
  MP4Free(sps_len);
  MP4Free(pps);
  MP4Free(pps_len);
  // Joins group consecutive samples into one. A last group that is not full is dropped: with 500
  // samples and group 160, i takes 1, 161 and 321, and 481 fails because 481 + 159 is past 500.
  // With group 1 the samples are taken as they are.
  auto take = [&](MP4TrackId id, std::vector<Sample>& out, uint32_t group) {
    const MP4SampleId n = MP4GetTrackNumberOfSamples(h, id);
    for (MP4SampleId i = 1; i + group - 1 <= n; i += group) {
      Sample smp{{}, 0, 0, true};
      for (uint32_t k = 0; k < group; ++k) {
        // p starts null so that the call allocates the bytes; they are appended and released
        // before the next read.
        uint8_t* p = nullptr;
        uint32_t len = 0;
        MP4Duration d, o;
        bool sync;
        EXPECT_TRUE(MP4ReadSample(h, id, i + k, &p, &len, nullptr, &d, &o, &sync));
        smp.bytes.insert(smp.bytes.end(), p, p + len);
        MP4Free(p);
        // A joined sample has the offset and sync flag of its first part, while its duration is
        // the sum over the parts.
        if (k == 0) {
          smp.offset = o;
          smp.sync = sync;
        }
        smp.duration += d;
      }
      out.push_back(std::move(smp));
    }
  };
  take(v, s.video, 1);
  take(a, s.audio, 160);  // 20 ms samples of 8 kHz
  MP4Close(h, 0);
  return s;
}

TEST(ReadRoundTrip, WrittenFileReadsBackWhole) {
  const Source src = load_source();
  ASSERT_FALSE(src.video.empty());
  ASSERT_FALSE(src.sps.empty());
  auto path = temp_dir() / "written.mp4";
  // G.711 one sample per write: the samples read back as they were written
  MP4FileHandle w =
      MP4CreateWE(path.c_str(), MP4_CREATE_64BIT_DATA | MP4_CREATE_64BIT_TIME, 1, 1, nullptr, 1, nullptr, 1, 2);
  ASSERT_NE(w, MP4_INVALID_FILE_HANDLE);
  ASSERT_TRUE(MP4SetTimeScale(w, 90000));
  const auto& sps = src.sps[0];
  // Bytes 1 to 3 of an SPS follow its one-byte NAL header: profile, constraint flags and level.
  // 3600 ticks of 90000 make 40 ms a frame, the 25 frames per second set below. The last 3 is the
  // NAL length size minus one, so the samples need 4-byte lengths.
  MP4TrackId v = MP4AddH264VideoTrack(w, 90000, 3600, src.width, src.height, sps[1], sps[2], sps[3], 3);
  ASSERT_NE(v, MP4_INVALID_TRACK_ID);
  for (const auto& u : src.sps) MP4AddH264SequenceParameterSet(w, v, u.data(), uint16_t(u.size()));
  for (const auto& u : src.pps) MP4AddH264PictureParameterSet(w, v, u.data(), uint16_t(u.size()));
  MP4TrackId a = MP4AddALawAudioTrack(w, 8000);
  ASSERT_NE(a, MP4_INVALID_TRACK_ID);
  const uint8_t coder = 1, channels = 1;
  const uint32_t rate = 8000;
  // These three are stored under the video track's id though they tell of audio, so the reading
  // half asks for them with v as well.
  Mp4SetExtraInfo(w, v, MP4_EXTRA_INFO_AUDIO_CODER, &coder, 1);
  Mp4SetExtraInfo(w, v, MP4_EXTRA_INFO_AUDIO_CHANNELS, &channels, 1);
  Mp4SetExtraInfo(w, v, MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE, reinterpret_cast<const uint8_t*>(&rate), 4);
  Mp4SetSampleExtraInfoFrameRate(w, v, 25);
  MP4ItmfItem* item = MP4ItmfItemAlloc("\xA9too", 1);
  ASSERT_NE(item, nullptr);
  const char* tool = "libvarnex test";
  item->dataList.elements[0].typeCode = MP4_ITMF_BT_UTF8;
  // The value holds just the text's bytes without a terminator, so the check at the end compares
  // valueSize and then the bytes. It comes from malloc because freeing the item releases it too.
  item->dataList.elements[0].value = static_cast<uint8_t*>(malloc(strlen(tool)));
  std::memcpy(item->dataList.elements[0].value, tool, strlen(tool));
  item->dataList.elements[0].valueSize = uint32_t(strlen(tool));
  ASSERT_TRUE(MP4ItmfAddItem(w, item));
  MP4ItmfItemFree(item);

  // video with a record on every other sample, audio between the frames
  size_t ai = 0;
  // What the read-back must give, one entry per written record. The position in the array is the
  // kind asked of Mp4GetSampleExtraInfo: 0 is the 1-based sample id, 1 and 2 the two numbers, 3
  // and 4 the pair.
  std::vector<std::array<uint32_t, 5>> records;
  for (size_t i = 0; i < src.video.size(); ++i) {
    const Sample& s = src.video[i];
    const bool rec = i % 2 == 0;
    // The pair goes with samples where i divides by 4; the other records come without one and must
    // read back with zeros. So i = 2 gives {3, 2, 14, 0, 0} and i = 4 gives {5, 4, 28, 1004,
    // 2004}.
    const uint32_t pair[2] = {uint32_t(1000 + i), uint32_t(2000 + i)};
    // The offset is scaled by 90000 / 12800, multiplying first: 512 becomes 3600, one frame. The
    // read-back uses the same expression, so any rounding down matches.
    ASSERT_TRUE(MP4WriteSample(w, v, s.bytes.data(), uint32_t(s.bytes.size()), 3600, s.offset * 90000 / 12800, s.sync,
                               rec, uint32_t(i), uint32_t(7 * i), i % 4 == 0 ? pair : nullptr));
    if (rec)
      records.push_back(
          {uint32_t(i + 1), uint32_t(i), uint32_t(7 * i), i % 4 == 0 ? pair[0] : 0u, i % 4 == 0 ? pair[1] : 0u});
    // Two audio samples of 20 ms cover one 40 ms frame. ai outlives the loop as the number of
    // audio samples written; source samples left over after the last frame are not written, so the
    // checks go up to ai.
    for (int k = 0; k < 2 && ai < src.audio.size(); ++k, ++ai) {
      const Sample& au = src.audio[ai];
      ASSERT_TRUE(MP4WriteSample(w, a, au.bytes.data(), uint32_t(au.bytes.size()), MP4_INVALID_DURATION, 0, true, false,
                                 1, 0, nullptr));
    }
    // The file is finished once halfway and writing goes on after it. The counts and bytes checked
    // below cover both halves, so a finish that ended the tables for good would show there.
    if (i == src.video.size() / 2) {
      ASSERT_TRUE(MP4WriteFinish(w, 0, 0));
    }
  }
  MP4Close(w, 0);

  MP4FileHandle h = MP4Read(path.c_str());
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  // 0xFFFF asks about the file rather than one track: a plain file has no moof box.
  EXPECT_FALSE(MP4HaveTrackAtom(h, 0xFFFF, "moof"));
  // The ids handed out by the writer are used on the reader from here on, so they must be the ones
  // stored in the file.
  ASSERT_EQ(MP4GetNumberOfTracks(h, nullptr, 0), 2u);
  EXPECT_STREQ(MP4GetTrackMediaDataName(h, v), "avc1");
  EXPECT_STREQ(MP4GetTrackMediaDataName(h, a), "alaw");
  EXPECT_EQ(MP4GetTrackTimeScale(h, v), 90000u);
  EXPECT_EQ(MP4GetTrackTimeScale(h, a), 8000u);
  EXPECT_EQ(MP4GetTrackVideoWidth(h, v), src.width);
  EXPECT_EQ(MP4GetTrackAudioChannels(h, a), 1);
  ASSERT_EQ(MP4GetTrackNumberOfSamples(h, v), src.video.size());
  ASSERT_EQ(MP4GetTrackNumberOfSamples(h, a), ai);
  // The sum of the durations so far, which each start time must equal; after the loop it is the
  // whole track's duration.
  uint64_t t = 0;
  for (MP4SampleId s = 1; s <= src.video.size(); ++s) {
    const Sample& want = src.video[s - 1];
    uint8_t* p = nullptr;
    uint32_t len = 0;
    MP4Timestamp start;
    MP4Duration d, o;
    bool sync;
    ASSERT_TRUE(MP4ReadSample(h, v, s, &p, &len, &start, &d, &o, &sync)) << s;
    ASSERT_EQ(std::vector<uint8_t>(p, p + len), want.bytes) << s;
    MP4Free(p);
    EXPECT_EQ(start, t);
    EXPECT_EQ(d, 3600u);
    EXPECT_EQ(o, want.offset * 90000 / 12800) << s;
    EXPECT_EQ(sync, want.sync) << s;
    t += d;
  }
  EXPECT_EQ(MP4GetTrackDuration(h, v), t);
  for (MP4SampleId s = 1; s <= ai; ++s) {
    // Here p points at a buffer with len as its room, so the call fills buf and there is nothing
    // to free; the video loop above passes null and frees what it gets.
    uint8_t buf[200];
    uint8_t* p = buf;
    uint32_t len = sizeof buf;
    MP4Duration d;
    ASSERT_TRUE(MP4ReadSample(h, a, s, &p, &len, nullptr, &d, nullptr, nullptr)) << s;
    ASSERT_EQ(std::vector<uint8_t>(buf, buf + len), src.audio[s - 1].bytes) << s;
    EXPECT_EQ(d, 160u);  // 20 ms at 8 kHz
  }

  uint8_t got_coder = 0, got_channels = 0;
  uint32_t got_rate = 0;
  EXPECT_EQ(Mp4GetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_CODER, &got_coder, 1), 0);
  EXPECT_EQ(Mp4GetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_CHANNELS, &got_channels, 1), 0);
  EXPECT_EQ(Mp4GetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE, reinterpret_cast<uint8_t*>(&got_rate), 4), 0);
  EXPECT_EQ(got_coder, coder);
  EXPECT_EQ(got_channels, channels);
  EXPECT_EQ(got_rate, rate);
  uint32_t version = 0;
  // No version was stored for this track, so the answer is -1.
  EXPECT_EQ(Mp4GetExtraInfo(h, v, MP4_EXTRA_INFO_VERSION, reinterpret_cast<uint8_t*>(&version), 4), -1);
  uint64_t size = 0;
  EXPECT_EQ(Mp4GetExtraInfo(h, 0, MP4_EXTRA_INFO_FILE_SIZE, reinterpret_cast<uint8_t*>(&size), 8), 0);
  EXPECT_EQ(size, std::filesystem::file_size(path));
  EXPECT_EQ(Mp4GetSampleExtraInfoFrameRate(h, v), 25);

  ASSERT_EQ(MP4GetSampleExtraInfoNumber(h, v), records.size());
  EXPECT_EQ(MP4GetSampleExtraInfoNumber(h, a), 0u);
  for (int kind = 0; kind <= 4; ++kind) {
    std::vector<uint32_t> out(records.size());
    ASSERT_TRUE(Mp4GetSampleExtraInfo(h, v, out.data(), uint32_t(out.size()), kind));
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(out[i], records[i][size_t(kind)]) << kind << " " << i;
  }

  MP4ItmfItemList* items = MP4ItmfGetItems(h);
  ASSERT_NE(items, nullptr);
  bool found = false;
  for (uint32_t i = 0; i < items->size; ++i) {
    const MP4ItmfItem& it = items->elements[i];
    if (std::strcmp(it.code, "\xA9too") != 0 || it.dataList.size != 1) continue;
    const MP4ItmfData& d = it.dataList.elements[0];
    found =
        d.typeCode == MP4_ITMF_BT_UTF8 && d.valueSize == strlen(tool) && std::memcmp(d.value, tool, d.valueSize) == 0;
  }
  EXPECT_TRUE(found);
  MP4ItmfItemListFree(items);

  char* info = MP4Info(h, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_NE(std::string(info).find("\taudio\talaw, "), std::string::npos) << info;
  MP4Free(info);
  MP4Close(h, 0);
}

// H.265 (both tags) with AAC: parameter sets, sample bytes, the esds bit rate.
TEST(ReadRoundTrip, H265AndAacReadBack) {
  // Index 0 holds VPS, 1 SPS and 2 PPS units, the order in which the header call gives them and
  // the add calls below take them.
  std::vector<std::vector<uint8_t>> sets[3];
  std::vector<std::vector<uint8_t>> video, audio;
  {
    MP4FileHandle h = MP4Read(fixture("mp4_hevc_hvc1.mp4").c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    MP4TrackId v = MP4FindTrackId(h, 0, "vide", 0);
    uint8_t** u[3];
    uint32_t* n[3];
    ASSERT_TRUE(MP4GetTrackH265SeqPictHeaders(h, v, &u[0], &n[0], &u[1], &n[1], &u[2], &n[2]));
    for (int k = 0; k < 3; ++k) {
      ASSERT_NE(u[k], nullptr);
      for (uint32_t i = 0; u[k][i]; ++i) {
        sets[k].emplace_back(u[k][i], u[k][i] + n[k][i]);
        MP4Free(u[k][i]);
      }
      MP4Free(u[k]);
      MP4Free(n[k]);
    }
    for (MP4SampleId s = 1; s <= MP4GetTrackNumberOfSamples(h, v); ++s) {
      uint8_t* p = nullptr;
      uint32_t len = 0;
      ASSERT_TRUE(MP4ReadSample(h, v, s, &p, &len, nullptr, nullptr, nullptr, nullptr));
      video.emplace_back(p, p + len);
      MP4Free(p);
    }
    MP4Close(h, 0);
    h = MP4Read(fixture("mp4_h264_bframes_aac.mp4").c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    MP4TrackId a = MP4FindTrackId(h, 0, "soun", 0);
    for (MP4SampleId s = 1; s <= MP4GetTrackNumberOfSamples(h, a); ++s) {
      uint8_t* p = nullptr;
      uint32_t len = 0;
      ASSERT_TRUE(MP4ReadSample(h, a, s, &p, &len, nullptr, nullptr, nullptr, nullptr));
      audio.emplace_back(p, p + len);
      MP4Free(p);
    }
    MP4Close(h, 0);
  }
  for (uint8_t tag : {0, 1}) {
    SCOPED_TRACE(int(tag));
    auto path = temp_dir() / (tag ? "hvc1.mp4" : "hev1.mp4");
    MP4FileHandle w = MP4CreateWE(path.c_str(), 3, 1, 1, nullptr, 1, nullptr, 1, 0);
    ASSERT_NE(w, MP4_INVALID_FILE_HANDLE);
    ASSERT_TRUE(MP4SetTimeScale(w, 90000));
    MP4TrackId v = MP4AddH265VideoTrack(w, 90000, 3600, 320, 240, 1, 0x60, 60, 3, tag);
    ASSERT_NE(v, MP4_INVALID_TRACK_ID);
    for (const auto& u : sets[0]) MP4AddH265VideoParameterSet(w, v, u.data(), uint16_t(u.size()));
    for (const auto& u : sets[1]) MP4AddH265SequenceParameterSet(w, v, u.data(), uint16_t(u.size()));
    for (const auto& u : sets[2]) MP4AddH265PictureParameterSet(w, v, u.data(), uint16_t(u.size()), tag);
    MP4TrackId a = MP4AddAudioTrack(w, 44100, 1024, MP4_MPEG4_AUDIO_TYPE);
    ASSERT_NE(a, MP4_INVALID_TRACK_ID);
    // The bits start 00010 0100 0001: object type 2, rate index 4, one channel.
    const uint8_t dsi[2] = {0x12, 0x08};  // AAC LC, 44.1 kHz, mono
    ASSERT_TRUE(MP4SetTrackESConfiguration(w, a, dsi, 2));
    uint64_t audio_bytes = 0;
    // Writes the two tracks in turn, sample by sample, until the longer one runs out. The sync
    // flag is set on one picture in 25 whatever the source said, and the read-back expects that
    // same pattern.
    for (size_t i = 0; i < std::max(video.size(), audio.size()); ++i) {
      if (i < video.size()) {
        ASSERT_TRUE(MP4WriteSample(w, v, video[i].data(), uint32_t(video[i].size()), 3600, 0, i % 25 == 0, false, 0, 0,
                                   nullptr));
      }
      if (i < audio.size()) {
        ASSERT_TRUE(MP4WriteSample(w, a, audio[i].data(), uint32_t(audio[i].size()), MP4_INVALID_DURATION, 0, true,
                                   false, 1, 0, nullptr));
        audio_bytes += audio[i].size();
      }
    }
    MP4Close(w, 0);

    MP4FileHandle h = MP4Read(path.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    EXPECT_STREQ(MP4GetTrackMediaDataName(h, v), tag ? "hvc1" : "hev1");
    EXPECT_STREQ(MP4GetTrackMediaDataName(h, a), "mp4a");
    uint8_t** u[3];
    uint32_t* n[3];
    ASSERT_TRUE(MP4GetTrackH265SeqPictHeaders(h, v, &u[0], &n[0], &u[1], &n[1], &u[2], &n[2]));
    for (int k = 0; k < 3; ++k) {
      ASSERT_NE(u[k], nullptr);
      std::vector<std::vector<uint8_t>> got;
      for (uint32_t i = 0; u[k][i]; ++i) {
        got.emplace_back(u[k][i], u[k][i] + n[k][i]);
        MP4Free(u[k][i]);
      }
      // The units must come back in the same order and byte for byte under both tags.
      EXPECT_EQ(got, sets[k]) << k;
      MP4Free(u[k]);
      MP4Free(n[k]);
    }
    ASSERT_EQ(MP4GetTrackNumberOfSamples(h, v), video.size());
    ASSERT_EQ(MP4GetTrackNumberOfSamples(h, a), audio.size());
    for (MP4SampleId s = 1; s <= video.size(); ++s) {
      uint8_t* p = nullptr;
      uint32_t len = 0;
      bool sync;
      ASSERT_TRUE(MP4ReadSample(h, v, s, &p, &len, nullptr, nullptr, nullptr, &sync));
      EXPECT_EQ(std::vector<uint8_t>(p, p + len), video[s - 1]) << s;
      EXPECT_EQ(sync, (s - 1) % 25 == 0) << s;
      MP4Free(p);
    }
    for (MP4SampleId s = 1; s <= audio.size(); ++s) {
      uint8_t* p = nullptr;
      uint32_t len = 0;
      MP4Timestamp t;
      ASSERT_TRUE(MP4ReadSample(h, a, s, &p, &len, &t, nullptr, nullptr, nullptr));
      EXPECT_EQ(std::vector<uint8_t>(p, p + len), audio[s - 1]) << s;
      EXPECT_EQ(t, uint64_t(s - 1) * 1024);
      MP4Free(p);
    }
    // avgBitrate = ceil(bytes x 8 x time scale / duration), written at close
    const uint64_t dur = uint64_t(audio.size()) * 1024;
    EXPECT_EQ(MP4GetTrackDuration(h, a), dur);
    // Adding dur - 1 before the division rounds up: 1000 bytes in 10 samples would give 352800000
    // / 10240 = 34453.125, so 34454.
    EXPECT_EQ(MP4GetTrackBitRate(h, a), (audio_bytes * 8 * 44100 + dur - 1) / dur);
    char* info = MP4Info(h, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(std::string(info).find(tag ? "\tvideo\thvc1, " : "\tvideo\thev1, "), std::string::npos) << info;
    EXPECT_NE(std::string(info).find("\taudio\tMPEG-4 AAC LC, "), std::string::npos) << info;
    MP4Free(info);
    MP4Close(h, 0);
  }
}

}  // namespace
}  // namespace vnx::test
