// Seeking in files that are not ours: an FFmpeg MP4 whose video keeps
// 1/12800 ticks, and a recorder-style file with an empty sample that the
// reader skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "recorder_fixture.h"
#include "test_paths.h"
#include "varnex/varnex.h"

namespace {

S_FrameHeader next_head(void* h) {
  std::vector<uint8_t> buf(MP4_GetMaxPrivateFrameSize(h));
  S_FrameHeader fh{};
  EXPECT_EQ(MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size())), 0);
  std::memcpy(&fh, buf.data(), sizeof fh);
  return fh;
}

// Time moves take milliseconds at the track's own scale: 12800 ticks per
// second is 12.8 ticks per millisecond, not 12.
TEST(SeekOtherFiles, TimeMovesAtATimeScaleThatIsNoMultipleOf1000) {
  const std::string mp4 = (vnx::test::temp_dir() / "ffmpeg.mp4").string();
  std::string out;
  ASSERT_EQ(vnx::test::run("ffmpeg -nostdin -v error -f h264 -r 25 -i '" +
                               vnx::test::fixture("h264_12s_gop50.h264").string() + "' -c copy '" + mp4 + "' 2>&1",
                           &out),
            0)
      << out;
  std::string scale;
  vnx::test::run("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 '" + mp4 + "'",
                 &scale);
  ASSERT_EQ(scale.substr(0, 7), "1/12800");
  void* h = MP4_Open(mp4.c_str());
  ASSERT_NE(h, nullptr);
  struct Move {
    uint64_t ms;
    int ops;
    uint32_t want_ms;
  } moves[] = {
      {2100, MP4_SEEK_FORWARD, 4000},  // 0 + 2.1 s: past the frame at 2 s, so the key frame at 4 s
      {10000, MP4_SEEK_ABSOLUTE, 10000},
      {8100, MP4_SEEK_BACKWARD, 0},  // 10 - 8.1 s = 1.9 s: back to 0, not to 2 s
      {6040, MP4_SEEK_ABSOLUTE, 8000},
  };
  for (const auto& m : moves) {
    ASSERT_EQ(MP4_SeekByTime(h, m.ms, m.ops), 0) << m.ms;
    S_FrameHeader fh = next_head(h);
    EXPECT_EQ(fh.u32TimeStamp, m.want_ms) << m.ms << " ops " << m.ops;
    EXPECT_EQ(fh.u8FrameType, 0);
    EXPECT_EQ(fh.u32FrameNO, m.want_ms / 40 + 1);  // as sequential reading numbers it
  }
  MP4_Close(h);
}

// Frame numbers after a seek are those sequential reading gives: empty
// samples before the target are not counted.
TEST(SeekOtherFiles, FrameNumberAfterASeekIsTheSequentialOne) {
  static const auto units =
      vnx::test::split_access_units(vnx::test::read_file(vnx::test::fixture("h264_baseline.h264")), false);
  vnx::test::RecorderFile f;
  f.sample_index = false;
  f.params = vnx::test::find_param_sets(units[0].annexb, false);
  for (size_t i = 0; i < 12; ++i) {
    vnx::test::VideoSample s;
    s.bytes = vnx::test::to_length_prefixed(units[i].annexb, false, true);
    s.sync = i == 0;
    f.video.push_back(s);
  }
  f.video.insert(f.video.begin() + 3, vnx::test::VideoSample{});  // empty: skipped, not a frame
  const auto p = vnx::test::temp_dir() / "skip.mp4";
  std::string err;
  ASSERT_TRUE(vnx::test::write_recorder_file(p, f, &err)) << err;
  void* h = MP4_Open(p.string().c_str());
  ASSERT_NE(h, nullptr);
  for (uint32_t n = 1; n <= 6; ++n) EXPECT_EQ(next_head(h).u32FrameNO, n);
  ASSERT_EQ(MP4_Seek(h, 0, MP4_SEEK_ABSOLUTE), 0);
  S_FrameHeader fh = next_head(h);
  EXPECT_EQ(fh.u32TimeStamp, 0u);
  EXPECT_EQ(fh.u32FrameNO, 1u);
  EXPECT_EQ(next_head(h).u32FrameNO, 2u);
  EXPECT_EQ(MP4_GetVideoSampleIdByTime(h, 200), 5u);  // sample 6, after the empty one
  EXPECT_EQ(next_head(h).u32FrameNO, 5u);
  MP4_Close(h);
}

