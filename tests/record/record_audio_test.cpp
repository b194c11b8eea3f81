// Recording audio beside the video: A-law, µ-law, AAC and ADPCM tracks as
// FFmpeg reads them, durations from the time stamps, silence over gaps.
#include <gtest/gtest.h>

#include <cstring>

#include "record_support.h"
#include "test_paths.h"
#include "varnex/varnex.h"

namespace vnx::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kStart = 1000;

// A G.711 / ADPCM sub-frame: 00 01 L 00 and the payload.
std::vector<uint8_t> with_prefix(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out = {0, 1, static_cast<uint8_t>((n / 2) & 0xFF), 0};
  out.insert(out.end(), p, p + n);
  return out;
}

struct AudioFrame {
  std::vector<uint8_t> bytes;  // u16AFrames x u16AFrameSize
  uint16_t frames = 0;
};

struct Rec {
  void* h;
  explicit Rec(const fs::path& out, uint32_t rate, uint8_t channels = 1, bool video = true) {
    h = MP4Rt_Open(out.c_str());
    SDVFileHead head = video ? make_head(25, 320, 240, MP4_MODE_H264) : make_head(25, 0, 0, MP4_MODE_H264);
    head.bAudio = 1;
    head.AudioSample = rate;
    head.AChannels = channels;
    EXPECT_EQ(MP4Rt_SetStreamAttribute(h, &head), 0);
  }
  ~Rec() { MP4Rt_Close(h); }
  int32_t write(const std::vector<uint8_t>& video, uint32_t no, uint32_t t, bool key, const AudioFrame& a,
                uint8_t coder) {
    std::vector<uint8_t> f = make_frame(video, no, t, key, 0, a.bytes, a.frames, coder);
    return MP4Rt_Write(h, f.data(), static_cast<int32_t>(f.size()), 0);
  }
};

// Sub-frames of `sub` payload bytes, `per_frame` of them with each video frame.
AudioFrame g711_part(const std::vector<uint8_t>& pcm, size_t* pos, size_t sub, size_t per_frame) {
  AudioFrame a;
  for (size_t k = 0; k < per_frame && *pos + sub <= pcm.size(); ++k, *pos += sub) {
    std::vector<uint8_t> s = with_prefix(pcm.data() + *pos, sub);
    a.bytes.insert(a.bytes.end(), s.begin(), s.end());
    ++a.frames;
  }
  return a;
}

std::vector<uint8_t> audio_copy(const fs::path& mp4, const std::string& fmt) {
  fs::path raw = mp4;
  raw += "." + fmt;
  if (run("ffmpeg -nostdin -v error -y -i '" + mp4.string() + "' -map 0:a:0 -c copy -f " + fmt + " '" + raw.string() +
          "' 2>&1") != 0)
    return {};
  return read_file(raw);
}

std::string audio_field(const fs::path& mp4, const std::string& field) {
  std::string out;
  run("ffprobe -v error -select_streams a:0 -show_entries stream=" + field + " -of default=nw=1:nk=1 '" + mp4.string() +
          "'",
      &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class G711 : public ::testing::TestWithParam<std::tuple<const char*, uint8_t, const char*, const char*>> {};

// The samples are the sub-frames without their prefixes: FFmpeg gives back
// exactly the source bytes.
TEST_P(G711, TrackHoldsTheSourceSamples) {
  auto [file, coder, fmt, codec] = GetParam();
  std::vector<uint8_t> pcm = read_file(fixture(file));
  std::vector<AccessUnit> aus = split_access_units(read_file(fixture("h264_high.h264")), Codec::kH264);
  fs::path out = temp_dir() / "g711.mp4";
  size_t pos = 0;
  size_t frames = 0;
  {
    Rec rec(out, 8000);
    for (size_t i = 0; i < aus.size() && pos < pcm.size(); ++i, ++frames) {
      AudioFrame a = g711_part(pcm, &pos, 160, 2);
      ASSERT_EQ(rec.write(aus[i].bytes, static_cast<uint32_t>(i + 1), kStart + 40 * static_cast<uint32_t>(i),
                          aus[i].key, a, coder),
                0);
    }
  }
  EXPECT_EQ(audio_field(out, "codec_name"), codec);
  EXPECT_EQ(audio_field(out, "sample_rate"), "8000");
  EXPECT_EQ(audio_field(out, "channels"), "1");
  std::vector<uint8_t> got = audio_copy(out, fmt);
  EXPECT_EQ(got, std::vector<uint8_t>(pcm.begin(), pcm.begin() + static_cast<long>(pos)));
  // One-byte samples of one tick each: every byte of audio lasts its own time.
  SampleTable st = read_sample_table(out, "soun");
  ASSERT_EQ(st.sizes.size(), 2 * 160 * frames);
  EXPECT_EQ(st.sizes, std::vector<uint32_t>(st.sizes.size(), 1));
  EXPECT_EQ(st.durations, std::vector<uint64_t>(st.sizes.size(), 1));
  std::string errors;
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + out.string() + "' -f null - 2>&1", &errors), 0);
  EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Coders, G711,
    ::testing::Values(std::make_tuple("audio_8k.alaw", uint8_t{MP4_ACODER_ALAW}, "alaw", "pcm_alaw"),
                      std::make_tuple("audio_8k.mulaw", uint8_t{MP4_ACODER_ULAW}, "mulaw", "pcm_mulaw")));

