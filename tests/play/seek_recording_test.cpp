// Seeking in a recording of ours: FFmpeg's 12 s H.264 clip (a frame every
// 40 ms, a key frame every 2 s) with 8 kHz A-law audio, packed and recorded
// by the varnex tool. Every move must land on the key frame its rule names,
// the next frame must carry the parameter sets and the frame number of that
// key frame's time, and its audio must start at that time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "log_capture.h"
#include "test_paths.h"
#include "varnex/varnex.h"

VNX_TEST_CAPTURE_LOG(300);

namespace {

using vnx::test::LogCapture;

constexpr uint32_t kFrames = 300;
constexpr uint32_t kAlawBytesPerMs = 8;

std::string g_mp4;
std::string g_short_mp4;  // the same with the first 2040 ms of the audio only
std::vector<uint8_t> g_alaw;
// The audio each frame carries when the file is read from the start, by
// frame index (time / 40 ms).
std::vector<std::vector<uint8_t>> g_plain_audio;
std::vector<std::vector<uint8_t>> g_short_plain_audio;

bool write_all(const std::string& path, const uint8_t* p, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(p, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> read_all(const std::string& path) {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return b;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
  std::fclose(f);
  return b;
}

struct Frame {
  S_FrameHeader head{};
  std::vector<uint8_t> video;
  std::vector<uint8_t> audio;  // payloads without their 4-byte sub-frame headers
};

bool read_frame(void* h, std::vector<uint8_t>& buf, Frame* f) {
  if (MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size())) != 0) return false;
  std::memcpy(&f->head, buf.data(), sizeof f->head);
  const uint8_t* v = buf.data() + 32;
  f->video.assign(v, v + f->head.u32VStreamLen);
  f->audio.clear();
  const uint8_t* a = v + f->head.u32VStreamLen;
  for (uint32_t i = 0; i < f->head.u16AFrames; ++i, a += f->head.u16AFrameSize) {
    if (f->head.u16AFrameSize > 4) f->audio.insert(f->audio.end(), a + 4, a + f->head.u16AFrameSize);
  }
  return true;
}

class SeekRecording : public ::testing::Test {
 protected:
  static std::string record(const std::filesystem::path& dir, const std::string& alaw, const std::string& name) {
    const std::string tool = (vnx::test::bin_dir() / "varnex").string();
    const std::string sdv = (dir / (name + ".sdv")).string();
    const std::string mp4 = (dir / (name + ".mp4")).string();
    std::string out;
    int rc = vnx::test::run(tool + " pack --quiet '" + vnx::test::fixture("h264_12s_gop50.h264").string() +
                                "' --audio '" + alaw + "' '" + sdv + "' 2>&1 && " + tool + " record --quiet '" + sdv +
                                "' '" + mp4 + "' 2>&1",
                            &out);
    EXPECT_EQ(rc, 0) << out;
    return mp4;
  }

  static std::vector<std::vector<uint8_t>> plain_audio(const std::string& mp4) {
    std::vector<std::vector<uint8_t>> frames;
    void* h = MP4_Open(mp4.c_str());
    if (h == nullptr) return frames;
    std::vector<uint8_t> buf(MP4_GetMaxPrivateFrameSize(h));
    Frame f;
    while (read_frame(h, buf, &f)) frames.push_back(f.audio);
    MP4_Close(h);
    return frames;
  }

  static void SetUpTestSuite() {
    const std::string alaw = vnx::test::fixture("audio_8k_12s.alaw").string();
    g_alaw = read_all(alaw);
    ASSERT_EQ(g_alaw.size(), 96000u);
    const auto dir = vnx::test::temp_dir();  // once: each call empties it
    g_mp4 = record(dir, alaw, "clip");
    const std::string short_alaw = (dir / "short.alaw").string();
    ASSERT_TRUE(write_all(short_alaw, g_alaw.data(), 2040 * kAlawBytesPerMs));
    g_short_mp4 = record(dir, short_alaw, "short");
    g_plain_audio = plain_audio(g_mp4);
    g_short_plain_audio = plain_audio(g_short_mp4);
  }

  void SetUp() override {
    h_ = MP4_Open(g_mp4.c_str());
    ASSERT_NE(h_, nullptr);
    buf_.resize(MP4_GetMaxPrivateFrameSize(h_));
    ASSERT_GT(buf_.size(), 0u);
  }
  void TearDown() override {
    if (h_ != nullptr) MP4_Close(h_);
  }

