// Playback of recorder-style files (built with the container module and the
// recorders' private layout laid into them): both roads, the per-sample
// records, the audio kinds, the old SEI-sample layout, classification.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recorder_fixture.h"
#include "stdio_file_ops.h"
#include "test_paths.h"
#include "varnex/varnex.h"

namespace {

using vnx::test::AccessUnit;
using vnx::test::AudioSample;
using vnx::test::Bytes;
using vnx::test::RecorderFile;
using vnx::test::VideoSample;

struct Frame {
  S_FrameHeader h{};
  Bytes video, audio;
};

// All frames MP4_Read gives, until it fails.
std::vector<Frame> read_all(const std::string& path, uint32_t cap = 4u << 20, int* close_result = nullptr) {
  std::vector<Frame> out;
  void* h = MP4_Open(path.c_str());
  EXPECT_NE(h, nullptr) << path;
  if (h == nullptr) return out;
  Bytes buf(cap);
  while (MP4_Read(h, buf.data(), cap) == 0) {
    Frame f;
    std::memcpy(&f.h, buf.data(), 32);
    f.video.assign(buf.begin() + 32, buf.begin() + 32 + f.h.u32VStreamLen);
    size_t a = size_t{f.h.u16AFrames} * f.h.u16AFrameSize;
    f.audio.assign(buf.begin() + 32 + f.h.u32VStreamLen, buf.begin() + 32 + f.h.u32VStreamLen + a);
    EXPECT_EQ(f.h.u32FrameSize, 32 + f.h.u32VStreamLen + a);
    out.push_back(std::move(f));
  }
  int rc = MP4_Close(h);
  if (close_result != nullptr) *close_result = rc;
  return out;
}

// The access units of a FFmpeg clip.
const std::vector<AccessUnit>& h264_units() {
  static const auto units =
      vnx::test::split_access_units(vnx::test::read_file(vnx::test::fixture("h264_baseline.h264")), false);
  return units;
}

// Length prefixes back to 4-byte start codes.
Bytes as_annexb(Bytes lp) {
  for (size_t i = 0; i + 4 <= lp.size();) {
    uint32_t n = uint32_t(lp[i]) << 24 | uint32_t(lp[i + 1]) << 16 | uint32_t(lp[i + 2]) << 8 | lp[i + 3];
    lp[i] = lp[i + 1] = lp[i + 2] = 0;
    lp[i + 3] = 1;
    i += 4 + n;
  }
  return lp;
}

// A stored sample of the access unit without parameter sets and SEI units.
Bytes without_sei(const Bytes& au) {
  Bytes lp = vnx::test::to_length_prefixed(au, false, true);
  Bytes out;
  for (size_t i = 0; i + 4 <= lp.size();) {
    uint32_t n = uint32_t(lp[i]) << 24 | uint32_t(lp[i + 1]) << 16 | uint32_t(lp[i + 2]) << 8 | lp[i + 3];
    if ((lp[i + 4] & 0x1F) != 6) out.insert(out.end(), lp.begin() + i, lp.begin() + i + 4 + n);
    i += 4 + n;
  }
  return out;
}

// The access unit as the reader gives it back: 4-byte start codes, no parameter sets.
Bytes annexb_without_param_sets(const Bytes& au) { return as_annexb(vnx::test::to_length_prefixed(au, false, true)); }

// A plain H.264 recording of the first n access units.
RecorderFile plain_h264(size_t n) {
  RecorderFile f;
  f.params = vnx::test::find_param_sets(h264_units()[0].annexb, false);
  for (size_t i = 0; i < n; ++i) {
    VideoSample s;
    s.bytes = vnx::test::to_length_prefixed(h264_units()[i].annexb, false, true);
    s.sync = h264_units()[i].key;
    f.video.push_back(s);
  }
  return f;
}

Bytes param_block(const RecorderFile& f) {
  Bytes b = {0, 0, 0, 1};
  b.insert(b.end(), f.params.sps.begin(), f.params.sps.end());
  b.insert(b.end(), {0, 0, 0, 1});
  b.insert(b.end(), f.params.pps.begin(), f.params.pps.end());
  return b;
}

std::string build(const RecorderFile& f, const char* name = "rec.mp4") {
  auto p = vnx::test::temp_dir() / name;
  std::string err;
  EXPECT_TRUE(vnx::test::write_recorder_file(p, f, &err)) << err;
  return p.string();
}

TEST(PlayRecorder, PlainFramesCarryParameterSetsAndNumbers) {
  RecorderFile f = plain_h264(30);
  f.sample_index = false;
  VideoSample empty;  // between two frames: skipped, not counted
  f.video.insert(f.video.begin() + 3, empty);
  auto frames = read_all(build(f));
  ASSERT_EQ(frames.size(), 30u);
  const Bytes ps = param_block(f);
  for (size_t i = 0; i < frames.size(); ++i) {
    const size_t au = i;
    EXPECT_EQ(frames[i].h.u32FrameNO, i + 1);
    Bytes want = annexb_without_param_sets(h264_units()[au].annexb);
    if (h264_units()[au].key) want.insert(want.begin(), ps.begin(), ps.end());
    EXPECT_EQ(frames[i].h.u8FrameType, h264_units()[au].key ? 0 : 1) << i;
    EXPECT_EQ(frames[i].video, want) << "frame " << i + 1;
    EXPECT_TRUE(frames[i].audio.empty());
  }
  // Time stamps from the samples: 40 ms apart, the empty sample's span included.
  EXPECT_EQ(frames[2].h.u32TimeStamp, 80u);
  EXPECT_EQ(frames[3].h.u32TimeStamp, 160u);
}

// The working buffer is sized from the largest sample of the file: a sample
// above its 3 MiB floor is a frame like any other, and the size asked for fits it.
TEST(PlayRecorder, LargeSampleIsAFrame) {
  RecorderFile f = plain_h264(4);
  f.sample_index = false;
  VideoSample huge;
  huge.bytes = {0x00, 0x31, 0x00, 0x00, 0x41};
  huge.bytes.resize(0x310004, 0x5A);
  f.video.insert(f.video.begin() + 2, huge);
  const std::string p = build(f);
  void* h = MP4_Open(p.c_str());
  ASSERT_NE(h, nullptr);
  const uint32_t need = MP4_GetMaxPrivateFrameSize(h);
  EXPECT_GE(need, 0x310004u + 32);
  EXPECT_EQ(MP4_Close(h), 0);
  auto frames = read_all(p, need);
  ASSERT_EQ(frames.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(frames[i].h.u32FrameNO, i + 1);
  Bytes want = {0, 0, 0, 1};
  want.insert(want.end(), huge.bytes.begin() + 4, huge.bytes.end());
  EXPECT_TRUE(frames[2].video == want);
  EXPECT_EQ(frames[3].video, annexb_without_param_sets(h264_units()[2].annexb));
}

TEST(PlayRecorder, BufferSizesAndLimits) {
  RecorderFile f = plain_h264(3);
  f.sample_index = false;
  std::string p = build(f);
  void* h = MP4_Open(p.c_str());
  ASSERT_NE(h, nullptr);
  uint32_t largest = 0;
  for (const auto& s : f.video) largest = std::max<uint32_t>(largest, static_cast<uint32_t>(s.bytes.size()));
  const uint32_t need = largest + static_cast<uint32_t>(param_block(f).size());
  EXPECT_EQ(MP4_GetMaxPrivateFrameSize(h), ((need + 32 + 4096) | 0xFFFu) + 1);
  Bytes buf(64);
  EXPECT_EQ(MP4_Read(h, buf.data(), 31), -1);  // header does not fit; the sample is consumed
  EXPECT_EQ(MP4_Read(h, buf.data(), 64), -1);  // frame 2 is larger than 64 bytes
  EXPECT_EQ(MP4_Read(nullptr, buf.data(), 64), -1);
  EXPECT_EQ(MP4_Close(h), 0);
  EXPECT_EQ(MP4_GetMaxPrivateFrameSize(nullptr), 0u);
  EXPECT_EQ(MP4_Close(nullptr), -1);
  int not_a_handle[16] = {};
  EXPECT_EQ(MP4_Read(not_a_handle, buf.data(), 64), -1);
}

TEST(PlayRecorder, AudioSizeAddsTheWholeAudioBuffer) {
  RecorderFile f = plain_h264(2);
  f.sample_index = false;
  f.audio_type = 1;
  f.audio.push_back({Bytes(320, 0xD5), 320});
  std::string p = build(f);
  void* h = MP4_Open(p.c_str());
  ASSERT_NE(h, nullptr);
  uint32_t largest = 0;
  for (const auto& s : f.video) largest = std::max<uint32_t>(largest, static_cast<uint32_t>(s.bytes.size()));
  const uint32_t need = largest + static_cast<uint32_t>(param_block(f).size()) + 20480;
  EXPECT_EQ(MP4_GetMaxPrivateFrameSize(h), ((need + 32 + 4096) | 0xFFFu) + 1);
  MP4_Close(h);
}

TEST(PlayRecorder, KeyFrameKeepsPrivateSeiInFrontOfParameterSets) {
  RecorderFile f = plain_h264(2);
  f.sample_index = false;
  Bytes sei = {0, 0, 0, 1, 0x06, 0xF0, 20, 'Z', 'Q', 'S', 'T'};
  sei.resize(sei.size() + 16, 0x22);
  sei.push_back(0x80);
  Bytes lp = vnx::test::to_length_prefixed(sei, false, false);
  f.video[0].bytes.insert(f.video[0].bytes.begin(), lp.begin(), lp.end());
  auto frames = read_all(build(f));
  ASSERT_EQ(frames.size(), 2u);
  Bytes want = sei;
  Bytes ps = param_block(f);
  want.insert(want.end(), ps.begin(), ps.end());
  Bytes rest = annexb_without_param_sets(h264_units()[0].annexb);
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(frames[0].video, want);
}

TEST(PlayRecorder, OldSeiSamplesMergeIntoTheNextFrame) {
  RecorderFile f = plain_h264(4);
  f.sample_index = false;
  // The old layout's frames begin with their picture, never with an SEI unit.
  for (size_t i = 0; i < 4; ++i) f.video[i].bytes = without_sei(h264_units()[i].annexb);
  Bytes sei = {0, 0, 0, 1, 0x06, 0xF0, 20, 'Z', 'Q', 'S', 'T'};
  sei.resize(sei.size() + 16, 0x22);
  sei.push_back(0x80);
  VideoSample s;
  s.bytes = vnx::test::to_length_prefixed(sei, false, false);
  // An SEI-only sample in front of frames 1 and 3.
  f.video.insert(f.video.begin() + 2, s);
  f.video.insert(f.video.begin(), s);
  f.layout_version = 0;
  auto frames = read_all(build(f));
  ASSERT_EQ(frames.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(frames[i].h.u32FrameNO, i + 1);
  Bytes want0 = sei;
  Bytes ps = param_block(f);
  want0.insert(want0.end(), ps.begin(), ps.end());
  Bytes rest = as_annexb(without_sei(h264_units()[0].annexb));
  want0.insert(want0.end(), rest.begin(), rest.end());
  EXPECT_EQ(frames[0].video, want0);
  Bytes want2 = sei;
  Bytes rest2 = as_annexb(without_sei(h264_units()[2].annexb));
  want2.insert(want2.end(), rest2.begin(), rest2.end());
  EXPECT_EQ(frames[2].video, want2);
}

TEST(PlayRecorder, TrackWithoutParameterSetsOpens) {
  RecorderFile f = plain_h264(3);
  f.sample_index = false;
  f.params = {};
  // The parameter sets travel inside the first sample.
  f.video[0].bytes = vnx::test::to_length_prefixed(h264_units()[0].annexb, false, false);
  int close_rc = 0;
  auto frames = read_all(build(f), 4u << 20, &close_rc);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].video.size(), f.video[0].bytes.size());
  EXPECT_EQ(close_rc, -1);  // no parameter-set block to release
}

// Encrypted frames as private samples with their records.
RecorderFile encrypted_file(size_t n, bool with_index) {
  RecorderFile f;
  f.params = vnx::test::find_param_sets(h264_units()[0].annexb, false);
  f.enct = 5;
  f.sample_index = with_index;
  for (size_t i = 0; i < n; ++i) {
    VideoSample s;
    Bytes data(1000 + i, static_cast<uint8_t>(0x30 + i));
    s.bytes = vnx::test::private_sample(77 + static_cast<uint32_t>(i), data);
    s.sync = i == 0;
    s.record = true;
    s.encrypt = 1;
    f.video.push_back(s);
  }
  return f;
}

TEST(PlayRecorder, PrivateRoadKeepsTheLastTwoSamplesOnlyForPrivateFiles) {
  // A recorder's file: the last two samples are the marker frame and the index.
  auto frames = read_all(build(encrypted_file(5, true), "private.mp4"));
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].h.u32FrameNO, 77u);
  EXPECT_EQ(frames[0].h.u32VStreamLen, 1000u);
  EXPECT_EQ(frames[0].h.u32FrameSize, 1032u);
  EXPECT_EQ(frames[0].h.reserved, 0xFFF2);
  EXPECT_EQ(frames[0].h.u8FrameType, 0);
  EXPECT_EQ(frames[1].h.u8FrameType, 1);
  EXPECT_EQ(frames[0].video, Bytes(1000, 0x30));
  EXPECT_EQ(frames[4].h.u32FrameNO, 81u);
  // Any other file (here: encrypted, no index): every sample is a frame.
  frames = read_all(build(encrypted_file(5, false), "other.mp4"));
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[4].h.u32FrameNO, 81u);
  EXPECT_EQ(frames[4].video, Bytes(1004, 0x34));
}