struct Adts {
  std::vector<std::vector<uint8_t>> frames;  // whole ADTS frames
  std::vector<std::vector<uint8_t>> raw;     // without their headers
};

Adts split_adts(const std::vector<uint8_t>& d) {
  Adts a;
  size_t i = 0;
  while (i + 7 <= d.size()) {
    size_t len = (size_t(d[i + 3] & 3) << 11) | (size_t(d[i + 4]) << 3) | (d[i + 5] >> 5);
    size_t head = (d[i + 1] & 1) ? 7 : 9;
    if (len < head || i + len > d.size()) break;
    a.frames.emplace_back(d.begin() + static_cast<long>(i), d.begin() + static_cast<long>(i + len));
    a.raw.emplace_back(d.begin() + static_cast<long>(i + head), d.begin() + static_cast<long>(i + len));
    i += len;
  }
  return a;
}

// AAC samples are the raw access units; the decoder configuration comes from
// the first header.
TEST(RecordAudio, AacSamplesAreTheRawAccessUnits) {
  for (auto [file, rate, channels] :
       {std::make_tuple("audio_44k_stereo.aac", 44100, 2), std::make_tuple("audio_16k_mono.aac", 16000, 1)}) {
    SCOPED_TRACE(file);
    Adts adts = split_adts(read_file(fixture(file)));
    std::vector<AccessUnit> aus = split_access_units(read_file(fixture("h264_high.h264")), Codec::kH264);
    fs::path out = temp_dir() / "aac.mp4";
    size_t next = 0;
    {
      Rec rec(out, 0);
      for (size_t i = 0; i < aus.size(); ++i) {
        // the ADTS frames that start before the next video frame
        AudioFrame a;
        uint64_t until_ms = 40 * (i + 1);
        while (next < adts.frames.size() && next * 1024 * 1000 / rate < until_ms) {
          a.bytes.insert(a.bytes.end(), adts.frames[next].begin(), adts.frames[next].end());
          ++next;
        }
        if (!a.bytes.empty()) a.frames = 1;
        std::vector<uint8_t> f =
            make_frame(aus[i].bytes, static_cast<uint32_t>(i + 1), kStart + 40 * static_cast<uint32_t>(i), aus[i].key,
                       0, a.bytes, a.frames, MP4_ACODER_AAC);
        ASSERT_EQ(MP4Rt_Write(rec.h, f.data(), static_cast<int32_t>(f.size()), 0), 0);
      }
    }
    EXPECT_EQ(audio_field(out, "codec_name"), "aac");
    EXPECT_EQ(audio_field(out, "sample_rate"), std::to_string(rate));
    EXPECT_EQ(audio_field(out, "channels"), std::to_string(channels));
    std::vector<uint8_t> want;
    for (size_t k = 0; k < next; ++k) want.insert(want.end(), adts.raw[k].begin(), adts.raw[k].end());
    EXPECT_EQ(audio_copy(out, "data"), want);
    EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + out.string() + "' -map 0:a -f null - 2>&1"), 0);
  }
}