// The same over thousands of samples with empty ones throughout: after every
// kind of move the next frame carries the number sequential reading gave the
// frame at its time.
TEST(SeekOtherFiles, FrameNumbersAfterSeeksAcrossThousandsOfSamples) {
  static const auto units =
      vnx::test::split_access_units(vnx::test::read_file(vnx::test::fixture("h264_baseline.h264")), false);
  vnx::test::RecorderFile f;
  f.sample_index = false;
  f.params = vnx::test::find_param_sets(units[0].annexb, false);
  const size_t count = 5000;
  for (size_t i = 0; i < count; ++i) {
    vnx::test::VideoSample s;
    s.sync = i % 250 == 0;
    // runs of empty samples of one to five, more of them in the second half
    if (s.sync || i % (i < count / 2 ? 13 : 4) > i % 5)
      s.bytes = vnx::test::to_length_prefixed(units[i % 12].annexb, false, true);
    f.video.push_back(s);
  }
  const auto p = vnx::test::temp_dir() / "many_empty.mp4";
  std::string err;
  ASSERT_TRUE(vnx::test::write_recorder_file(p, f, &err)) << err;
  void* h = MP4_Open(p.string().c_str());
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buf(MP4_GetMaxPrivateFrameSize(h));
  std::map<uint32_t, uint32_t> number_at;  // time stamp -> frame number, reading from the start
  S_FrameHeader fh{};
  while (MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size())) == 0) {
    std::memcpy(&fh, buf.data(), sizeof fh);
    number_at[fh.u32TimeStamp] = fh.u32FrameNO;
  }
  ASSERT_GT(number_at.size(), count / 2);
  ASSERT_LT(number_at.size(), count - 500);
  auto expect_sequential = [&](const char* what, uint64_t amount) {
    SCOPED_TRACE(std::string(what) + " " + std::to_string(amount));
    fh = next_head(h);
    ASSERT_TRUE(number_at.count(fh.u32TimeStamp)) << fh.u32TimeStamp;
    EXPECT_EQ(fh.u32FrameNO, number_at[fh.u32TimeStamp]);
  };
  for (uint64_t ms : {0, 40, 10000, 41000, 99960, 150000, 199000}) {
    const uint32_t said = MP4_GetVideoSampleIdByTime(h, ms);
    expect_sequential("at", ms);
    EXPECT_EQ(said, fh.u32FrameNO);
  }
  for (uint64_t frames : {0, 1000, 2250, 4750}) {
    ASSERT_EQ(MP4_Seek(h, frames, MP4_SEEK_ABSOLUTE), 0) << frames;
    expect_sequential("absolute", frames);
  }
  for (uint64_t ms : {1000, 35000, 50000}) {
    ASSERT_EQ(MP4_SeekByTime(h, ms, MP4_SEEK_BACKWARD), 0) << ms;
    expect_sequential("back", ms);
  }
  for (uint64_t frames : {300, 1100, 700}) {
    ASSERT_EQ(MP4_Seek(h, frames, MP4_SEEK_FORWARD), 0) << frames;
    expect_sequential("forward", frames);
  }
  MP4_Close(h);
}

// An audio track without samples has nothing to follow: the seek works.
TEST(SeekOtherFiles, EmptyAudioTrackDoesNotHoldTheSeekBack) {
  static const auto units =
      vnx::test::split_access_units(vnx::test::read_file(vnx::test::fixture("h264_baseline.h264")), false);
  vnx::test::RecorderFile f;
  f.sample_index = false;
  f.audio_type = 1;  // an A-law track, no samples
  f.params = vnx::test::find_param_sets(units[0].annexb, false);
  for (size_t i = 0; i < 4; ++i) {
    vnx::test::VideoSample s;
    s.bytes = vnx::test::to_length_prefixed(units[i].annexb, false, true);
    s.sync = i == 0;
    f.video.push_back(s);
  }
  const auto p = vnx::test::temp_dir() / "noaudio.mp4";
  std::string err;
  ASSERT_TRUE(vnx::test::write_recorder_file(p, f, &err)) << err;
  void* h = MP4_Open(p.string().c_str());
  ASSERT_NE(h, nullptr);
  next_head(h);
  next_head(h);
  EXPECT_EQ(MP4_Seek(h, 0, MP4_SEEK_ABSOLUTE), 0);
  const S_FrameHeader fh = next_head(h);
  EXPECT_EQ(fh.u32TimeStamp, 0u);
  EXPECT_EQ(fh.u32FrameNO, 1u);
  MP4_Close(h);
}