TEST(PlayRecorder, PrivateRecordsAudioInsideAndImpossibleLengths) {
  RecorderFile f = encrypted_file(4, false);
  f.audio_type = 1;
  f.audio.push_back({Bytes(320, 0xD5), 320});
  // Frame 1: audio inside, 2 x 324 bytes at the end of its 1000 bytes.
  f.video[0].audio_in_video = 1;
  f.video[0].a_frames = 2;
  f.video[0].a_frame_size = 324;
  // Frame 2: a record whose audio is larger than the data.
  f.video[1].audio_in_video = 1;
  f.video[1].a_frames = 4;
  f.video[1].a_frame_size = 324;
  // Frame 3: no record at all in an encrypted file.
  f.video[2].record = false;
  // Frame 4: a record whose private flag is 0.
  f.video[3].encrypt = 0;
  auto frames = read_all(build(f));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].h.reserved, 0xFF82);
  EXPECT_EQ(frames[0].h.u32VStreamLen, 1000u - 648);
  EXPECT_EQ(frames[0].h.u16AFrames, 2);
  EXPECT_EQ(frames[0].h.u16AFrameSize, 324);
  EXPECT_EQ(frames[0].h.u8ACoder, 1);
  EXPECT_EQ(frames[0].h.u32FrameSize, 1032u);
  EXPECT_EQ(frames[1].h.u32VStreamLen, 1001u);  // never an impossible length
  EXPECT_EQ(frames[1].h.u16AFrames, 0);
  EXPECT_EQ(frames[2].h.reserved, 0xFFF2);
  EXPECT_EQ(frames[3].h.reserved, 0);
  for (const auto& fr : frames) EXPECT_TRUE(fr.audio.empty() || fr.h.u16AFrames != 0);
}