// Gaps: audio that comes later than its frame's time by more than one
// sub-frame is preceded by silence of its coder; a coder other than the
// track's is dropped; audio waits for the video.
TEST(RecordAudio, GapsCodersAndHeldBackVideo) {
  std::vector<uint8_t> pcm = read_file(fixture("audio_8k.alaw"));
  std::vector<AccessUnit> aus = split_access_units(read_file(fixture("h264_high.h264")), Codec::kH264);
  fs::path out = temp_dir() / "gaps.mp4";
  size_t pos = 0;
  {
    Rec rec(out, 8000);
    // P frame with the parameter sets before the first IDR: video held back, audio dropped
    std::vector<uint8_t> p_first;
    for (const Nal& n : split_nals(aus[0].bytes)) {
      uint8_t t = aus[0].bytes[n.offset] & 0x1F;
      if (t == 7 || t == 8) {
        static const uint8_t sc[4] = {0, 0, 0, 1};
        p_first.insert(p_first.end(), sc, sc + 4);
        p_first.insert(p_first.end(), aus[0].bytes.begin() + static_cast<long>(n.offset),
                       aus[0].bytes.begin() + static_cast<long>(n.offset + n.size));
      }
    }
    p_first.insert(p_first.end(), aus[1].bytes.begin(), aus[1].bytes.end());
    ASSERT_EQ(rec.write(p_first, 1, 960, false, g711_part(pcm, &pos, 160, 1), MP4_ACODER_ALAW), 0);
    ASSERT_EQ(rec.write(aus[0].bytes, 2, 1000, true, g711_part(pcm, &pos, 160, 1), MP4_ACODER_ALAW), 0);
    ASSERT_EQ(rec.write(aus[1].bytes, 3, 1040, false, g711_part(pcm, &pos, 160, 1), MP4_ACODER_ALAW), 0);
    // µ-law into the A-law track: dropped
    ASSERT_EQ(rec.write(aus[2].bytes, 4, 1080, false, g711_part(pcm, &pos, 160, 1), MP4_ACODER_ULAW), 0);
    // 3.58 s after the first picture: A-law silence up to that time, then the frame's audio
    ASSERT_EQ(rec.write(aus[3].bytes, 5, 4580, false, g711_part(pcm, &pos, 160, 1), MP4_ACODER_ALAW), 0);
  }
  std::vector<uint8_t> all = audio_copy(out, "alaw");
  const size_t last = 3580 * 8;
  ASSERT_EQ(all.size(), last + 160);
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 320),
            std::vector<uint8_t>(pcm.begin() + 160, pcm.begin() + 480));
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 320, all.begin() + static_cast<long>(last)),
            std::vector<uint8_t>(last - 320, 0xD5));
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + static_cast<long>(last), all.end()),
            std::vector<uint8_t>(pcm.begin() + 640, pcm.begin() + 800));
  EXPECT_EQ(read_sample_table(out).sizes.size(), 4u + 2u);  // the 3.5 s frame split in three
}

// AAC after a 4.5 s gap: silent raw frames of the track's channel layout up
// to the frame's time (within one frame), then the frame itself; every
// sample lasts 1024 ticks.
TEST(RecordAudio, AacGapIsFilledWithSilentFrames) {
  Adts adts = split_adts(read_file(fixture("audio_44k_stereo.aac")));
  std::vector<AccessUnit> aus = split_access_units(read_file(fixture("h264_high.h264")), Codec::kH264);
  fs::path out = temp_dir() / "aacgap.mp4";
  {
    Rec rec(out, 44100, 2);
    const uint32_t times[] = {1000, 1040, 5540};
    for (size_t i = 0; i < 3; ++i) {
      AudioFrame a{adts.frames[i], 1};
      ASSERT_EQ(rec.write(aus[i].bytes, static_cast<uint32_t>(i + 1), times[i], aus[i].key, a, MP4_ACODER_AAC), 0);
    }
  }
  SampleTable st = read_sample_table(out, "soun");
  // 4540 ms = 200214 ticks; 2048 written: 198166 to fill, 193 whole frames
  ASSERT_EQ(st.sizes.size(), 2u + 193u + 1u);
  EXPECT_EQ(st.durations, std::vector<uint64_t>(st.sizes.size(), 1024));
  for (size_t i = 2; i < 2 + 193; ++i) ASSERT_EQ(st.sizes[i], 6u) << i;  // the silent stereo frame
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + out.string() + "' -map 0:a -f null - 2>&1"), 0);
}

