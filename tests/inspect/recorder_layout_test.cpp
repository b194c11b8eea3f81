// The private layout readers and the property probes on recorder-style files
// (container-written MP4 files with the recorders' structures laid in).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "inspect/private_layout.h"
#include "inspect/probe.h"
#include "recorder_fixture.h"
#include "test_paths.h"

namespace {

using vnx::test::Bytes;
using vnx::test::RecorderFile;

// Builds the smallest recording the tests share: six samples from the H.264 fixture, each turned
// from Annex B into length-prefixed form. The parameter sets come from the first access unit
// alone, so the clip must open with them, and it must hold at least six units because the loop
// indexes without asking.
RecorderFile small_file() {
  RecorderFile f;
  auto units = vnx::test::split_access_units(vnx::test::read_file(vnx::test::fixture("h264_baseline.h264")), false);
  f.params = vnx::test::find_param_sets(units[0].annexb, false);
  for (size_t i = 0; i < 6; ++i) {
    vnx::test::VideoSample s;
    s.bytes = vnx::test::to_length_prefixed(units[i].annexb, false, true);
    s.sync = units[i].key;
    f.video.push_back(s);
  }
  return f;
}

// Writes the file and hands back its path. A failed write is reported with EXPECT, so the calling
// test carries on and its own reads fail too.
std::string build(const RecorderFile& f, const char* name) {
  auto p = vnx::test::temp_dir() / name;
  std::string err;
  EXPECT_TRUE(vnx::test::write_recorder_file(p, f, &err)) << err;
  return p.string();
}

// Receives what a sample index reader gives: fixed head and tail, and a units buffer that the
// reader allocates when it starts from null and 0. The destructor releases it with free, so an
// Index must not be copied.
struct Index {
  uint8_t head[140];
  uint8_t tail[8];
  uint8_t* units = nullptr;
  uint32_t cap = 0;
  ~Index() { std::free(units); }
};

TEST(RecorderLayout, SampleIndexThroughTheContainer) {
  RecorderFile f = small_file();
  f.index_units = 3;
  std::string p = build(f, "idx.mp4");
  Index ix;
  ASSERT_EQ(MP4_ReadSampleIndex(p.c_str(), ix.head, ix.tail, &ix.units, &ix.cap), 0);
  // Three units of 100 bytes each make 300.
  EXPECT_EQ(ix.cap, 300u);
  Bytes frame = vnx::test::sample_index_frame(f);
  EXPECT_EQ(Bytes(ix.head, ix.head + 140), Bytes(frame.begin(), frame.begin() + 140));
  // The units follow the 140-byte head directly, so they span bytes 140 to 440 of the frame.
  EXPECT_EQ(Bytes(ix.units, ix.units + 300), Bytes(frame.begin() + 140, frame.begin() + 440));
  uint32_t id;
  // Skips one unit of 100 bytes and reads four bytes at offset 84 of the second. memcpy avoids an
  // unaligned read.
  std::memcpy(&id, ix.units + 100 + 84, 4);
  EXPECT_EQ(id, 20u);

  // The same through an open handle.
  MP4FileHandle h = MP4Read(p.c_str());
  ASSERT_NE(h, nullptr);
  Index ix2;
  EXPECT_EQ(MP4_ReadSampleIndex_V2(h, ix2.head, ix2.tail, &ix2.units, &ix2.cap), 0);
  EXPECT_EQ(ix2.cap, 300u);
  MP4Close(h, 0);
}

TEST(RecorderLayout, Hi3535TailOnlyForTheHandleReader) {
  RecorderFile f = small_file();
  f.hi3535 = true;
  std::string p = build(f, "hi.mp4");
  Index ix;
  // The reader by path refuses this tail and must leave units null, which lets the same Index
  // serve the handle reader below.
  EXPECT_EQ(MP4_ReadSampleIndex(p.c_str(), ix.head, ix.tail, &ix.units, &ix.cap), -1);
  EXPECT_EQ(ix.units, nullptr);
  MP4FileHandle h = MP4Read(p.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MP4_ReadSampleIndex_V2(h, ix.head, ix.tail, &ix.units, &ix.cap), 0);
  uint32_t flag;
  // The flag fills the first four of the eight tail bytes.
  std::memcpy(&flag, ix.tail, 4);
  EXPECT_EQ(flag, kSampleIndexFlag);
  MP4Close(h, 0);
}

TEST(RecorderLayout, VersionOneFileWithSeveralMdatBoxes) {
  RecorderFile f = small_file();
  f.version_after = 1;
  std::string p = build(f, "v1.mp4");
  uint32_t before = 0, after = 0;
  ASSERT_EQ(MP4_GetMP4FreeVerSion(p.c_str(), 1, &before), 0);
  // The third argument picks the place: 1 reads the version before, 2 the one after, which
  // version_after sets.
  ASSERT_EQ(MP4_GetMP4FreeVerSion(p.c_str(), 2, &after), 0);
  EXPECT_EQ(before, 1u);
  EXPECT_EQ(after, 1u);
  Index ix;
  ASSERT_EQ(MP4_ReadSampleIndex_V3(p.c_str(), ix.head, ix.tail, &ix.units, &ix.cap), 0);
  // index_units keeps its default here; at 100 bytes a unit, 200 bytes are two units.
  EXPECT_EQ(ix.cap, 200u);
  // Still a playable MP4: the container sees every sample.
  MP4FileHandle h = MP4Read(p.c_str());
  ASSERT_NE(h, nullptr);
  uint32_t track = 0;
  EXPECT_EQ(MP4_GetTrackId_V2(h, &track, "vide"), 0);
  // The container counts two samples more than f.video holds: 6 + 2 = 8.
  EXPECT_EQ(MP4GetTrackNumberOfSamples(h, track), f.video.size() + 2);
  uint32_t none = 0;
  EXPECT_EQ(MP4_GetTrackId_V2(h, &none, "soun"), -1);
  // A track kind that is not found returns -1 and leaves the caller's id as it was.
  EXPECT_EQ(none, 0u);
  MP4Close(h, 0);
  uint32_t id = 0;
  EXPECT_EQ(MP4_GetTrackId(p.c_str(), &id, "vide"), 0);
  EXPECT_EQ(id, track);
}

TEST(RecorderLayout, EncryptionStateAndAudioType) {
  const struct {
    const char* what;
    bool first_free;
    // The first row's inputs come back as recorded: enct 5 as the state, adet 2 as the type
    // although the track says 1. In the version 0 row the recorded 5 and 1 are passed over: the
    // state is 0 and the type is the track's 2.
    uint32_t version, enct, adet, audio;
    uint32_t want_state, want_type;
  } cases[] = {
      {"recorded values", true, 1, 5, 2, 1, 5, 2},
      {"adet 0: the track's description", true, 1, 0, 0, 22, 0, 22},
      {"version 0: no keys", true, 0, 5, 1, 2, 0, 2},
      {"no first free fields", false, 1, 0, 0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    RecorderFile f = small_file();
    f.first_free = c.first_free;
    f.version_before = c.version;
    f.enct = c.enct;
    f.adet = c.adet;
    f.audio_type = c.audio;
    f.audio_rate = c.audio == 22 ? 16000 : 8000;
    f.audio.push_back({Bytes(c.audio == 22 ? 100 : 320, 0x55), 0});
    std::string p = build(f, "probe.mp4");
    // 99 is no expected state, so a call that returns 0 without writing the result is caught.
    uint32_t state = 99;
    EXPECT_EQ(Inner_GetEncryptStat(p.c_str(), &state, 0), 0) << c.what;
    EXPECT_EQ(state, c.want_state) << c.what;
    MP4FileHandle h = MP4Read(p.c_str());
    ASSERT_NE(h, nullptr);
    uint32_t type = 0;
    EXPECT_EQ(Inner_GetAudioType(h, &type, 0), 0) << c.what;
    EXPECT_EQ(type, c.want_type) << c.what;
    MP4Close(h, 0);
  }
}

TEST(RecorderLayout, FfmpegFilesHaveNoPrivateFields) {
  std::string p = vnx::test::fixture("mov_h264_ulaw.mov").string();
  uint32_t state = 99;
  EXPECT_EQ(Inner_GetEncryptStat(p.c_str(), &state, 0), 0);
  // Lacking private fields is not an error: the call succeeds and replaces the 99 with 0. The
  // audio type then comes from the track itself, here 2.
  EXPECT_EQ(state, 0u);
  MP4FileHandle h = MP4Read(p.c_str());
  ASSERT_NE(h, nullptr);
  uint32_t type = 0;
  EXPECT_EQ(Inner_GetAudioType(h, &type, 0), 0);
  EXPECT_EQ(type, 2u);
  MP4Close(h, 0);
}

}  // namespace