TEST(PlayRecorder, G711AudioUpToEachFrameTime) {
  RecorderFile f = plain_h264(10);
  f.sample_index = false;
  f.audio_type = 1;
  // 20 ms samples of 160 bytes; the fifth (at 80 ms) is 80 bytes.
  for (int i = 0; i < 10; ++i) f.audio.push_back({Bytes(i == 4 ? 80 : 160, static_cast<uint8_t>(i)), 0});
  auto frames = read_all(build(f));
  ASSERT_EQ(frames.size(), 10u);
  // The frame at 0 ms gets the sample starting at 0, the one at 40 ms those at 20 and 40.
  ASSERT_EQ(frames[0].h.u16AFrames, 1);
  EXPECT_EQ(frames[0].h.u16AFrameSize, 164);
  EXPECT_EQ(Bytes(frames[0].audio.begin(), frames[0].audio.begin() + 4), (Bytes{0x00, 0x01, 0x50, 0x00}));
  EXPECT_EQ(frames[0].h.u8ACoder, 1);
  EXPECT_EQ(frames[1].h.u16AFrames, 2);
  // At 80 ms the short sample differs in size: collection stops before it,
  // and it starts the next frame; then the 160-byte ones go on.
  EXPECT_EQ(frames[2].h.u16AFrames, 1);
  EXPECT_EQ(frames[3].h.u16AFrames, 1);
  EXPECT_EQ(frames[3].h.u16AFrameSize, 84);
  EXPECT_EQ(Bytes(frames[3].audio.begin(), frames[3].audio.begin() + 4), (Bytes{0x00, 0x01, 0x28, 0x00}));
  EXPECT_EQ(frames[4].h.u16AFrames, 4);
  uint64_t total = 0;
  for (const auto& fr : frames) total += fr.audio.size();
  EXPECT_EQ(total, 9u * 164 + 84);  // nothing lost
}