// ADPCM: each sub-frame is one WAV IMA block, stored without its prefix.
TEST(RecordAudio, AdpcmBlocksAreStoredOnePerSample) {
  std::vector<uint8_t> wav = read_file(fixture("audio_8k_adpcm.wav"));
  size_t data = 12, data_len = 0;
  while (data + 8 <= wav.size()) {
    uint32_t len;
    std::memcpy(&len, &wav[data + 4], 4);
    if (std::memcmp(&wav[data], "data", 4) == 0) {
      data += 8;
      data_len = len;
      break;
    }
    data += 8 + len;
  }
  ASSERT_GT(data_len, 256u * 10);
  std::vector<uint8_t> blocks(wav.begin() + static_cast<long>(data), wav.begin() + static_cast<long>(data + data_len));
  std::vector<AccessUnit> aus = split_access_units(read_file(fixture("h264_high.h264")), Codec::kH264);
  fs::path out = temp_dir() / "adpcm.mp4";
  size_t pos = 0, frames = 0;
  {
    Rec rec(out, 8000);
    for (size_t i = 0; i < 10; ++i, ++frames)
      ASSERT_EQ(rec.write(aus[i].bytes, static_cast<uint32_t>(i + 1), kStart + 40 * static_cast<uint32_t>(i),
                          aus[i].key, g711_part(blocks, &pos, 256, 1), MP4_ACODER_ADPCM),
                0);
  }
  SampleTable st = read_sample_table(out, "soun");
  ASSERT_EQ(st.sizes, std::vector<uint32_t>(frames, 256));
  // a block's own samples: its header's and two a byte after it (object type
  // 0xE0: FFmpeg reads no codec from it)
  EXPECT_EQ(st.durations, std::vector<uint64_t>(frames, 1 + 2 * (256 - 4)));
}

// Frames without video: audio-only recordings write their audio at once;
// in a recording with video, audio waits for the first video sample.
TEST(RecordAudio, AudioOnlyFrames) {
  std::vector<uint8_t> pcm = read_file(fixture("audio_8k.alaw"));
  std::vector<AccessUnit> aus = split_access_units(read_file(fixture("h264_high.h264")), Codec::kH264);
  for (bool described_video : {false, true}) {
    SCOPED_TRACE(described_video);
    fs::path out = temp_dir() / "audio_only.mp4";
    size_t pos = 0;
    {
      Rec rec(out, 8000, 1, described_video);
      for (uint32_t i = 0; i < 10; ++i)
        ASSERT_EQ(rec.write({}, i + 1, kStart + 40 * i, true, g711_part(pcm, &pos, 160, 2), MP4_ACODER_ALAW), 0);
      if (described_video) {
        ASSERT_EQ(rec.write(aus[0].bytes, 11, kStart + 400, true, g711_part(pcm, &pos, 160, 2), MP4_ACODER_ALAW), 0);
        ASSERT_EQ(rec.write({}, 12, kStart + 420, true, g711_part(pcm, &pos, 160, 2), MP4_ACODER_ALAW), 0);
      }
    }
    // described video: the ten frames before the first picture are dropped
    EXPECT_EQ(read_sample_table(out, "soun").sizes.size(), (described_video ? 4u : 20u) * 160);
    EXPECT_EQ(read_sample_table(out).sizes.size(), described_video ? 1u : 0u);
  }
}

TEST(RecordAudio, AudioOffWritesNoAudioTrack) {
  std::vector<uint8_t> pcm = read_file(fixture("audio_8k.mulaw"));
  std::vector<AccessUnit> aus = split_access_units(read_file(fixture("h264_high.h264")), Codec::kH264);
  fs::path out = temp_dir() / "off.mp4";
  size_t pos = 0;
  {
    Rec rec(out, 8000);
    int32_t off = 0;
    ASSERT_EQ(MP4_SetFunctionConfig(rec.h, MP4_CMD_WRITE_AUDIO, &off, 4), 0);
    for (size_t i = 0; i < 5; ++i)
      ASSERT_EQ(rec.write(aus[i].bytes, static_cast<uint32_t>(i + 1), kStart + 40 * static_cast<uint32_t>(i),
                          aus[i].key, g711_part(pcm, &pos, 160, 2), MP4_ACODER_ULAW),
                0);
  }
  EXPECT_TRUE(read_sample_table(out, "soun").sizes.empty());
  EXPECT_EQ(read_sample_table(out).sizes.size(), 5u);
}

}  // namespace
}  // namespace vnx::test