// Files with edit lists and B-frames: every move lands where the frames' own stamps (FFmpeg's
// presentation times, held to ffprobe by the corpus test) say. A picture is shown from its stamp
// to the next later one; absolute and forward moves land on the first key frame still shown at
// the target, backward ones on the last key frame shown by it; a failed move changes nothing.
TEST(SeekOtherFiles, MovesFollowTheMovieTimeline) {
  for (const char* name : {"ff_empty_edit.mp4", "ff_trim_copy.mp4", "ff_editlist_bframes.mp4", "gst_mp4mux.mp4"}) {
    SCOPED_TRACE(name);
    void* h = MP4_Open(vnx::test::fixture(std::string("foreign/") + name).string().c_str());
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> buf(MP4_GetMaxPrivateFrameSize(h));
    std::vector<S_FrameHeader> all;
    S_FrameHeader fh{};
    while (MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size())) == 0) {
      std::memcpy(&fh, buf.data(), sizeof fh);
      if (fh.u32VStreamLen != 0) all.push_back(fh);
    }
    ASSERT_GT(all.size(), 20u);
    std::vector<uint32_t> sorted;
    for (const auto& f : all) sorted.push_back(f.u32TimeStamp);
    std::sort(sorted.begin(), sorted.end());
    auto stamp = [&](size_t i) { return all[i].u32TimeStamp; };
    auto span_end = [&](size_t i) {
      const auto next = std::upper_bound(sorted.begin(), sorted.end(), stamp(i));
      return next == sorted.end() ? stamp(i) + 40 : *next;
    };
    const size_t none = all.size();
    auto first_key_after = [&](uint64_t t) {
      for (size_t i = 0; i < all.size(); ++i)
        if (all[i].u8FrameType == 0 && span_end(i) > t) return i;
      return none;
    };
    auto last_key_by = [&](uint64_t t, size_t most) {
      size_t at = none;
      for (size_t i = 0; i <= most; ++i)
        if (all[i].u8FrameType == 0 && stamp(i) <= t) at = i;
      return at;
    };
    // Lands on frame want; none: the move fails and the next read is the one due before it.
    size_t pos = all.size();  // the frame the next read gives
    auto expect_at = [&](int result, size_t want, const std::string& what) {
      SCOPED_TRACE(what);
      EXPECT_EQ(result, want == none ? -1 : 0);
      fh = next_head(h);
      if (want != none) pos = want;
      EXPECT_EQ(fh.u32FrameNO, all[pos].u32FrameNO);
      EXPECT_EQ(fh.u32TimeStamp, stamp(pos));
      ++pos;
    };
    // Past the end every move fails (as documented) until a position is set again.
    auto restart = [&] {
      MP4_GetVideoSampleIdByTime(h, 0);
      pos = 0;
    };
    const uint32_t mid = stamp(all.size() / 2);
    for (const uint64_t t : {uint64_t{0}, uint64_t{mid}, uint64_t{mid} + 17, uint64_t{stamp(all.size() - 1)}}) {
      if (pos >= all.size()) restart();
      expect_at(MP4_SeekByTime(h, t, MP4_SEEK_ABSOLUTE), first_key_after(t), "absolute " + std::to_string(t));
      if (pos >= all.size()) restart();
      const uint32_t now = stamp(pos);
      if (now >= 300) {
        expect_at(MP4_SeekByTime(h, 300, MP4_SEEK_BACKWARD), last_key_by(now - 300, pos),
                  "back 300 from " + std::to_string(now));
      }
      if (pos >= all.size()) restart();
      const uint32_t from = stamp(pos);
      expect_at(MP4_SeekByTime(h, 600, MP4_SEEK_FORWARD), first_key_after(from + 600),
                "forward 600 from " + std::to_string(from));
    }
    restart();
    expect_at(MP4_Seek(h, 25, MP4_SEEK_ABSOLUTE), first_key_after(1000), "25 frames");
    expect_at(MP4_SeekByTime(h, sorted.back() + 1000, MP4_SEEK_ABSOLUTE), none, "past the end");
    const uint64_t t = mid + 5;
    size_t shown = none;
    for (size_t i = 0; i < all.size() && shown == none; ++i)
      if (stamp(i) <= t && span_end(i) > t) shown = i;
    ASSERT_NE(shown, none);
    EXPECT_EQ(MP4_GetVideoSampleIdByTime(h, t), all[shown].u32FrameNO);
    EXPECT_EQ(next_head(h).u32TimeStamp, stamp(shown));
    MP4_Close(h);
  }
}

}  // namespace