  bool read(Frame* f) { return read_frame(h_, buf_, f); }

  // The audio of the frame at ms after a re-sync: the source's from ms on,
  // the end of what the frame carries when read from the start.
  static void expect_audio_from(const Frame& f, uint32_t ms, const std::vector<uint8_t>& plain) {
    ASSERT_LE(f.audio.size(), plain.size()) << "at " << ms;
    EXPECT_TRUE(std::equal(f.audio.begin(), f.audio.end(), plain.end() - static_cast<long>(f.audio.size())))
        << "at " << ms;
    if (!f.audio.empty() && ms * kAlawBytesPerMs < g_alaw.size()) {
      EXPECT_EQ(f.audio[0], g_alaw[ms * kAlawBytesPerMs]) << "audio at " << ms;
    }
  }

  // The next frame is the key frame at ms with its SPS and PPS in front and
  // the given number (the one sequential reading gives it); its audio starts with the source's at ms (the end of
  // what the frame carries when the file is read from the start), and the
  // audio of the frames behind it is what they carry from the start.
  void expect_key_frame_at(uint32_t ms, uint32_t frame_no) {
    Frame f;
    ASSERT_TRUE(read(&f));
    EXPECT_EQ(f.head.u8FrameType, 0) << "at " << ms;
    EXPECT_EQ(f.head.u32TimeStamp, ms);
    EXPECT_EQ(f.head.u32FrameNO, frame_no);
    ASSERT_GE(f.video.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(f.video.begin(), f.video.begin() + 5),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));  // SPS first
    const auto& plain = *plain_;
    ASSERT_EQ(plain.size(), kFrames);
    expect_audio_from(f, ms, plain[ms / 40]);
    for (uint32_t i = ms / 40 + 1; i < ms / 40 + 11 && i < kFrames; ++i) {
      if (!read(&f)) break;
      EXPECT_EQ(f.audio, plain[i]) << "audio of the frame at " << i * 40 << " ms after a seek to " << ms;
    }
  }

  // The next frame, without looking at its audio.
  Frame next() {
    Frame f;
    EXPECT_TRUE(read(&f));
    return f;
  }

  void* h_ = nullptr;
  std::vector<uint8_t> buf_;
  const std::vector<std::vector<uint8_t>>* plain_ = &g_plain_audio;
};

TEST_F(SeekRecording, PlainReadingNumbersFramesFromOneAndCarriesTheWholeAudio) {
  Frame f;
  std::vector<uint8_t> audio;
  uint32_t n = 0;
  while (read(&f)) {
    ++n;
    EXPECT_EQ(f.head.u32FrameNO, n);
    EXPECT_EQ(f.head.u32TimeStamp, (n - 1) * 40);
    audio.insert(audio.end(), f.audio.begin(), f.audio.end());
  }
  EXPECT_EQ(n, kFrames);
  ASSERT_LE(audio.size(), g_alaw.size());
  EXPECT_GT(audio.size(), g_alaw.size() - 8 * 80);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), g_alaw.begin()));
}

TEST_F(SeekRecording, AbsoluteMovesLandOnTheKeyFrameAtOrAfterTheTarget) {
  ASSERT_EQ(MP4_SeekByTime(h_, 10000, MP4_SEEK_ABSOLUTE), 0);
  expect_key_frame_at(10000, 251);
  ASSERT_EQ(MP4_SeekByTime(h_, 0, MP4_SEEK_ABSOLUTE), 0);
  expect_key_frame_at(0, 1);
  ASSERT_EQ(MP4_Seek(h_, 160, MP4_SEEK_ABSOLUTE), 0);  // 6.4 s
  expect_key_frame_at(8000, 201);
  ASSERT_EQ(MP4_Seek(h_, 0, MP4_SEEK_ABSOLUTE), 0);
  expect_key_frame_at(0, 1);
  ASSERT_EQ(MP4_SeekByTime(h_, 3999, MP4_SEEK_ABSOLUTE), 0);
  expect_key_frame_at(4000, 101);
}

TEST_F(SeekRecording, ForwardMovesCountFromTheCurrentSample) {
  ASSERT_EQ(MP4_Seek(h_, 50, MP4_SEEK_FORWARD), 0);  // 0 + 2 s
  expect_key_frame_at(2000, 51);
  // The position is now 11 frames on (2440 ms): 2440 + 1000 ms lies after the
  // key frame at 2 s, so the move goes to the one at 4 s.
  ASSERT_EQ(MP4_SeekByTime(h_, 1000, MP4_SEEK_FORWARD), 0);
  expect_key_frame_at(4000, 101);
  ASSERT_EQ(MP4_Seek(h_, 1, MP4_SEEK_FORWARD), 0);
  expect_key_frame_at(6000, 151);
}

