// Audio tracks written through the C API and judged by FFmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

#include "box_walk.h"
#include "peers.h"
#include "test_paths.h"
#include "write_support.h"

namespace vnx::test {
namespace {

// One ADTS fixture and what it must turn out to hold. The rate is checked against the stream's own
// header before anything is written, the channel count only in the finished file.
struct AacCase {
  const char* fixture;
  uint32_t rate;
  int channels;
};

class WriteAac : public ::testing::TestWithParam<AacCase> {};

// Each raw AAC frame becomes one sample, so packet count, duration and decoded hashes can be
// compared with the ADTS source one for one. The descriptor bytes are then read by hand for fields
// the probe does not look at.
TEST_P(WriteAac, FfmpegDecodesTheSourceFramesAndTheEsdsCarriesTheConfig) {
  const AacCase& c = GetParam();
  auto src = fixture(c.fixture);
  AdtsStream a = split_adts(read_file(src));
  ASSERT_GT(a.raw.size(), 10u);
  ASSERT_EQ(a.sample_rate, c.rate);
  auto out = temp_dir() / "aac.mp4";
  MP4FileHandle h = create_recording(out);
  ASSERT_TRUE(MP4SetTimeScale(h, 90000));
  // The media time scale is the sample rate and the default duration is 1024 ticks, which the
  // writes below take by passing MP4_INVALID_DURATION. Hence the expected duration_ts of 1024 per
  // frame.
  MP4TrackId t = MP4AddAudioTrack(h, a.sample_rate, 1024, MP4_MPEG4_AUDIO_TYPE);
  ASSERT_NE(t, MP4_INVALID_TRACK_ID);
  MP4SetAudioProfileLevel(h, 2);
  ASSERT_TRUE(MP4SetTrackDurationPerChunk(h, t, 1024));
  ASSERT_TRUE(MP4SetTrackLanguage(h, t, "eng"));
  ASSERT_TRUE(MP4SetTrackESConfiguration(h, t, a.config.data(), uint32_t(a.config.size())));
  uint64_t bytes = 0;
  uint32_t largest = 0;
  for (const Bytes& f : a.raw) {
    // The recorder gives audio a rendering offset of 1.
    ASSERT_TRUE(
        MP4WriteSample(h, t, f.data(), uint32_t(f.size()), MP4_INVALID_DURATION, 1, true, false, 1, 0, nullptr));
    // Both totals are expectations for the esds: bytes gives the average bit rate, largest the
    // decoder buffer size.
    bytes += f.size();
    largest = std::max<uint32_t>(largest, uint32_t(f.size()));
  }
  MP4Close(h, 0);  // with bit rates

  auto s = probe_stream(out, "a:0");
  EXPECT_EQ(s["codec_name"], "aac");
  EXPECT_EQ(s["profile"], "LC");
  EXPECT_EQ(s["codec_tag_string"], "mp4a");
  EXPECT_EQ(s["sample_rate"], std::to_string(c.rate));
  EXPECT_EQ(s["channels"], std::to_string(c.channels));
  EXPECT_EQ(s["time_base"], "1/" + std::to_string(c.rate));
  EXPECT_EQ(s["nb_read_packets"], std::to_string(a.raw.size()));
  EXPECT_EQ(s["duration_ts"], std::to_string(a.raw.size() * 1024));
  EXPECT_EQ(s["TAG:language"], "eng");
  EXPECT_EQ(decode_errors(out), "");
  EXPECT_EQ(frame_hashes("-i '" + out.string() + "'", "a:0"), frame_hashes("-i '" + src.string() + "'", "a:0"));

  Bytes file = read_file(out);
  BoxRef esds, entry;
  ASSERT_TRUE(find_box(file, "moov/trak/mdia/minf/stbl/stsd/mp4a", &entry));
  // The count is the upper half of this word; the lower half is the sample size.
  EXPECT_EQ(be32(entry.payload(file) + 16) >> 16, uint32_t(c.channels));  // channel count from the config
  ASSERT_TRUE(find_box(file, "moov/trak/mdia/minf/stbl/stsd/mp4a/esds", &esds));
  const uint8_t* p = esds.payload(file);
  // ES_Descriptor (4-byte lengths) > DecoderConfigDescriptor
  ASSERT_EQ(p[4], 0x03);
  // Version and flags take 4 bytes, the tag with its length 5, the ES_ID with its flag byte 3.
  // Inside the decoder config the object type is byte 5, the buffer size bytes 7 to 9, the peak
  // rate starts at 10, the average at 14, and the next descriptor's tag is byte 18.
  const uint8_t* dc = p + 4 + 5 + 3;
  ASSERT_EQ(dc[0], 0x04);
  EXPECT_EQ(dc[5], 0x40);
  EXPECT_EQ(dc[6], 0x15);
  uint32_t buffer = (dc[7] << 16) | (dc[8] << 8) | dc[9];
  EXPECT_EQ(buffer, largest);
  uint64_t duration = a.raw.size() * 1024ull;
  // Bits per second, rounded up. For example, 40000 bytes in 100 frames at 44100 Hz are 320000 *
  // 44100 / 102400 = 137812.5, so 137813 is expected.
  uint64_t avg = (bytes * 8 * c.rate + duration - 1) / duration;
  EXPECT_EQ(be32(dc + 14), avg);
  EXPECT_GE(be32(dc + 10), avg);  // peak of a one-second window
  ASSERT_EQ(dc[18], 0x05);
  EXPECT_EQ(0, memcmp(dc + 23, a.config.data(), a.config.size()));
  BoxRef iods;
  ASSERT_TRUE(find_box(file, "moov/iods", &iods));
  EXPECT_EQ(iods.payload(file)[4 + 5 + 4], 2);  // audio profile level
}

// The rate becomes the test's name, so each case needs a different one.
INSTANTIATE_TEST_SUITE_P(Streams, WriteAac,
                         ::testing::Values(AacCase{"audio_44k_stereo.aac", 44100, 2},
                                           AacCase{"audio_16k_mono.aac", 16000, 1}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

// The format is the raw input format FFmpeg needs to read the headerless source, and also the
// test's name; the codec is the name ffprobe must report. The flag picks the track call and the
// expected sample entry.
struct PcmCase {
  const char* fixture;
  const char* format;
  const char* codec;
  bool alaw;
};

class WriteG711 : public ::testing::TestWithParam<PcmCase> {};

TEST_P(WriteG711, FfmpegDecodesTheSourceSamplesAsMono) {
  const PcmCase& c = GetParam();
  auto src = fixture(c.fixture);
  Bytes pcm = read_file(src);
  auto out = temp_dir() / "g711.mp4";
  MP4FileHandle h = create_recording(out);
  MP4TrackId t = c.alaw ? MP4AddALawAudioTrack(h, 8000) : MP4AddULawAudioTrack(h, 8000);
  ASSERT_NE(t, MP4_INVALID_TRACK_ID);
  size_t samples = 0;
  // Counts writes, not audio samples: 400 bytes would be written as 160, 160 and 80, giving 3.
  // Passing the byte count as the duration makes each byte last one tick.
  for (size_t i = 0; i < pcm.size(); i += 160, ++samples) {
    uint32_t n = uint32_t(std::min<size_t>(160, pcm.size() - i));
    ASSERT_TRUE(MP4WriteSample(h, t, pcm.data() + i, n, n, 0, true, false, 1, 0, nullptr));
  }
  MP4Close(h, 1);

  // One-byte samples of one tick, a chunk per write: what GStreamer's
  // demuxer reads sample for sample.
  Bytes f = read_file(out);
  BoxRef b;
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stsz", &b));
  EXPECT_EQ(be32(b.payload(f) + 4), 1u);
  EXPECT_EQ(be32(b.payload(f) + 8), pcm.size());
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stts", &b));
  EXPECT_EQ(be32(b.payload(f) + 4), 1u);
  // One run in which every sample lasts one tick. The run's length sits between the two words
  // checked here.
  EXPECT_EQ(be32(b.payload(f) + 12), 1u);
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stsc", &b));
  // Samples per chunk of the first run only; a shorter last write would start another run.
  EXPECT_EQ(be32(b.payload(f) + 12), 160u);
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stco", &b));
  EXPECT_EQ(be32(b.payload(f) + 4), samples);
  EXPECT_EQ(gst_audio_samples(out), static_cast<int64_t>(pcm.size()));

  auto s = probe_stream(out, "a:0");
  EXPECT_EQ(s["codec_name"], c.codec);
  EXPECT_EQ(s["codec_tag_string"], c.alaw ? "alaw" : "ulaw");
  EXPECT_EQ(s["channels"], "1");
  EXPECT_EQ(s["sample_rate"], "8000");
  EXPECT_EQ(s["time_base"], "1/8000");
  EXPECT_EQ(s["duration_ts"], std::to_string(pcm.size()));
  EXPECT_EQ(decode_errors(out), "");
  std::string want = stream_md5(std::string("-f ") + c.format + " -ar 8000 -ac 1 -i '" + src.string() + "'", "a:0");
  // Two empty results would compare equal below, so the reference must exist first.
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(stream_md5("-i '" + out.string() + "'", "a:0"), want);
}

INSTANTIATE_TEST_SUITE_P(Streams, WriteG711,
                         ::testing::Values(PcmCase{"audio_8k.alaw", "alaw", "pcm_alaw", true},
                                           PcmCase{"audio_8k.mulaw", "mulaw", "pcm_mulaw", false}),
                         [](const auto& info) { return std::string(info.param.format); });

// The private ADPCM type is no codec FFmpeg decodes: its track, counts and
// durations are still what was written.
TEST(WritePrivateAudio, TrackCountsAndDurationsAsWritten) {
  Bytes wav = read_file(fixture("audio_8k_adpcm.wav"));
  // Skips the 12-byte RIFF header, then walks the chunks, each with a 4-byte name and a
  // little-endian length, until the data chunk.
  size_t pos = 12;
  Bytes data;
  while (pos + 8 <= wav.size()) {
    uint32_t len = wav[pos + 4] | (wav[pos + 5] << 8) | (wav[pos + 6] << 16) | (uint32_t(wav[pos + 7]) << 24);
    if (memcmp(&wav[pos], "data", 4) == 0) {
      // A length that runs past the end of the file is cut to the bytes present.
      data.assign(wav.begin() + pos + 8, wav.begin() + std::min<size_t>(wav.size(), pos + 8 + len));
      break;
    }
    // Chunks are padded to an even length: one of 5 bytes moves the position by 8 + 5 + 1 = 14.
    pos += 8 + len + (len & 1);
  }
  ASSERT_GE(data.size(), 256u * 10);
  auto out = temp_dir() / "adpcm.mp4";
  MP4FileHandle h = create_recording(out);
  // The default duration of 40 ticks is never used, since each write below gives 505.
  MP4TrackId t = MP4AddAudioTrack(h, 8000, 1000 / 25, MP4_PCM16_LITTLE_ENDIAN_AUDIO_TYPE);
  ASSERT_NE(t, MP4_INVALID_TRACK_ID);
  // A partial block at the end is left out.
  size_t blocks = data.size() / 256;
  for (size_t i = 0; i < blocks; ++i) {
    ASSERT_TRUE(MP4WriteSample(h, t, data.data() + i * 256, 256, 505, 0, true, false, 1, 0, nullptr));
  }
  MP4Close(h, 1);
  // FFmpeg takes object type 0xE0 for a DVD subtitle and refuses the stream,
  // so the track is checked through our reading side.
  MP4FileHandle r = MP4Read(out.c_str());
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(MP4GetNumberOfTracks(r, nullptr, 0), 1u);
  EXPECT_STREQ(MP4GetTrackType(r, t), "soun");
  EXPECT_STREQ(MP4GetTrackMediaDataName(r, t), "mp4a");
  EXPECT_EQ(MP4GetTrackTimeScale(r, t), 8000u);
  EXPECT_EQ(MP4GetTrackAudioChannels(r, t), 1);
  EXPECT_EQ(MP4GetTrackNumberOfSamples(r, t), blocks);
  EXPECT_EQ(MP4GetTrackDuration(r, t), blocks * 505);
  for (uint32_t i = 0; i < blocks; ++i) {
    // The buffer is the caller's and larger than a block; n goes in as its capacity and comes back
    // as the sample's size.
    uint8_t buf[300];
    uint8_t* p = buf;
    uint32_t n = sizeof buf;
    MP4Timestamp start = 0;
    // The offset and the sync flag start with values the checks below reject, so an output left
    // unset is noticed.
    MP4Duration dur = 0, off = 1;
    bool sync = false;
    ASSERT_TRUE(MP4ReadSample(r, t, i + 1, &p, &n, &start, &dur, &off, &sync));
    ASSERT_EQ(n, 256u);
    EXPECT_EQ(0, memcmp(buf, data.data() + i * 256, 256));
    EXPECT_EQ(start, uint64_t(i) * 505);
    EXPECT_EQ(dur, 505u);
    EXPECT_EQ(off, 0u);
    EXPECT_TRUE(sync);
  }
  MP4Close(r, 0);
  Bytes f = read_file(out);
  BoxRef esds;
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stsd/mp4a/esds", &esds));
  // The decoder config starts at 4 + 5 + 3, and its object type is 5 bytes further on.
  EXPECT_EQ(esds.payload(f)[4 + 5 + 3 + 5], 0xE0);
}

}  // namespace
}  // namespace vnx::test