// Files written the old way: two 160-byte A-law samples a frame, the first
// lasting the time since the previous frame's (none for the very first), the
// second 0 ticks. They read whole, and a seek re-syncs the audio near the
// key frame, going on without a gap.
TEST(PlayRecorder, OldZeroLengthG711SamplesReadAndResyncAfterASeek) {
  RecorderFile f = plain_h264(50);
  f.sample_index = false;
  f.audio_type = 1;
  Bytes source;
  for (int k = 0; k < 50; ++k) {
    for (int j = 0; j < 2; ++j) {
      Bytes sub(160, static_cast<uint8_t>(2 * k + j));
      source.insert(source.end(), sub.begin(), sub.end());
      AudioSample s{sub, k == 0 ? 1u : 320u, j == 1 || k == 0};
      f.audio.push_back(s);
    }
  }
  const std::string path = build(f);
  Bytes got;
  for (const auto& fr : read_all(path)) {
    for (size_t at = 0; at + 164 <= fr.audio.size(); at += 164) {
      const auto sub = fr.audio.begin() + static_cast<long>(at);
      got.insert(got.end(), sub + 4, sub + 164);
    }
  }
  EXPECT_EQ(got, source);  // nothing lost, the tail with the last frame

  void* h = MP4_Open(path.c_str());
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buf(MP4_GetMaxPrivateFrameSize(h));
  ASSERT_EQ(MP4_SeekByTime(h, 1000, MP4_SEEK_ABSOLUTE), 0);
  int next = -1;  // sub-frame index expected next
  for (int n = 0; n < 10 && MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size())) == 0; ++n) {
    S_FrameHeader fh;
    std::memcpy(&fh, buf.data(), sizeof fh);
    if (n == 0) {
      EXPECT_EQ(fh.u32TimeStamp, 1000u);
    }
    const uint8_t* a = buf.data() + 32 + fh.u32VStreamLen;
    for (uint32_t i = 0; i < fh.u16AFrames; ++i, a += fh.u16AFrameSize) {
      ASSERT_EQ(fh.u16AFrameSize, 164);
      if (next < 0) {
        next = a[4];
        EXPECT_NEAR(next * 20, 1000, 40) << "the audio after the seek starts near the key frame";
      }
      EXPECT_EQ(a[4], next++) << "no sub-frame missing or repeated";
    }
  }
  EXPECT_GE(next, 0);
  MP4_Close(h);
}