TEST_F(SeekRecording, BackwardMovesLandOnTheKeyFrameAtOrBeforeTheTarget) {
  ASSERT_EQ(MP4_SeekByTime(h_, 10000, MP4_SEEK_ABSOLUTE), 0);
  for (int i = 0; i < 2; ++i) next();                 // now at 10080 ms
  ASSERT_EQ(MP4_Seek(h_, 30, MP4_SEEK_BACKWARD), 0);  // 8880 ms
  expect_key_frame_at(8000, 201);
  // 11 frames read: at 8440 ms; back 440 ms is exactly the key frame.
  ASSERT_EQ(MP4_SeekByTime(h_, 440, MP4_SEEK_BACKWARD), 0);
  expect_key_frame_at(8000, 201);
  ASSERT_EQ(MP4_SeekByTime(h_, 4441, MP4_SEEK_BACKWARD), 0);  // 3999 ms
  expect_key_frame_at(2000, 51);
}

TEST_F(SeekRecording, FailedMovesLeaveThePositionUnchanged) {
  ASSERT_EQ(MP4_SeekByTime(h_, 4000, MP4_SEEK_ABSOLUTE), 0);
  next();  // the key frame at 4000; the position is the frame at 4040
  struct Case {
    bool by_time;
    uint64_t amount;
    int ops;
    const char* error;
  };
  const Case cases[] = {
      {false, 1000, MP4_SEEK_BACKWARD, " _frameOffset=1000 invalid!"},   // before the start
      {true, 5000, MP4_SEEK_BACKWARD, " _ullTimeOffset=5000 invalid!"},  // likewise
      {false, 200, MP4_SEEK_FORWARD, " startSampleId=0 invalid!"},       // beyond the last key frame
      {true, 7000, MP4_SEEK_FORWARD, " startSampleId=0 invalid!"},       // beyond the track
      {false, 400, MP4_SEEK_ABSOLUTE, " startSampleId(0) > numberOfSamples(300) invalid!"},
      {true, 11000, MP4_SEEK_ABSOLUTE, " startSampleId(0) > numberOfSamples(300) invalid!"},
      {false, ~0ull, MP4_SEEK_FORWARD, " startSampleId=0 invalid!"},  // no wrap-around
      {false, ~0ull / 3600, MP4_SEEK_BACKWARD, " _frameOffset=5124095576030431 invalid!"},
      {false, 1, 3, " invalid ops!"},
  };
  for (const auto& c : cases) {
    LogCapture::instance().clear();
    int rc = c.by_time ? MP4_SeekByTime(h_, c.amount, c.ops) : MP4_Seek(h_, c.amount, c.ops);
    EXPECT_EQ(rc, -1) << c.error;
    auto errors = LogCapture::instance().errors();
    EXPECT_NE(std::find(errors.begin(), errors.end(), c.error), errors.end()) << c.error;
    ASSERT_FALSE(errors.empty()) << c.error;
    EXPECT_EQ(errors.back(), " seek failed!") << c.error;
  }
  // Still at 4040 ms, and the audio is re-synchronised there.
  Frame f = next();
  EXPECT_EQ(f.head.u32TimeStamp, 4040u);
  EXPECT_EQ(f.head.u32FrameNO, 102u);
  ASSERT_FALSE(f.audio.empty());
  expect_audio_from(f, 4040, g_plain_audio[101]);
}

TEST_F(SeekRecording, AfterTheEndOnlyATimeLookupGivesAPositionBack) {
  Frame f;
  while (read(&f)) {
  }
  EXPECT_EQ(MP4_Seek(h_, 0, MP4_SEEK_ABSOLUTE), -1);
  EXPECT_EQ(MP4_SeekByTime(h_, 0, MP4_SEEK_ABSOLUTE), -1);
  EXPECT_EQ(MP4_GetVideoSampleIdByTime(h_, 0), 1u);  // the frame at 0 ms is frame 1, as when read from the start
  ASSERT_EQ(MP4_Seek(h_, 0, MP4_SEEK_ABSOLUTE), 0);
  expect_key_frame_at(0, 1);
}