TEST(PlayRecorder, AacHeadersRawAndAdtsSamplesAndDescrambling) {
  RecorderFile f = encrypted_file(3, false);
  f.audio_type = 22;
  f.audio_rate = 16000;
  f.audio_channels = 1;
  Bytes raw(300, 0x21);
  raw[0] = 0x40;
  // An older recorder's whole ADTS frame as a sample.
  Bytes adts = {0xFF, 0xF1, 0x60, 0x40, 0, 0, 0xFC};
  adts.resize(50, 0x33);
  adts[4] = static_cast<uint8_t>(50 >> 3);
  adts[5] = static_cast<uint8_t>(((50 & 7) << 5) | 0x1F);
  Bytes big(1500, 0x44);  // above 1024 bytes: read all the same
  f.audio = {{raw, 0}, {adts, 0}, {big, 0}};
  f.video[2].encrypt = 0;
  for (auto& v : f.video) v.duration = 5760;  // 64 ms: one AAC frame per video frame
  auto frames = read_all(build(f));
  ASSERT_EQ(frames.size(), 3u);
  // Frame 1: rebuilt header (16 kHz, mono), first data byte descrambled.
  ASSERT_EQ(frames[0].audio.size(), 307u);
  EXPECT_EQ(frames[0].h.u16AFrames, 1);
  EXPECT_EQ(frames[0].h.u8ACoder, 22);
  EXPECT_EQ(Bytes(frames[0].audio.begin(), frames[0].audio.begin() + 7),
            (Bytes{0xFF, 0xF1, 0x60, 0x40, 0x26, 0x7F, 0xFC}));
  EXPECT_NE(frames[0].audio[7], 0x40);
  EXPECT_EQ(frames[0].audio[8], 0x21);
  // Frame 2: the ADTS sample passes as it is, the byte after its header descrambled.
  ASSERT_EQ(frames[1].audio.size(), 50u);
  EXPECT_EQ(Bytes(frames[1].audio.begin(), frames[1].audio.begin() + 7), Bytes(adts.begin(), adts.begin() + 7));
  EXPECT_NE(frames[1].audio[7], 0x33);
  EXPECT_EQ(frames[1].audio[8], 0x33);
  // Frame 3: private flag 0, no descrambling; the 1500-byte sample is there.
  ASSERT_EQ(frames[2].audio.size(), 1507u);
  EXPECT_EQ(frames[2].audio[7], 0x44);
}

TEST(PlayRecorder, LayoutVersionTwoTakesTheRecordedAudioType) {
  RecorderFile f = plain_h264(2);
  f.sample_index = false;
  f.audio_type = 1;  // an A-law track ...
  f.audio.push_back({Bytes(320, 0xD5), 320});
  f.layout_version = 2;
  f.audio_coder_record = 2;  // ... that the file says is µ-law
  auto frames = read_all(build(f));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].h.u8ACoder, 2);
  f.layout_version = 1;
  frames = read_all(build(f, "v1.mp4"));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].h.u8ACoder, 1);
}

TEST(PlayRecorder, ReaderQueriesAndRegisteredFileOperations) {
  RecorderFile f = plain_h264(25);
  f.sample_index = false;
  std::string p = build(f);
  void* h = MP4_Open(p.c_str());
  ASSERT_NE(h, nullptr);
  uint64_t size = 0;
  EXPECT_EQ(MP4_SetFunctionConfig(h, MP4_CMD_GET_FILE_SIZE, &size, 8), 0);
  EXPECT_EQ(size, vnx::test::read_file(p).size());
  S_MP4FileInfo info{};
  EXPECT_EQ(MP4_SetFunctionConfig(h, MP4_CMD_GET_FILE_INFO, &info, sizeof info), 0);
  EXPECT_EQ(info.ulDuration, 1000u);
  EXPECT_EQ(info.uiWidth, 320u);
  EXPECT_EQ(info.uiASampleRate, 0u);
  S_MP4FileInfo part{};
  EXPECT_EQ(MP4_SetFunctionConfig(h, MP4_CMD_GET_FILE_INFO, &part, 16), 0);
  EXPECT_EQ(part.ulDuration, 1000u);
  EXPECT_EQ(part.uiWidth, 0u);                                          // only 16 bytes copied
  EXPECT_EQ(MP4_SetFunctionConfig(h, MP4_CMD_USERDATA, &size, 4), -1);  // a recording command
  MP4_Close(h);
}

// File operations of the application, counted (no end-of-file function).
const S_FileOperate kOps = vnx::test::stdio_file_ops();
const int& g_opens = vnx::test::g_file_op_calls.open;

TEST(PlayRecorder, OpenExReadsThroughRegisteredFileOperations) {
  RecorderFile f = encrypted_file(4, true);
  std::string p = build(f);
  int option = MP4_OPEN_WITH_FILE_OPERATE;
  // Nothing registered yet: the file is opened directly.
  void* h = MP4_OpenEx(p.c_str(), &option, sizeof option);
  ASSERT_NE(h, nullptr);
  MP4_Close(h);
  EXPECT_EQ(g_opens, 0);
  S_FileOperate ops{};
  ops.pfnOpen = kOps.pfnOpen;
  ops.pfnRead = kOps.pfnRead;
  ops.pfnTell = kOps.pfnTell;
  ops.pfnSeek = kOps.pfnSeek;
  ops.pfnClose = kOps.pfnClose;
  ASSERT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &ops, sizeof ops), 0);
  h = MP4_OpenEx(p.c_str(), &option, 0);  // option length 0: option 0, opened directly
  ASSERT_NE(h, nullptr);
  MP4_Close(h);
  EXPECT_EQ(g_opens, 0);
  h = MP4_OpenEx(p.c_str(), &option, sizeof option);
  ASSERT_NE(h, nullptr);
  EXPECT_GE(g_opens, 2);  // the container's provider and the encryption probe
  Bytes buf(1u << 20);
  int frames = 0;
  while (MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size())) == 0) {
    S_FrameHeader fh;
    std::memcpy(&fh, buf.data(), 32);
    EXPECT_EQ(fh.reserved, 0xFFF2);  // the encryption state came through the table too
    ++frames;
  }
  EXPECT_EQ(frames, 4);
  EXPECT_EQ(MP4_Close(h), 0);
}

}  // namespace