TEST_F(SeekRecording, TimeLookupMayLandOnAnyFrameAndLeavesTheAudio) {
  EXPECT_EQ(MP4_GetVideoSampleIdByTime(h_, 5000), 126u);
  Frame f = next();
  EXPECT_EQ(f.head.u32TimeStamp, 5000u);
  EXPECT_EQ(f.head.u32FrameNO, 126u);
  EXPECT_NE(f.head.u8FrameType, 0);
  // The audio was not moved: this frame's audio is the source's from 0 ms.
  ASSERT_FALSE(f.audio.empty());
  EXPECT_TRUE(std::equal(f.audio.begin(), f.audio.end(), g_alaw.begin()));
  EXPECT_EQ(MP4_GetVideoSampleIdByTime(h_, 5019), 126u);  // inside the frame at 5000
  EXPECT_EQ(MP4_GetVideoSampleIdByTime(h_, 60000), 0u);   // beyond the track
  EXPECT_NE(MP4_Read(h_, buf_.data(), static_cast<uint32_t>(buf_.size())), 0);
}

// Audio of 2040 ms: its last sub-frame starts at 2020 ms and goes with the
// frame at 2040 ms, behind the key frame at 2000 ms; the later key frames lie
// past the audio.
TEST_F(SeekRecording, AudioFollowsToItsLastSampleAndPastItsEnd) {
  MP4_Close(h_);
  h_ = MP4_Open(g_short_mp4.c_str());
  ASSERT_NE(h_, nullptr);
  plain_ = &g_short_plain_audio;
  ASSERT_FALSE(g_short_plain_audio[51].empty());  // the frame at 2040 ms has audio
  ASSERT_TRUE(g_short_plain_audio[52].empty());   // and is the last one with any
  ASSERT_EQ(MP4_SeekByTime(h_, 2000, MP4_SEEK_ABSOLUTE), 0);
  expect_key_frame_at(2000, 51);
  ASSERT_EQ(MP4_SeekByTime(h_, 4000, MP4_SEEK_ABSOLUTE), 0);
  expect_key_frame_at(4000, 101);
  ASSERT_EQ(MP4_Seek(h_, 0, MP4_SEEK_ABSOLUTE), 0);
  expect_key_frame_at(0, 1);
}

TEST_F(SeekRecording, SampleTimesAreTheFirstAndLastStarts) {
  uint64_t ms = 1;
  ASSERT_EQ(MP4_GetStartSampleTime(h_, &ms), 0);
  EXPECT_EQ(ms, 0u);
  ASSERT_EQ(MP4_GetEndSampleTime(h_, &ms), 0);
  EXPECT_EQ(ms, 11960u);  // the start of the last frame, not its end
  EXPECT_EQ(MP4_GetStartSampleTime(h_, nullptr), -1);
  EXPECT_EQ(MP4_GetEndSampleTime(nullptr, &ms), -1);
}

TEST_F(SeekRecording, EntriesRefuseOtherHandlesAndCheckTheirArguments) {
  int not_a_reader[16] = {};
  void* closed = MP4_Open(g_mp4.c_str());
  ASSERT_NE(closed, nullptr);
  MP4_Close(closed);
  void* bad[] = {nullptr, not_a_reader, closed};
  uint64_t t = 0;
  uint32_t id = 7;
  for (void* b : bad) {
    EXPECT_EQ(MP4_Seek(b, 0, MP4_SEEK_ABSOLUTE), -1);
    EXPECT_EQ(MP4_SeekByTime(b, 0, MP4_SEEK_ABSOLUTE), -1);
    EXPECT_EQ(MP4_GetVideoSampleIdByTime(b, 1000), 0u);
    EXPECT_EQ(MP4_GetStartSampleTime(b, &t), -1);
    EXPECT_EQ(MP4_GetSdvVirtualFrameData(b, &t, &t), -1);
    EXPECT_EQ(MP4_GetSdvFrameIdByPos(b, &id, 0), -1);
  }
  EXPECT_EQ(MP4_GetSdvVirtualFrameData(h_, &t, &t), 0);
  EXPECT_EQ(MP4_GetSdvVirtualFrameData(h_, nullptr, &t), -1);
  EXPECT_EQ(MP4_GetSdvFrameIdByPos(h_, &id, -1), -1);
  EXPECT_EQ(MP4_GetSdvFrameIdByPos(h_, &id, 5), 0);
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(MP4_GetSdvFrameIdByPos(h_, nullptr, 0), -1);
}

}  // namespace
