// The reader over hand-made movies: lookups over runs, records and items of
// our own boxes, the MP4Info text, and refusal of inconsistent tables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mp4v2/mp4v2.h"
#include "read_support.h"
#include "test_paths.h"

namespace vnx::test {
namespace {

// A run of the time tables: count samples that share one value. For stsc the same two fields are
// the first chunk and the samples per chunk, so there count is a chunk number and not a length.
struct Run {
  uint32_t count, value;
};

// One track of a hand-made movie. Sample s (0-based) is filled with the byte
// id * 16 + s.
struct TrackSpec {
  uint32_t id = 1;
  std::string handler = "vide";
  std::vector<uint8_t> entry;  // the sample entry box
  uint32_t timescale = 1000;
  uint64_t duration = 0;  // 0: sum of stts
  std::vector<uint32_t> sizes;
  std::vector<Run> stts, ctts;
  std::vector<Run> stsc;  // {first chunk, samples per chunk}
  // Not set leaves the stss box out, while an empty vector writes the box with no entries. The two
  // mean opposite things to a reader: all samples are sync, or none is.
  std::optional<std::vector<uint32_t>> stss;
  // The one size written is sizes[0], so the other entries of sizes must equal it; build still
  // lays the media bytes out from sizes.
  bool uniform = false;  // stsz with one size
  // Hooks to break a table after it is built.
  std::function<void(Bytes&)> patch_stts, patch_stsc, patch_stsz;
  uint32_t extra_chunks = 0;                       // chunk offsets beyond the samples
  std::vector<std::vector<uint8_t>> more_entries;  // sample entries after the first
  std::vector<uint32_t> stsc_desc;                 // description of each stsc entry (default 1)
  std::vector<uint8_t> edts;                       // an edts box for the trak
  uint8_t stz2_field = 0;                          // sizes in stz2 with this field size instead of stsz
};

// Puts the four zero bytes of version and flags in front of the body, so b must start with the
// field after them.
std::vector<uint8_t> full(const char* type, const Bytes& b) {
  Bytes v;
  v.u32(0).raw(b.v);
  return box(type, v.v);
}

// The fixed fields take 78 bytes after the box header, and child boxes start right behind them. A
// field added or dropped here would move the configuration box away from where a reader looks for
// it.
std::vector<uint8_t> visual_entry(const char* type, uint16_t w, uint16_t h, std::vector<uint8_t> child) {
  Bytes b;
  b.zeros(6)
      .u16(1)
      .zeros(16)
      .u16(w)
      .u16(h)
      .u32(0x00480000)
      .u32(0x00480000)
      .u32(0)
      .u16(1)
      .zeros(32)
      .u16(24)
      .u16(0xFFFF)
      .raw(child);
  return box(type, b.v);
}

// One SPS of 4 bytes and one PPS of 2. The low two bits of 0xFF are the NAL length size minus one,
// so 4-byte lengths, and the low five bits of 0xE1 are the count of SPS. The tests of sample
// descriptions expect just these units and this length size.
std::vector<uint8_t> avcc(uint8_t profile, uint8_t level) {
  Bytes b;
  b.u8(1).u8(profile).u8(0).u8(level).u8(0xFF).u8(0xE1).u16(4).u8(0x67).u8(profile).u8(0).u8(level);
  b.u8(1).u16(2).u8(0x68).u8(0xCE);
  return box("avcC", b.v);
}

// The rate is 16.16 fixed point, so 8000 is stored as 0x1F400000. A rate of 65536 or more would
// lose its top bits in the shift.
std::vector<uint8_t> audio_entry(const char* type, uint16_t channels, uint32_t rate, std::vector<uint8_t> child) {
  Bytes b;
  b.zeros(6).u16(1).u16(0).u16(0).u32(0).u16(channels).u16(16).u16(0).u16(0).u32(rate << 16).raw(child);
  return box(type, b.v);
}

// Three nested descriptors, built from the inside out because each one states the length of what
// it holds. The lengths are single bytes, so a body has to stay below 128. With a 2-byte dsi the
// decoder part is 17 bytes and the outer one 25; an empty dsi leaves its descriptor out.
std::vector<uint8_t> esds(uint8_t object_type, uint32_t avg, std::vector<uint8_t> dsi) {
  Bytes dcd;
  dcd.u8(object_type).u8(0x15).u24(0).u32(avg).u32(avg);
  if (!dsi.empty()) dcd.u8(5).u8(uint8_t(dsi.size())).raw(dsi);
  Bytes es;
  es.u16(0).u8(0).u8(4).u8(uint8_t(dcd.v.size())).raw(dcd.v).u8(6).u8(1).u8(2);
  Bytes b;
  b.u8(3).u8(uint8_t(es.v.size())).raw(es.v);
  return full("esds", b);
}

struct Built {
  std::vector<uint8_t> file;
};

// ftyp, mdat with every sample chunk by chunk, then moov (+ extra udta).
std::vector<uint8_t> build(const std::vector<TrackSpec>& tracks, const std::vector<uint8_t>& udta = {}) {
  Bytes mdat;
  std::vector<std::vector<uint64_t>> offsets(tracks.size());
  // The ftyp built at the end is 24 bytes (an 8-byte header and four 4-byte fields), and the mdat
  // header is 8 more. Chunk offsets are worked out before either is written, so a change to ftyp
  // has to be made here too, or the offsets would point to the wrong bytes.
  const uint64_t mdat_payload_at = 24 + 8;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const auto& tr = tracks[t];
    // chunk layout from stsc
    uint32_t s = 0;
    // Walks the runs of stsc as a reader does: a run lasts up to the first chunk of the next one,
    // and the last run until the samples are used up. For video_track the chunks hold samples 1-2,
    // 3-4 and 5-7 and start at 32, 40 and 47.
    for (size_t r = 0; r < tr.stsc.size(); ++r) {
      uint32_t first = tr.stsc[r].count;
      uint32_t next = r + 1 < tr.stsc.size() ? tr.stsc[r + 1].count : ~0u;
      for (uint32_t c = first; c < next && s < tr.sizes.size(); ++c) {
        offsets[t].push_back(mdat_payload_at + mdat.v.size());
        for (uint32_t k = 0; k < tr.stsc[r].value && s < tr.sizes.size(); ++k, ++s)
          for (uint32_t b = 0; b < tr.sizes[s]; ++b) mdat.u8(tr.id * 16 + s);
      }
    }
    // These point just behind the track's own data and belong to no sample, which leaves stsc
    // covering more chunks than stsz has samples for.
    for (uint32_t e = 0; e < tr.extra_chunks; ++e) offsets[t].push_back(mdat_payload_at + mdat.v.size());
  }
  Bytes moov;
  {
    Bytes mvhd;
    // The body is 100 bytes, so the whole box is 108. The case of a box larger than its parent
    // steps over it with that number to reach the first trak.
    mvhd.u8(0).u24(0).u32(0).u32(0).u32(1000).u32(0).zeros(80);
    moov.raw(box("mvhd", mvhd.v));
  }
  for (size_t t = 0; t < tracks.size(); ++t) {
    const auto& tr = tracks[t];
    uint64_t dur = tr.duration;
    // The media duration is in the track's own time scale. The stts runs give it unless the spec
    // sets one: 3 x 10 + 2 x 0 + 2 x 20 = 70 for video_track.
    if (dur == 0)
      for (auto r : tr.stts) dur += uint64_t(r.count) * r.value;
    Bytes tkhd, mdhd, hdlr, stsd, stts, ctts, stsc, stsz, stco, stss;
    tkhd.u8(0).u24(7).u32(0).u32(0).u32(tr.id).zeros(68);
    mdhd.u8(0).u24(0).u32(0).u32(0).u32(tr.timescale).u32(uint32_t(dur)).u16(0x55C4).u16(0);
    hdlr.u32(0).u32(0).str(tr.handler).zeros(12).u8(0);
    stsd.u32(0).u32(uint32_t(1 + tr.more_entries.size())).raw(tr.entry);
    for (const auto& e : tr.more_entries) stsd.raw(e);
    stts.u32(0).u32(uint32_t(tr.stts.size()));
    for (auto r : tr.stts) stts.u32(r.count).u32(r.value);
    // The patch runs after the entries are laid out but before box adds the size, so a changed
    // count disagrees with a box that is itself the right length. The entry count is at bytes 4 to
    // 7 here and in stsc, and at 8 to 11 in stsz.
    if (tr.patch_stts) tr.patch_stts(stts);
    ctts.u32(0).u32(uint32_t(tr.ctts.size()));
    for (auto r : tr.ctts) ctts.u32(r.count).u32(r.value);
    stsc.u32(0).u32(uint32_t(tr.stsc.size()));
    for (size_t r = 0; r < tr.stsc.size(); ++r)
      stsc.u32(tr.stsc[r].count).u32(tr.stsc[r].value).u32(r < tr.stsc_desc.size() ? tr.stsc_desc[r] : 1);
    if (tr.patch_stsc) tr.patch_stsc(stsc);
    const char* sizes_box = "stsz";
    if (tr.stz2_field) {
      sizes_box = "stz2";
      stsz.u32(0).u24(0).u8(tr.stz2_field).u32(uint32_t(tr.sizes.size()));
      // Fields of 4 bits go two to a byte, the earlier sample in the high half, with a zero to
      // fill an odd end: 5, 3, 0, 7, 2, 9, 4 become 53 07 29 40. A field size other than 4, 8 or
      // 16 writes the header and no sizes, which the refusal check uses.
      for (size_t i = 0; i < tr.sizes.size(); ++i) {
        if (tr.stz2_field == 16) stsz.u16(tr.sizes[i]);
        if (tr.stz2_field == 8) stsz.u8(tr.sizes[i]);
        if (tr.stz2_field == 4 && i % 2 == 0)
          stsz.u8((tr.sizes[i] << 4) | (i + 1 < tr.sizes.size() ? tr.sizes[i + 1] : 0));
      }
    } else if (tr.uniform) {
      stsz.u32(0).u32(tr.sizes.empty() ? 0 : tr.sizes[0]).u32(uint32_t(tr.sizes.size()));
    } else {
      stsz.u32(0).u32(0).u32(uint32_t(tr.sizes.size()));
      for (auto v : tr.sizes) stsz.u32(v);
    }
    if (tr.patch_stsz) tr.patch_stsz(stsz);
    stco.u32(0).u32(uint32_t(offsets[t].size()));
    for (auto o : offsets[t]) stco.u32(uint32_t(o));
    Bytes stbl;
    stbl.raw(box("stsd", stsd.v)).raw(box("stts", stts.v));
    if (!tr.ctts.empty()) stbl.raw(box("ctts", ctts.v));
    // The test is for a set optional and not for a filled one, so an empty list still makes a box,
    // with a count of 0.
    if (tr.stss) {
      stss.u32(0).u32(uint32_t(tr.stss->size()));
      for (auto v : *tr.stss) stss.u32(v);
      stbl.raw(box("stss", stss.v));
    }
    stbl.raw(box("stsc", stsc.v)).raw(box(sizes_box, stsz.v)).raw(box("stco", stco.v));
    auto minf = box("minf", box("stbl", stbl.v));
    auto mdia = box("mdia", cat({box("mdhd", mdhd.v), box("hdlr", hdlr.v), minf}));
    moov.raw(box("trak", cat({box("tkhd", tkhd.v), tr.edts, mdia})));
  }
  if (!udta.empty()) moov.raw(box("udta", udta));
  Bytes ftyp;
  ftyp.str("isom").u32(0).str("isom").str("mp42");
  return cat({box("ftyp", ftyp.v), box("mdat", mdat.v), box("moov", moov.v)});
}

// 7 samples: decode runs 3x10, 2x0, 2x20; chunks of 2, 2, 3; key frames 1 and 6.
TrackSpec video_track() {
  // The runs end at different samples in each table: stts after 3 and 5, ctts after 1 and 3, the
  // chunks after 2 and 4. A lookup that mixed the tables up would give a wrong answer.
  // kVideoSamples and the expected numbers in the tests are worked out from these values and have
  // to change with them.
  TrackSpec t;
  t.entry = visual_entry("avc1", 640, 480, avcc(100, 41));
  t.sizes = {5, 3, 0, 7, 2, 9, 4};
  t.stts = {{3, 10}, {2, 0}, {2, 20}};
  t.ctts = {{1, 0}, {2, 20}, {4, 10}};
  t.stsc = {{1, 2}, {3, 3}};
  t.stss = std::vector<uint32_t>{1, 6};
  return t;
}

// Writes over four bytes in place, highest first, and does not grow the vector, so at + 4 must be
// within it.
void put_be32_at(std::vector<uint8_t>& f, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Gives back whatever MP4Read gives. A refused file is an expected result for some callers, so
// nothing is checked here, and a handle that does open is the caller's to close.
MP4FileHandle open_bytes(const std::vector<uint8_t>& bytes, const std::string& name = "movie.mp4") {
  auto path = temp_dir() / name;
  write_file(path, bytes);
  return MP4Read(path.c_str());
}

// What video_track's samples are read as: start, duration, rendering offset,
// size; sample s holds bytes 16 + s - 1, and samples 1 and 6 are key frames.
struct VideoSample {
  uint64_t start, duration, offset;
  uint32_t size;
};
constexpr VideoSample kVideoSamples[] = {{0, 10, 0, 5},  {10, 10, 20, 3}, {20, 10, 20, 0}, {30, 0, 10, 7},
                                         {30, 0, 10, 2}, {30, 20, 10, 9}, {50, 20, 10, 4}};

// MP4ReadSample of sample s of video_track gives what kVideoSamples says.
void expect_video_sample(MP4FileHandle h, MP4TrackId v, MP4SampleId s) {
  // s is 1-based and must be 1 to 7, as it indexes the table. An ASSERT that fails in here leaves
  // this helper and not the test that called it, so the caller goes on with its next sample.
  const VideoSample& want = kVideoSamples[s - 1];
  uint8_t buf[16];
  uint8_t* p = buf;
  uint32_t len = sizeof buf;
  MP4Timestamp st;
  MP4Duration d, r;
  bool sync;
  ASSERT_TRUE(MP4ReadSample(h, v, s, &p, &len, &st, &d, &r, &sync));
  // The length is checked before the bytes, since len bounds the loop over buf. Sample 3 is empty:
  // its read must succeed and give a length of 0.
  ASSERT_EQ(len, want.size);
  for (uint32_t i = 0; i < len; ++i) ASSERT_EQ(buf[i], 16 + s - 1);
  EXPECT_EQ(st, want.start);
  EXPECT_EQ(d, want.duration);
  EXPECT_EQ(r, want.offset);
  EXPECT_EQ(sync, s == 1 || s == 6);
  // The calls that ask for one fact must agree with what the full read gave.
  EXPECT_EQ(MP4GetSampleTime(h, v, s), want.start);
  EXPECT_EQ(MP4GetSampleSync(h, v, s), (s == 1 || s == 6) ? 1 : 0);
}

TEST(ReadTables, LookupsFollowTheRuns) {
  MP4FileHandle h = open_bytes(build({video_track()}));
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  const MP4TrackId v = 1;
  ASSERT_EQ(MP4GetTrackNumberOfSamples(h, v), 7u);
  for (MP4SampleId s = 1; s <= 7; ++s) {
    SCOPED_TRACE(s);
    expect_video_sample(h, v, s);
  }
  uint8_t buf[16];
  EXPECT_EQ(MP4GetTrackMaxSampleSize(h, v), 9u);
  EXPECT_EQ(MP4GetTrackMinSampleSize(h, v), 0u);
  EXPECT_EQ(MP4GetTrackDuration(h, v), 70u);
  // the last key frame at or before each sample (1 and 6), none past the end
  const MP4SampleId key_before[] = {0, 1, 1, 1, 1, 1, 6, 6, 0};
  // Ids 0 and 8 are on either side of the 7 samples, and both give 0, which is no sample id.
  for (MP4SampleId s = 0; s <= 8; ++s) EXPECT_EQ(MP4GetSyncSampleAtOrBefore(h, v, s), key_before[s]) << s;

  // The sample holding a time, then the first key frame from that sample on. Samples 4, 5 and 6
  // all start at 30, but 4 and 5 last no time, so 30 to 49 belongs to 6. Time 10 is sample 2,
  // whose next key frame is 6; from 50 on no key frame is left, so 0. The exact end, 70, gives one
  // past the last id, and 71 gives 0.
  struct {
    uint64_t when;
    MP4SampleId any, sync;
  } const times[] = {{0, 1, 1},  {9, 1, 1},  {10, 2, 6}, {29, 3, 6}, {30, 6, 6},
                     {49, 6, 6}, {50, 7, 0}, {69, 7, 0}, {70, 8, 0}, {71, 0, 0}};
  for (const auto& c : times) {
    EXPECT_EQ(MP4GetSampleIdFromTime(h, v, c.when, false), c.any) << c.when;
    EXPECT_EQ(MP4GetSampleIdFromTime(h, v, c.when, true), c.sync) << c.when;
  }

  // too small a buffer: refused with the count set to 0; NULL: allocated
  uint8_t* p = buf;
  uint32_t len = 8;
  EXPECT_FALSE(MP4ReadSample(h, v, 6, &p, &len, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(len, 0u);
  p = nullptr;
  // len is 0 here, left so by the refused read above. With a null p it is no limit, and the call
  // sets it to the size it allocated.
  ASSERT_TRUE(MP4ReadSample(h, v, 6, &p, &len, nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, 9u);
  MP4Free(p);
  len = sizeof buf;
  p = buf;
  // Sample 8 of 7 is refused, and so is a track the movie does not hold.
  EXPECT_FALSE(MP4ReadSample(h, v, 8, &p, &len, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(MP4ReadSample(h, 2, 1, &p, &len, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(MP4GetSampleSync(h, 2, 1), -1);
  MP4Close(h, 0);
}

// The lookups start from where the last one ended (reads in order): in any other order the
// answers are the same.
TEST(ReadTables, LookupsAnswerTheSameInAnyOrder) {
  MP4FileHandle h = open_bytes(build({video_track()}));
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  const MP4TrackId v = 1;
  // Counts the asked sample too: sample 3 starts chunk 2 and gives 2, sample 4 ends that chunk and
  // gives 1.
  const uint32_t rest[] = {2, 1, 2, 1, 3, 2, 1};  // chunks of 2, 2, 3
  // Forwards, backwards, jumps with repeated ids, and one more mixed order. Each read starts from
  // the state the one before it left, so the orders are what puts that state to the test.
  const std::vector<MP4SampleId> orders[] = {
      {1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1}, {4, 1, 7, 2, 6, 3, 5, 5, 1, 6, 2, 7}, {5, 7, 3, 6, 1, 4, 2}};
  for (const auto& order : orders) {
    for (const MP4SampleId s : order) {
      SCOPED_TRACE(s);
      expect_video_sample(h, v, s);
      EXPECT_EQ(MP4GetSampleRenderingOffset(h, v, s), kVideoSamples[s - 1].offset);
      EXPECT_EQ(MP4GetSampleChunkRest(h, v, s), rest[s - 1]);
      // the rest of the chunk in one read: the bytes of each sample in turn
      std::vector<uint8_t> want, got(64);
      // The samples of a chunk are next to each other in the file, so one read gives them joined.
      // From sample 3 that is no byte of sample 3 and then 7 bytes of value 19 for sample 4.
      for (MP4SampleId k = s; k < s + rest[s - 1]; ++k)
        want.insert(want.end(), kVideoSamples[k - 1].size, uint8_t(16 + k - 1));
      // run goes in as the room in got and comes out as the number of bytes read. 64 is more than
      // the largest chunk, 2 + 9 + 4 = 15 bytes.
      uint32_t run = uint32_t(got.size());
      ASSERT_TRUE(MP4ReadSampleRun(h, v, s, rest[s - 1], got.data(), &run));
      got.resize(run);
      EXPECT_EQ(got, want);
    }
  }
  MP4Close(h, 0);
}

TEST(ReadTables, SyncTableAbsentMeansAllEmptyMeansNone) {
  TrackSpec all = video_track();
  all.stss.reset();
  TrackSpec none = video_track();
  // The two tracks need different ids, since a file that uses one twice is refused.
  none.id = 2;
  none.stss = std::vector<uint32_t>{};
  MP4FileHandle h = open_bytes(build({all, none}));
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  for (MP4SampleId s = 1; s <= 7; ++s) {
    EXPECT_EQ(MP4GetSampleSync(h, 1, s), 1);
    EXPECT_EQ(MP4GetSampleSync(h, 2, s), 0);
  }
  // In track 1 each sample is sync, so the sample at time 10 is its own answer. With the sync flag
  // the end of the track gives 0, unlike the plain lookup, which gives one past the last id.
  EXPECT_EQ(MP4GetSampleIdFromTime(h, 1, 10, true), 2u);
  EXPECT_EQ(MP4GetSampleIdFromTime(h, 2, 0, true), 0u);
  EXPECT_EQ(MP4GetSampleIdFromTime(h, 1, 70, true), 0u);
  for (MP4SampleId s = 1; s <= 7; ++s) {
    EXPECT_EQ(MP4GetSyncSampleAtOrBefore(h, 1, s), s);
    EXPECT_EQ(MP4GetSyncSampleAtOrBefore(h, 2, s), 0u);
  }
  EXPECT_EQ(MP4GetSyncSampleAtOrBefore(h, 3, 1), 0u);
  MP4Close(h, 0);
}

TEST(ReadTables, TrackQueriesAndInfoText) {
  TrackSpec v;
  v.entry = visual_entry("avc1", 640, 480, avcc(100, 41));
  v.timescale = 90000;
  v.sizes.assign(60, 1000);
  v.uniform = true;
  // 60 frames of 3600 ticks at 90000 last 2.4 s, and 60000 bytes in that time make 200000 bits per
  // second, the 200 kbps of the info text.
  v.stts = {{60, 3600}};  // 2.4 s
  v.stsc = {{1, 10}};
  TrackSpec a;
  a.id = 2;
  a.handler = "soun";
  a.timescale = 44100;
  // 2 channels and an average of 103000 bits per second in the box. The stored average is reported
  // as it is, with no count of the sample bytes.
  a.entry = audio_entry("mp4a", 2, 44100, esds(0x40, 103000, {0x12, 0x10}));
  a.sizes.assign(100, 300);
  a.stts = {{100, 1024}};
  a.stsc = {{1, 50}};
  TrackSpec g;
  g.id = 3;
  g.handler = "soun";
  g.timescale = 8000;
  g.entry = audio_entry("alaw", 1, 8000, {});
  g.sizes.assign(10, 160);
  g.stts = {{10, 160}};
  g.stsc = {{1, 5}};
  TrackSpec p = g;
  p.id = 4;
  // The average here is 0, and the text still shows 64 kbps: the rate then comes from the samples,
  // 1600 bytes in 0.2 s.
  p.entry = audio_entry("mp4a", 1, 8000, esds(0xE0, 0, {}));
  TrackSpec u = g;
  u.id = 5;
  u.entry = audio_entry("mp4a", 1, 8000, esds(0xC0, 0, {}));

  const auto bytes = build({v, a, g, p, u});
  MP4FileHandle h = open_bytes(bytes);
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  EXPECT_EQ(MP4GetNumberOfTracks(h, nullptr, 0), 5u);
  EXPECT_EQ(MP4GetNumberOfTracks(h, MP4_VIDEO_TRACK_TYPE, 0), 1u);
  EXPECT_EQ(MP4GetNumberOfTracks(h, MP4_AUDIO_TRACK_TYPE, 0), 4u);
  // Of the four sound tracks just track 2 has the object type asked for. Tracks 4 and 5 are mp4a
  // entries as well but carry other types, and alaw has no esds.
  EXPECT_EQ(MP4GetNumberOfTracks(h, MP4_AUDIO_TRACK_TYPE, MP4_MPEG4_AUDIO_TYPE), 1u);
  // The index is 0-based and counts tracks of the asked type, so 1 is the second sound track, id
  // 3. An index past the last one gives 0.
  EXPECT_EQ(MP4FindTrackId(h, 1, MP4_AUDIO_TRACK_TYPE, 0), 3u);
  EXPECT_EQ(MP4FindTrackId(h, 4, MP4_AUDIO_TRACK_TYPE, 0), 0u);
  EXPECT_EQ(MP4FindTrackId(h, 0, MP4_HINT_TRACK_TYPE, 0), 0u);
  EXPECT_EQ(MP4GetTrackAudioChannels(h, 2), 2);
  EXPECT_EQ(MP4GetTrackAudioChannels(h, 1), -1);
  EXPECT_EQ(MP4GetTrackBitRate(h, 2), 103000u);                   // from esds
  EXPECT_EQ(MP4GetTrackBitRate(h, 1), 60u * 1000 * 8000 / 2400);  // bytes x 8000 / ms
  EXPECT_DOUBLE_EQ(MP4GetTrackVideoFrameRate(h, 1), 25.0);
  // 1023 x 1000 / 44100 is 23.19, so 23.
  EXPECT_EQ(MP4ConvertFromTrackDuration(h, 2, 1023, 1000), 23u);  // rounds down
  EXPECT_TRUE(MP4HaveTrackAtom(h, 1, "mdia.minf.stbl.stsd.avc1.avcC"));
  EXPECT_FALSE(MP4HaveTrackAtom(h, 1, "mdia.minf.stbl.ctts"));
  EXPECT_FALSE(MP4HaveTrackAtom(h, 0xFFFF, "moof"));

  char* info = MP4Info(h, 0);
  ASSERT_NE(info, nullptr);
  // The seconds are cut to milliseconds and not rounded: 102400 / 44100 is 2.32199 and prints as
  // 2.321. An object type without a name is shown by its decimal number, 0xC0 as 192.
  EXPECT_STREQ(info,
               "Track\tType\tInfo\n"
               "1\tvideo\tH264 High@4.1, 2.400 secs, 200 kbps, 640x480 @ 25.000000 fps\n"
               "2\taudio\tMPEG-4 AAC LC, 2.321 secs, 103 kbps, 44100 Hz\n"
               "3\taudio\talaw, 0.200 secs, 64 kbps, 8000 Hz\n"
               "4\taudio\tPCM16 (little endian), 0.200 secs, 64 kbps, 8000 Hz\n"
               "5\taudio\tUnknown(192), 0.200 secs, 64 kbps, 8000 Hz\n");
  MP4Free(info);
  // With a track id the text is that track's line alone, without the heading, and an id the movie
  // does not hold gives null.
  info = MP4Info(h, 3);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info, "3\taudio\talaw, 0.200 secs, 64 kbps, 8000 Hz\n");
  MP4Free(info);
  EXPECT_EQ(MP4Info(h, 9), nullptr);
  EXPECT_EQ(MP4GetTimeScale(h), 1000u);  // the movie's
  MP4Close(h, 0);
  const auto path = temp_dir() / "info.mp4";
  write_file(path, bytes);
  // Works from the path, with no handle opened by the caller; the text still has to be released.
  info = MP4FileInfo(path.c_str(), 2);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info, "2\taudio\tMPEG-4 AAC LC, 2.321 secs, 103 kbps, 44100 Hz\n");
  MP4Free(info);
}

// Our own records under moov/udta/vnxe, and metadata items under meta/ilst.
TEST(ReadTables, RecordsAndItemsReadBack) {
  Bytes vnxe;
  // Adds one box to vnxe. The lambda holds vnxe by reference, so the boxes are in the file in the
  // order of these calls.
  auto rec = [&](const char* type, const Bytes& b) { vnxe.raw(box(type, b.v)); };
  // Track, kind, length in bytes, then the value. No record of kind 2 is written, so asking for it
  // below gives -1.
  rec("vxti", Bytes().u32(1).u32(0).u32(4).u32(7));
  rec("vxti", Bytes().u32(1).u32(1).u32(1).u8(22));
  rec("vxti", Bytes().u32(1).u32(3).u32(4).u32(16000));
  rec("vxfr", Bytes().u32(1).u16(30));
  // Two boxes of one track's records: the second one's follow the first's.
  Bytes sr, sr2;
  // Track and record count, then five numbers a record: the sample id first and the four values
  // after it. The ids run 1, 3, 5 here and 7, 9 in the second box; 9 is past the movie's 7 samples
  // and still has to be given.
  sr.u32(1).u32(3);
  for (uint32_t i = 0; i < 3; ++i) sr.u32(i * 2 + 1).u32(100 + i).u32(200 + i).u32(300 + i).u32(400 + i);
  rec("vxsr", sr);
  sr2.u32(1).u32(2);
  for (uint32_t i = 3; i < 5; ++i) sr2.u32(i * 2 + 1).u32(100 + i).u32(200 + i).u32(300 + i).u32(400 + i);
  rec("vxsr", sr2);
  Bytes data1, data2, data3, mean, name;
  // A data box is a version byte, a 24-bit type code and a 32-bit locale, with the value in the
  // rest of the box. data3 ends after its locale of 7, so it reads back with size 0 and a null
  // value.
  data1.u8(0).u24(1).u32(0).str("hello");
  data2.u8(0).u24(21).u32(0).u8(9);
  data3.u8(0).u24(0).u32(7);  // no value
  mean.u32(0).str("com.example");
  name.u32(0).str("thing");
  auto nam = box("\xA9nam", box("data", data1.v));
  auto free_form =
      box("----", cat({box("mean", mean.v), box("name", name.v), box("data", data2.v), box("data", data3.v)}));
  Bytes hdlr;
  hdlr.u32(0).u32(0).str("mdir").str("appl").zeros(9);
  Bytes meta;
  // meta is written with version and flags, so its children start 4 bytes into the body.
  meta.u32(0).raw(box("hdlr", hdlr.v)).raw(box("ilst", cat({nam, free_form})));
  auto udta = cat({box("vnxe", vnxe.v), box("meta", meta.v)});

  auto bytes = build({video_track()}, udta);
  MP4FileHandle h = open_bytes(bytes);
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  uint32_t version = 0;
  EXPECT_EQ(Mp4GetExtraInfo(h, 1, 0, reinterpret_cast<uint8_t*>(&version), 4), 0);
  EXPECT_EQ(version, 0x07000000u);  // stored bytes, copied as they are: 00 00 00 07
  uint8_t coder[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(Mp4GetExtraInfo(h, 1, 1, coder, 4), 0);
  EXPECT_EQ(coder[0], 22);
  EXPECT_EQ(coder[1], 0xAA);  // a 1-byte record changes one byte
  uint8_t none[4];
  EXPECT_EQ(Mp4GetExtraInfo(h, 1, 2, none, 4), -1);
  EXPECT_EQ(Mp4GetExtraInfo(h, 2, 1, none, 4), -1);
  uint64_t size = 0;
  EXPECT_EQ(Mp4GetExtraInfo(h, 0, MP4_EXTRA_INFO_FILE_SIZE, reinterpret_cast<uint8_t*>(&size), 8), 0);
  EXPECT_EQ(size, bytes.size());
  EXPECT_EQ(Mp4GetSampleExtraInfoFrameRate(h, 1), 30);
  ASSERT_EQ(MP4GetSampleExtraInfoNumber(h, 1), 5u);
  for (int kind = 0; kind <= 4; ++kind) {
    // Has room for one more than the 5 records and is filled with a marker value, which shows
    // whether the call writes past the records it has.
    uint32_t out[6] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    ASSERT_TRUE(Mp4GetSampleExtraInfo(h, 1, out, 6, kind));
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(out[i], kind == 0 ? i * 2 + 1 : kind * 100 + i);
    EXPECT_EQ(out[5], ~0u);  // past the records: untouched
  }
  // A null buffer and a kind above 4 are both refused, even though the track has records.
  EXPECT_FALSE(Mp4GetSampleExtraInfo(h, 1, nullptr, 4, 0));
  EXPECT_FALSE(Mp4GetSampleExtraInfo(h, 1, &version, 1, 5));

  MP4ItmfItemList* items = MP4ItmfGetItems(h);
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size, 2u);
  EXPECT_STREQ(items->elements[0].code, "\xA9nam");
  // The plain item has no mean, and the field is null rather than an empty string.
  EXPECT_EQ(items->elements[0].mean, nullptr);
  ASSERT_EQ(items->elements[0].dataList.size, 1u);
  EXPECT_EQ(items->elements[0].dataList.elements[0].typeCode, MP4_ITMF_BT_UTF8);
  ASSERT_EQ(items->elements[0].dataList.elements[0].valueSize, 5u);
  EXPECT_EQ(0, std::memcmp(items->elements[0].dataList.elements[0].value, "hello", 5));
  EXPECT_STREQ(items->elements[1].code, "----");
  EXPECT_STREQ(items->elements[1].mean, "com.example");
  EXPECT_STREQ(items->elements[1].name, "thing");
  ASSERT_EQ(items->elements[1].dataList.size, 2u);
  EXPECT_EQ(items->elements[1].dataList.elements[0].typeCode, MP4_ITMF_BT_INTEGER);
  ASSERT_EQ(items->elements[1].dataList.elements[0].valueSize, 1u);
  EXPECT_EQ(items->elements[1].dataList.elements[0].value[0], 9);
  EXPECT_EQ(items->elements[1].dataList.elements[1].locale, 7u);
  EXPECT_EQ(items->elements[1].dataList.elements[1].valueSize, 0u);
  EXPECT_EQ(items->elements[1].dataList.elements[1].value, nullptr);
  MP4ItmfItemListFree(items);
  MP4ItmfItem* item = MP4ItmfItemAlloc("\xA9too", 1);
  EXPECT_FALSE(MP4ItmfAddItem(h, item));  // read only
  MP4ItmfItemFree(item);
  MP4Close(h, 0);

  h = open_bytes(build({video_track()}));
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  // Without metadata the list is still there, with size 0, and has to be released like a filled
  // one.
  items = MP4ItmfGetItems(h);
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->size, 0u);
  MP4ItmfItemListFree(items);
  EXPECT_EQ(MP4GetSampleExtraInfoNumber(h, 1), 0u);
  EXPECT_EQ(Mp4GetSampleExtraInfoFrameRate(h, 1), 0);
  MP4Close(h, 0);
}

TEST(ReadTables, InconsistentFilesAreRefusedWithTheirReason) {
  struct Bad {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    MP4FailKind kind;
    const char* reason;  // what the failure text holds
  };
  // Makes a case from one change to a fresh video_track, so no case sees another's damage. The
  // file is built when make is called. f is captured by value because the function object passed
  // in is gone by then.
  auto with = [](std::function<void(TrackSpec&)> f) {
    return [f] {
      TrackSpec t = video_track();
      f(t);
      return build({t});
    };
  };
  // Sets just the highest and lowest byte of the entry count; the two between are 0 already.
  // 0x10000003 is written as 10 00 00 03, the 268435459 of the expected text. The sizes in those
  // texts are without the 8-byte box header: 8 + 3 x 8 = 32 for stts and 12 + 7 x 4 = 40 for stsz.
  auto patch_entries = [](uint32_t n) { return [n](Bytes& b) { b.v[4] = uint8_t(n >> 24), b.v[7] = uint8_t(n); }; };
  const Bad cases[] = {
      {"stts counts more samples", with([](TrackSpec& t) { t.stts.back().count = 3; }), MP4_FAIL_MALFORMED_TABLE,
       "stts at "},
      {"stts counts fewer samples", with([](TrackSpec& t) { t.stts.back().count = 1; }), MP4_FAIL_MALFORMED_TABLE,
       "fewer samples than stsz's 7"},
      {"ctts counts other samples", with([](TrackSpec& t) { t.ctts.back().count = 5; }), MP4_FAIL_MALFORMED_TABLE,
       "ctts at "},
      {"stsc holds more samples than stsz", with([](TrackSpec& t) { t.extra_chunks = 1; }), MP4_FAIL_MALFORMED_TABLE,
       "stsc at "},
      {"stsc starts past chunk 1", with([](TrackSpec& t) { t.stsc[0].count = 2; }), MP4_FAIL_MALFORMED_TABLE,
       "first entry starts at chunk 2"},
      {"stsc goes back", with([](TrackSpec& t) {
         // Both entries start at chunk 1, so the first run covers no chunk at all. First chunks
         // have to rise from entry to entry.
         t.stsc = {{1, 2}, {1, 3}};
       }),
       MP4_FAIL_MALFORMED_TABLE, "entry 2 goes back to chunk 1"},
      {"stsc names a chunk that does not exist", with([](TrackSpec& t) { t.stsc[1].count = 9; }),
       MP4_FAIL_MALFORMED_TABLE, "entry 2 (first chunk 9, 3 samples) outside the 4 chunks"},
      {"stss names sample 8 of 7", with([](TrackSpec& t) {
         t.stss = std::vector<uint32_t>{1, 8};
       }),
       MP4_FAIL_MALFORMED_TABLE, "stss at "},
      {"stsz count larger than the box", with([](TrackSpec& t) { t.patch_stsz = [](Bytes& b) { b.v[11] = 200; }; }),
       MP4_FAIL_TRUNCATED, ": 200 entries exceed the box (40 bytes)"},
      {"stts entry count larger than the box", with([&](TrackSpec& t) { t.patch_stts = patch_entries(9); }),
       MP4_FAIL_TRUNCATED, ": 9 entries exceed the box (32 bytes)"},
      {"stsc entry count larger than the box", with([&](TrackSpec& t) { t.patch_stsc = patch_entries(0x10000003); }),
       MP4_FAIL_TRUNCATED, ": 268435459 entries exceed the box (32 bytes)"},
      {"two tracks with one id",
       [] {
         return build({video_track(), video_track()});
       },
       MP4_FAIL_MALFORMED_BOX, "track id 1 used twice"},
      {"no movie box", [] { return box("mdat", std::vector<uint8_t>(100, 1)); }, MP4_FAIL_MISSING, "no complete moov"},
      {"movie box cut short",
       [] {
         auto f = build({video_track()});
         // The size in the moov header then reaches past the end of the file, so the box does not
         // count as found.
         f.resize(f.size() - 10);
         return f;
       },
       MP4_FAIL_MISSING, "no complete moov"},
      {"a box larger than its parent",
       [] {
         auto f = build({video_track()});
         auto boxes = top_boxes(f);
         uint64_t trak = boxes.back().offset + 8 + 108;  // after mvhd
         // Changes the lowest byte of the trak size. The moov keeps its size, so the trak now ends
         // 4 bytes behind it.
         f[trak + 3] += 4;
         return f;
       },
       MP4_FAIL_TRUNCATED, "does not fit its parent"},
      {"a 64-bit size below its header",
       [] {
         auto f = build({video_track()});
         auto boxes = top_boxes(f);
         Bytes b;
         // A size field of 1 says that a 64-bit size follows the type, which makes the header 16
         // bytes. A size of 8 is less than that, so there is no valid place to go on from, and the
         // moov behind it is not reached.
         b.u32(1).str("free").u64(8);
         f.insert(f.begin() + int64_t(boxes.back().offset), b.v.begin(), b.v.end());
         return f;
       },
       MP4_FAIL_MISSING, "no complete moov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MP4FileHandle h = open_bytes(c.make(), "bad.mp4");
    EXPECT_EQ(h, MP4_INVALID_FILE_HANDLE);
    // A case that opens against expectation is closed, and the checks below then report it.
    if (h) MP4Close(h, 0);
    const char* text = nullptr;
    EXPECT_EQ(MP4GetLastFailure(&text), c.kind);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find(c.reason), std::string::npos) << text;
  }
  // The offset named is the box's own.
  {
    TrackSpec t = video_track();
    t.patch_stsz = [](Bytes& b) { b.v[11] = 200; };
    auto f = build({t});
    BoxRef stsz;
    // Finds the box in the built bytes instead of naming a fixed offset, so the text can be
    // compared whole even when the layout changes.
    ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stsz", &stsz));
    EXPECT_EQ(open_bytes(f, "bad.mp4"), MP4_INVALID_FILE_HANDLE);
    const char* text = nullptr;
    MP4GetLastFailure(&text);
    EXPECT_EQ(std::string(text), "stsz at " + std::to_string(stsz.offset) + ": 200 entries exceed the box (40 bytes)");
  }
  EXPECT_EQ(MP4Read((temp_dir() / "missing.mp4").c_str()), MP4_INVALID_FILE_HANDLE);
  const char* text = nullptr;
  EXPECT_EQ(MP4GetLastFailure(&text), MP4_FAIL_IO);
  // A null path is refused as well, without a crash.
  EXPECT_EQ(MP4Read(nullptr), MP4_INVALID_FILE_HANDLE);
}

// moov first, then an mdat cut short by a crash: what is there reads, the rest fails.
TEST(ReadTables, CutMediaDataFailsOnlyTheMissingSamples) {
  auto f = build({video_track()});
  auto boxes = top_boxes(f);
  ASSERT_EQ(boxes.size(), 3u);
  std::vector<uint8_t> mdat(f.begin() + int64_t(boxes[1].offset), f.begin() + int64_t(boxes[1].offset + boxes[1].size));
  std::vector<uint8_t> moov(f.begin() + int64_t(boxes[2].offset), f.end());
  // moov moves in front of the mdat: shift the chunk offsets by its size
  auto moved = moov_to_co64(moov, 0);
  // The first pass was made to learn the size: the three offsets take 8 bytes instead of 4, so the
  // new movie box is longer than the old one. That size does not depend on the shift, so a second
  // pass can add it to each offset and stay as long as the first.
  auto shifted = moov_to_co64(moov, int64_t(moved.size()));
  std::vector<uint8_t> out(f.begin(), f.begin() + int64_t(boxes[1].offset));
  out.insert(out.end(), shifted.begin(), shifted.end());
  // The mdat header still claims the full size. Opening must accept that, and the read of sample 7
  // fails because its 4 bytes are not there.
  out.insert(out.end(), mdat.begin(), mdat.end() - 4);  // sample 7 (4 bytes) lost
  MP4FileHandle h = open_bytes(out, "cut.mp4");
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  uint8_t buf[16];
  for (MP4SampleId s = 1; s <= 7; ++s) {
    uint8_t* p = buf;
    uint32_t len = sizeof buf;
    EXPECT_EQ(MP4ReadSample(h, 1, s, &p, &len, nullptr, nullptr, nullptr, nullptr), s != 7) << s;
  }
  MP4Close(h, 0);
}

// Tables longer than the reader holds of them at a time (9,100 sizes, 6,130
// chunks of 1 or 100 samples of varying sizes): every sample is found in
// whatever order the reads go, and so is every run within a long chunk. Cut
// short under the open handle, the file fails the reads it can no longer
// answer, with the reason.
TEST(ReadTables, LongTablesReadInAnyOrder) {
  TrackSpec t;
  t.entry = visual_entry("avc1", 640, 480, avcc(100, 41));
  // 100 chunks of 1 sample, 30 chunks of 100 and 6000 more of 1: 9100 samples in 6130 chunks. The
  // third run has no end of its own and goes on until the samples run out.
  t.stsc = {{1, 1}, {101, 100}, {131, 1}};
  const uint32_t n = 100 + 30 * 100 + 6000;
  // Gives sizes from 0 to 12 that differ from one sample to the next, so a sample's place in its
  // chunk has to be summed from the sizes before it.
  for (uint32_t s = 0; s < n; ++s) t.sizes.push_back((s * 7) % 13);
  t.stts = {{n, 10}};
  const auto path = temp_dir() / "long_tables.mp4";
  const auto bytes = build({t});
  write_file(path, bytes);
  MP4FileHandle h = MP4Read(path.c_str());
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  ASSERT_EQ(MP4GetTrackNumberOfSamples(h, 1), n);
  EXPECT_EQ(MP4GetTrackMaxSampleSize(h, 1), 12u);
  // Returns a bool instead of asserting, so that the caller's ASSERT ends the test and can name
  // the sample. The fill byte wraps, sample 241 having 0, but samples 256 apart differ in size, so
  // the length check tells them apart.
  auto sample_is_right = [&](MP4SampleId id) {
    uint8_t buf[16];
    uint8_t* p = buf;
    uint32_t len = sizeof buf;
    if (!MP4ReadSample(h, 1, id, &p, &len, nullptr, nullptr, nullptr, nullptr)) return false;
    if (len != t.sizes[id - 1] || MP4GetSampleSize(h, 1, id) != len) return false;
    for (uint32_t i = 0; i < len; ++i)
      if (buf[i] != uint8_t(16 + id - 1)) return false;
    return true;
  };
  // 7919 has no factor in common with 9100, so the jumping order visits each sample once. The
  // largest product, 9099 x 7919, fits in 32 bits.
  const std::function<MP4SampleId(uint32_t)> orders[] = {
      [](uint32_t k) { return k + 1; },                 // forwards
      [n](uint32_t k) { return n - k; },                // backwards
      [n](uint32_t k) { return (k * 7919u) % n + 1; },  // jumping about
  };
  for (const auto& order : orders)
    for (uint32_t k = 0; k < n; ++k) ASSERT_TRUE(sample_is_right(order(k))) << "sample " << order(k);
  for (uint32_t chunk = 0; chunk < 30; chunk += 7) {
    SCOPED_TRACE(chunk);
    // The sixth sample of a long chunk. Chunk 0 here holds samples 101 to 200, so from is 106 and
    // 95 samples are left, that one included.
    const MP4SampleId from = 101 + 100 * chunk + 5;
    ASSERT_EQ(MP4GetSampleChunkRest(h, 1, from), 95u);
    // No sample is larger than 12 bytes, so 95 x 12 is room enough for any of these runs.
    std::vector<uint8_t> want, got(95 * 12);
    for (MP4SampleId id = from; id < from + 95; ++id) want.insert(want.end(), t.sizes[id - 1], uint8_t(16 + id - 1));
    uint32_t len = uint32_t(got.size());
    ASSERT_TRUE(MP4ReadSampleRun(h, 1, from, 95, got.data(), &len));
    got.resize(len);
    EXPECT_EQ(got, want);
  }

  const auto boxes = top_boxes(bytes);
  ASSERT_EQ(boxes.size(), 3u);
  // The media data stays and the tables are lost. Parts the reader already holds may still answer,
  // so the loop does not expect each read to fail: it asks for at least one failure, and for
  // length 0 and an I/O reason on those that do.
  std::filesystem::resize_file(path, boxes[2].offset);  // the movie box goes
  uint32_t unreadable = 0;
  for (MP4SampleId id = 1; id <= n; id += 997) {
    uint8_t buf[16];
    uint8_t* p = buf;
    uint32_t len = sizeof buf;
    if (MP4ReadSample(h, 1, id, &p, &len, nullptr, nullptr, nullptr, nullptr)) continue;
    ++unreadable;
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(MP4GetLastFailure(nullptr), MP4_FAIL_IO) << id;
  }
  EXPECT_GT(unreadable, 0u);
  MP4Close(h, 0);
}

// Copies of a NULL-ended list of units, as the parameter-set calls give them, released.
std::vector<std::vector<uint8_t>> take_units(uint8_t** units, uint32_t* sizes) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; units && units[i]; ++i) {
    out.emplace_back(units[i], units[i] + sizes[i]);
    MP4Free(units[i]);
  }
  MP4Free(units);
  MP4Free(sizes);
  return out;
}

using Units = std::vector<std::vector<uint8_t>>;

// Two sample descriptions named by stsc: each sample gives its own, with the
// NAL length size and every parameter set of its configuration box.
TEST(ReadTables, EachSampleHasItsOwnDescription) {
  Bytes two;  // 2-byte lengths, two SPS and two PPS, PPS id 1 first
  // 0xFD ends in the bits 01, so lengths are 2 bytes, and 0xE2 says two SPS follow. Each unit has
  // its own 16-bit length in front.
  two.u8(1).u8(77).u8(0).u8(30).u8(0xFD).u8(0xE2).u16(3).u8(0x67).u8(77).u8(1).u16(3).u8(0x67).u8(77).u8(2);
  two.u8(2).u16(2).u8(0x68).u8(0x01).u16(2).u8(0x68).u8(0x02);
  Bytes hvcc;  // 1-byte lengths; a VPS, an SPS, a PPS and an SEI array
  // The last two bits of 0xF0 are 0, so lengths are 1 byte; then come 4 arrays, each with type,
  // count and units. The SEI array, type 39, must not turn up among the parameter sets.
  hvcc.zeros(21).u8(0xF0).u8(4);
  hvcc.u8(32).u16(1).u16(2).u8(0x40).u8(0x01);
  hvcc.u8(33).u16(1).u16(2).u8(0x42).u8(0x01);
  hvcc.u8(34).u16(1).u16(2).u8(0x44).u8(0x01);
  hvcc.u8(39).u16(1).u16(2).u8(0x4E).u8(0x01);
  TrackSpec t = video_track();
  t.more_entries = {visual_entry("avc3", 320, 240, box("avcC", two.v)),
                    visual_entry("hev1", 320, 240, box("hvcC", hvcc.v)), visual_entry("mp4v", 320, 240, {})};
  // Chunks 1 and 2 have the same number of samples but need an entry each, since the description
  // is given per entry. Samples 1-2 use description 2, samples 3-4 use 1 and samples 5-7 use 3; no
  // sample uses 4.
  t.stsc = {{1, 2}, {2, 2}, {3, 3}};
  t.stsc_desc = {2, 1, 3};
  MP4FileHandle h = open_bytes(build({t}));
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  EXPECT_EQ(MP4GetTrackNumberOfSampleDescriptions(h, 1), 4u);
  EXPECT_EQ(MP4GetTrackMediaDataName(h, 1), nullptr);  // MP4v2 names only a single entry
  const uint32_t want[] = {2, 2, 1, 1, 3, 3, 3};
  for (MP4SampleId s = 1; s <= 7; ++s) EXPECT_EQ(MP4GetSampleDescriptionIndex(h, 1, s), want[s - 1]) << s;
  EXPECT_EQ(MP4GetSampleDescriptionIndex(h, 1, 8), 0u);
  EXPECT_EQ(MP4GetSampleDescriptionIndex(h, 2, 1), 0u);
  struct {
    uint32_t index;
    const char* name;
    uint32_t length;  // 0: none
    Units vps, sps, pps;
  } const descs[] = {
      {1, "avc1", 4, {}, {{0x67, 100, 0, 41}}, {{0x68, 0xCE}}},
      {2, "avc3", 2, {}, {{0x67, 77, 1}, {0x67, 77, 2}}, {{0x68, 0x01}, {0x68, 0x02}}},
      {3, "hev1", 1, {{0x40, 0x01}}, {{0x42, 0x01}}, {{0x44, 0x01}}},
      {4, "mp4v", 0, {}, {}, {}},
  };
  for (const auto& d : descs) {
    SCOPED_TRACE(d.index);
    EXPECT_STREQ(MP4GetSampleDescriptionName(h, 1, d.index), d.name);
    uint32_t len = 99;
    // Description 4 has no configuration box: the call returns false, and len is not looked at.
    EXPECT_EQ(MP4GetSampleDescriptionLengthSize(h, 1, d.index, &len), d.length != 0);
    if (d.length) {
      EXPECT_EQ(len, d.length);
    }
    uint8_t **vps = nullptr, **sps = nullptr, **pps = nullptr;
    uint32_t *vps_len = nullptr, *sps_len = nullptr, *pps_len = nullptr;
    ASSERT_TRUE(MP4GetSampleDescriptionParamSets(h, 1, d.index, &vps, &vps_len, &sps, &sps_len, &pps, &pps_len));
    // A kind of unit the description lacks comes back as a null list and not as an empty one,
    // which is why take_units has to accept null.
    EXPECT_EQ(vps == nullptr, d.vps.empty());
    EXPECT_EQ(take_units(vps, vps_len), d.vps);
    EXPECT_EQ(take_units(sps, sps_len), d.sps);
    EXPECT_EQ(take_units(pps, pps_len), d.pps);
  }
  // Description indexes run from 1 to 4 here: 5 has no name, and 0 is refused.
  EXPECT_EQ(MP4GetSampleDescriptionName(h, 1, 5), nullptr);
  uint8_t** u[3];
  uint32_t* z[3];
  EXPECT_FALSE(MP4GetSampleDescriptionParamSets(h, 1, 0, &u[0], &z[0], &u[1], &z[1], &u[2], &z[2]));
  uint32_t len = 0;
  EXPECT_TRUE(MP4GetTrackH264LengthSize(h, 1, &len));
  EXPECT_EQ(len, 4u);
  EXPECT_FALSE(MP4GetTrackH265LengthSize(h, 1, &len));  // description 1 is avc1
  // the track-level calls keep to description 1
  uint8_t **sps = nullptr, **pps = nullptr;
  uint32_t *sps_len = nullptr, *pps_len = nullptr;
  ASSERT_TRUE(MP4GetTrackH264SeqPictHeaders(h, 1, &sps, &sps_len, &pps, &pps_len));
  EXPECT_EQ(take_units(sps, sps_len), (Units{{0x67, 100, 0, 41}}));
  EXPECT_EQ(take_units(pps, pps_len), (Units{{0x68, 0xCE}}));
  MP4Close(h, 0);
}

// Edit lists of both versions, as MP4v2 gives them: movie-tick starts and
// durations, track-tick media starts, empty edits and dwells.
TEST(ReadTables, EditListsReadBack) {
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    struct {
      uint64_t duration;
      int64_t media;
      // A media start of -1 marks an empty edit, and a rate of 0 a dwell, which holds one picture.
      uint16_t rate;
    } const edits[] = {{1000, -1, 1}, {2500, 30, 1}, {40, 50, 0}};
    Bytes elst;
    elst.u8(uint32_t(version)).u24(0).u32(3);
    for (const auto& e : edits) {
      if (version == 1)
        elst.u64(e.duration).u64(uint64_t(e.media));
      else
        elst.u32(uint32_t(e.duration)).u32(uint32_t(e.media));
      elst.u16(e.rate).u16(0);
    }
    TrackSpec t = video_track();
    t.edts = box("edts", box("elst", elst.v));
    MP4FileHandle h = open_bytes(build({t}));
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    ASSERT_EQ(MP4GetTrackNumberOfEdits(h, 1), 3u);
    // Each edit starts where the one before it ends: 0, then 1000, then 1000 + 2500 = 3500. The
    // last one's 40 makes the total 3540.
    const uint64_t starts[] = {0, 1000, 3500};
    for (MP4EditId e = 1; e <= 3; ++e) {
      EXPECT_EQ(MP4GetTrackEditStart(h, 1, e), starts[e - 1]);
      EXPECT_EQ(MP4GetTrackEditDuration(h, 1, e), edits[e - 1].duration);
      EXPECT_EQ(MP4GetTrackEditTotalDuration(h, 1, e), starts[e - 1] + edits[e - 1].duration);
      EXPECT_EQ(MP4GetTrackEditMediaStart(h, 1, e), MP4Timestamp(edits[e - 1].media));
      EXPECT_EQ(MP4GetTrackEditDwell(h, 1, e), edits[e - 1].rate == 0 ? 1 : 0);
    }
    EXPECT_EQ(MP4GetTrackEditMediaStart(h, 1, 1), MP4_INVALID_TIMESTAMP);  // the empty edit
    // Without a particular edit the total covers the whole list.
    EXPECT_EQ(MP4GetTrackEditTotalDuration(h, 1, MP4_INVALID_EDIT_ID), 3540u);
    EXPECT_EQ(MP4GetTrackEditStart(h, 1, 4), MP4_INVALID_TIMESTAMP);
    EXPECT_EQ(MP4GetTrackEditDuration(h, 1, 0), MP4_INVALID_DURATION);
    EXPECT_EQ(MP4GetTrackEditDwell(h, 1, 4), -1);
    EXPECT_EQ(MP4GetTrackNumberOfEdits(h, 2), 0u);
    MP4Close(h, 0);
  }
  MP4FileHandle h = open_bytes(build({video_track()}));
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  EXPECT_EQ(MP4GetTrackNumberOfEdits(h, 1), 0u);
  EXPECT_FALSE(MP4IsFragmented(h));
  MP4Close(h, 0);
}

// Compact sample sizes (stz2) in fields of 4, 8 and 16 bits read as stsz does.
TEST(ReadTables, CompactSampleSizes) {
  // The largest sample has 9 bytes, which fits in 4 bits, so the same track can be written with
  // all three field sizes.
  for (uint8_t field : {4, 8, 16}) {
    SCOPED_TRACE(int(field));
    TrackSpec t = video_track();
    t.stz2_field = field;
    MP4FileHandle h = open_bytes(build({t}));
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    ASSERT_EQ(MP4GetTrackNumberOfSamples(h, 1), 7u);
    uint8_t buf[16];
    for (MP4SampleId s = 1; s <= 7; ++s) {
      uint8_t* p = buf;
      uint32_t len = sizeof buf;
      ASSERT_TRUE(MP4ReadSample(h, 1, s, &p, &len, nullptr, nullptr, nullptr, nullptr));
      EXPECT_EQ(len, t.sizes[s - 1]);
      for (uint32_t i = 0; i < len; ++i) ASSERT_EQ(buf[i], 16 + s - 1);
    }
    EXPECT_EQ(MP4GetTrackMaxSampleSize(h, 1), 9u);
    EXPECT_EQ(MP4GetTrackMinSampleSize(h, 1), 0u);
    EXPECT_TRUE(MP4HaveTrackAtom(h, 1, "mdia.minf.stbl.stz2"));
    MP4Close(h, 0);
  }
  TrackSpec t = video_track();
  // 12 is not a size stz2 allows. The failure must name it, so it has to be turned down before the
  // missing entries are looked at.
  t.stz2_field = 12;
  EXPECT_EQ(open_bytes(build({t})), MP4_INVALID_FILE_HANDLE);
  const char* text = nullptr;
  EXPECT_EQ(MP4GetLastFailure(&text), MP4_FAIL_MALFORMED_BOX);
  EXPECT_NE(std::string(text).find("field size 12"), std::string::npos) << text;
}

// Hand-made fragments: defaults from trex and tfhd, offsets from the moof, a
// run that follows the previous one, fragments without tfdt, a track the
// movie does not hold, and a last run cut off by the end of the file.
TEST(ReadTables, FragmentsAppendToTheSampleTable) {
  TrackSpec empty;
  empty.entry = visual_entry("avc1", 64, 64, avcc(66, 30));
  empty.more_entries = {visual_entry("avc1", 64, 64, avcc(77, 31))};
  auto file = build({empty});
  // The moov is the last box, so mvex can be added at the end of the file and taken in by raising
  // the moov's size. With a box behind the moov this would put mvex in the wrong place.
  BoxRef moov = top_boxes(file).back();
  Bytes trex;
  // The defaults for track 1: description 1, duration 20, size 7, and flags that mark a sample as
  // not sync.
  trex.u32(0).u32(1).u32(1).u32(20).u32(7).u32(0x10000);
  auto mvex = box("mvex", box("trex", trex.v));
  file.insert(file.end(), mvex.begin(), mvex.end());
  put_be32_at(file, moov.offset, uint32_t(moov.size + mvex.size()));

  uint8_t next_byte = 0x40;
  std::vector<std::vector<uint8_t>> expect;  // the bytes of each sample in order
  auto data = [&](std::initializer_list<uint32_t> sizes) {
    Bytes d;
    for (uint32_t n : sizes) {
      // Each sample is filled with a value of its own, counting up from 0x40, and noted in expect.
      // The calls to data must therefore be made in the order of the fragments in the file.
      expect.emplace_back(n, next_byte);
      for (uint32_t i = 0; i < n; ++i) d.u8(next_byte);
      ++next_byte;
    }
    return d.v;
  };
  // fragment 1: base is the moof, description 2, duration 10, two runs (the second follows the first)
  auto moof1 = [&](uint32_t offset) {
    Bytes tfhd, tfdt, run1, run2;
    // The flags say that offsets count from the moof and that a description and a duration follow:
    // 2 and 10. These take the place of trex's 1 and 20 for this fragment.
    tfhd.u32(0x02000A).u32(1).u32(2).u32(10);
    tfdt.u8(1).u24(0).u64(100);
    // Has a data offset, flags for the first sample and a size for each. The first-sample flags
    // are 0, so that sample is sync, and the others keep trex's not sync.
    run1.u32(0x000205).u32(3).u32(offset).u32(0).u32(4).u32(5).u32(6);
    // Gives sizes and no offset, so its data starts where the first run's ends.
    run2.u32(0x000200).u32(2).u32(2).u32(3);
    return box(
        "moof",
        cat({box("mfhd", Bytes().u32(0).u32(1).v),
             box("traf", cat({box("tfhd", tfhd.v), box("tfdt", tfdt.v), box("trun", run1.v), box("trun", run2.v)}))}));
  };
  auto m1 = moof1(0);
  // The first call was made to learn the size, which does not depend on the offset. The data
  // starts behind the moof and the 8-byte mdat header, so that sum goes into the second call.
  m1 = moof1(uint32_t(m1.size() + 8));
  auto d1 = data({4, 5, 6, 2, 3});
  // fragment 2: no base flags (the moof again), trex's size and duration, no tfdt; then a traf of track 9
  auto moof2 = [&](uint32_t offset) {
    Bytes tfhd, run, other, other_run;
    tfhd.u32(0).u32(1);
    // Two samples with nothing of their own but the offset: 7 bytes and 20 ticks each come from
    // trex. Without a tfdt the time goes on from fragment 1, 100 + 5 x 10 = 150.
    run.u32(0x000001).u32(2).u32(offset);
    // Track 9 is in no trak box. Its run must be passed over without refusing the file or adding
    // samples to track 1.
    other.u32(0x000010).u32(9).u32(1);
    other_run.u32(0x000001).u32(5).u32(0);
    return box("moof",
               cat({box("mfhd", Bytes().u32(0).u32(2).v), box("traf", cat({box("tfhd", tfhd.v), box("trun", run.v)})),
                    box("traf", cat({box("tfhd", other.v), box("trun", other_run.v)}))}));
  };
  auto m2 = moof2(0);
  m2 = moof2(uint32_t(m2.size() + 8));
  auto d2 = data({7, 7});
  // fragment 3: claims 1000 samples, the file holds one
  auto moof3 = [&](uint32_t offset) {
    Bytes tfhd, run;
    tfhd.u32(0x020000).u32(1);
    run.u32(0x000005).u32(1000).u32(offset).u32(0);
    return box("moof", cat({box("mfhd", Bytes().u32(0).u32(3).v),
                            box("traf", cat({box("tfhd", tfhd.v), box("trun", run.v)}))}));
  };
  auto m3 = moof3(0);
  m3 = moof3(uint32_t(m3.size() + 8));
  auto d3 = data({7});
  auto mdat3 = box("mdat", std::vector<uint8_t>(d3.size() + 7 * 999));  // its header claims them all
  // Cuts the box back to its header and one sample, while the header goes on claiming 7000 bytes.
  // Of the 1000 samples in the run just the first lies wholly in the file, so the track has 5 + 2
  // + 1 = 8.
  mdat3.resize(8 + d3.size());
  std::copy(d3.begin(), d3.end(), mdat3.begin() + 8);
  file = cat({file, m1, box("mdat", d1), m2, box("mdat", d2), m3, mdat3});

  MP4FileHandle h = open_bytes(file, "fragments.mp4");
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  EXPECT_TRUE(MP4IsFragmented(h));
  EXPECT_TRUE(MP4HaveTrackAtom(h, 0xFFFF, "moof"));
  ASSERT_EQ(MP4GetTrackNumberOfSamples(h, 1), 8u);
  const uint64_t times[] = {100, 110, 120, 130, 140, 150, 170, 190};
  const uint32_t descs[] = {2, 2, 2, 2, 2, 1, 1, 1};
  const bool syncs[] = {true, false, false, false, false, false, false, true};
  for (MP4SampleId s = 1; s <= 8; ++s) {
    SCOPED_TRACE(s);
    uint8_t* p = nullptr;
    uint32_t len = 0;
    MP4Timestamp start;
    MP4Duration dur;
    bool sync;
    ASSERT_TRUE(MP4ReadSample(h, 1, s, &p, &len, &start, &dur, nullptr, &sync));
    EXPECT_EQ(std::vector<uint8_t>(p, p + len), expect[s - 1]);
    MP4Free(p);
    EXPECT_EQ(start, times[s - 1]);
    EXPECT_EQ(dur, s <= 5 ? 10u : 20u);
    EXPECT_EQ(sync, syncs[s - 1]);
    EXPECT_EQ(MP4GetSampleDescriptionIndex(h, 1, s), descs[s - 1]);
  }
  // The end of the last sample, 190 + 20. The first one starts at 100, and that start is not taken
  // off.
  EXPECT_EQ(MP4GetTrackDuration(h, 1), 210u);
  EXPECT_EQ(MP4GetTrackMaxSampleSize(h, 1), 7u);
  EXPECT_EQ(MP4GetTrackMinSampleSize(h, 1), 2u);
  EXPECT_EQ(MP4GetSyncSampleAtOrBefore(h, 1, 7), 1u);
  EXPECT_EQ(MP4GetSyncSampleAtOrBefore(h, 1, 8), 8u);
  EXPECT_EQ(MP4GetSampleIdFromTime(h, 1, 175, false), 7u);
  // Time 111 is in sample 2. Samples 2 to 7 are not sync, so the answer goes across two fragments
  // to sample 8.
  EXPECT_EQ(MP4GetSampleIdFromTime(h, 1, 111, true), 8u);
  MP4Close(h, 0);

  // A run of billions of empty samples: no more samples than the file has bytes.
  Bytes tfhd, run;
  // The default size is 0, so each sample fits in the file wherever it is placed, and the end of
  // the file does not stop the run as it did in fragment 3. Another limit has to hold, and the
  // checks take the file's size as the upper bound.
  tfhd.u32(0x020010).u32(1).u32(0);
  run.u32(0).u32(0xFFFFFFF0u);
  auto flood = cat({file, box("moof", box("traf", cat({box("tfhd", tfhd.v), box("trun", run.v)})))});
  h = open_bytes(flood, "flood.mp4");
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  EXPECT_GT(MP4GetTrackNumberOfSamples(h, 1), 8u);
  EXPECT_LE(MP4GetTrackNumberOfSamples(h, 1), flood.size());
  MP4Close(h, 0);
}

// Some muxers flag only a fragment's first sample as sync: a fragment sample that holds an IDR
// (H.264) or IRAP (H.265) picture is a sync sample, whatever its run's flags say (as FFmpeg
// flags key frames); units in front of the picture (AUD, SEI) are passed over. Samples below
// half the size of the last key picture are not read.
TEST(ReadTables, FragmentSamplesWithAKeyPictureAreSync) {
  Bytes hvcc;  // 1-byte lengths
  hvcc.zeros(21).u8(0xF0).u8(3);
  hvcc.u8(32).u16(1).u16(2).u8(0x40).u8(0x01);
  hvcc.u8(33).u16(1).u16(2).u8(0x42).u8(0x01);
  hvcc.u8(34).u16(1).u16(2).u8(0x44).u8(0x01);
  TrackSpec empty;
  empty.entry = visual_entry("avc1", 64, 64, avcc(66, 30));
  empty.more_entries = {visual_entry("hev1", 64, 64, box("hvcC", hvcc.v))};
  auto file = build({empty});
  BoxRef moov = top_boxes(file).back();
  Bytes trex;  // description 1, duration 10, samples not sync by default
  trex.u32(0).u32(1).u32(1).u32(10).u32(0).u32(0x01010000);
  auto mvex = box("mvex", box("trex", trex.v));
  file.insert(file.end(), mvex.begin(), mvex.end());
  put_be32_at(file, moov.offset, uint32_t(moov.size + mvex.size()));

  using Units = std::vector<std::vector<uint8_t>>;
  // Sizes the units so that the half-size rule can be steered; a header longer than n is not cut.
  auto unit = [](std::vector<uint8_t> header, size_t n) {  // padded to n bytes
    header.resize(std::max(n, header.size()), 0x80);
    return header;
  };
  struct Fragment {
    uint32_t desc, length_size;
    std::vector<Units> samples;
  };
  // The type is the low five bits of the first byte in H.264 and bits 1 to 6 in H.265: 0x65 gives
  // 5, an IDR slice, and 0x2A gives 21, a CRA picture.
  const Fragment fragments[] = {
      // H.264: the first sample is sync by the run's first-sample flags
      {1,
       4,
       {{unit({0x65, 0x88}, 40)},
        {{0x09, 0xF0}, unit({0x41, 0x9A}, 24)},                            // AUD, non-IDR slice
        {{0x09, 0xF0}, {0x06, 0x05, 0x01, 0x00}, unit({0x65, 0x88}, 40)},  // AUD, SEI, IDR
        {{0x06, 0x05, 0x01, 0x00}}}},
      // H.265, 1-byte lengths, every sample flagged non-sync
      {2,
       1,
       {{unit({0x26, 0x01}, 40)},                      // IDR_W_RADL
        {unit({0x02, 0x01}, 24)},                      // TRAIL_R
        {{0x4E, 0x01, 0x05}, unit({0x2A, 0x01}, 40)},  // prefix SEI, CRA
        {{0x46, 0x01, 0x50}, unit({0x00, 0x01}, 24)},  // AUD, TRAIL_N
        {unit({0x28, 0x01}, 10)}}},                    // IDR_N_LP below half the last key picture: not read
  };
  // Sample 9 holds a key picture and still stays non-sync: it has 11 bytes with its length, and
  // the last key picture before it is 40 bytes long. The 24-byte slices are above half, so they
  // are told apart by their unit type.
  const bool syncs[] = {true, false, true, false, true, false, true, false, false};
  uint32_t seq = 0;
  for (const Fragment& f : fragments) {
    Bytes data;
    std::vector<uint32_t> sizes;
    for (const Units& units : f.samples) {
      const size_t before = data.v.size();
      for (const auto& u : units) {
        // Writes the length highest byte first in as many bytes as the configuration states: 40 is
        // 00 00 00 28 for H.264 and 28 for H.265. A 1-byte length limits a unit to 255 bytes.
        for (uint32_t k = f.length_size; k-- > 0;) data.u8(uint8_t(u.size() >> (8 * k)));
        data.raw(u);
      }
      sizes.push_back(uint32_t(data.v.size() - before));
    }
    auto moof = [&](uint32_t offset) {
      Bytes tfhd, run;
      tfhd.u32(0x020002).u32(1).u32(f.desc);
      // The first-sample flags mark the first H.264 sample as sync and the first H.265 one as not
      // sync. In the second fragment, then, sync can come just from the pictures themselves.
      run.u32(0x000205).u32(uint32_t(sizes.size())).u32(offset).u32(f.desc == 1 ? 0x02000000 : 0x01010000);
      for (uint32_t n : sizes) run.u32(n);
      return box("moof", cat({box("mfhd", Bytes().u32(0).u32(++seq).v),
                              box("traf", cat({box("tfhd", tfhd.v), box("trun", run.v)}))}));
    };
    auto m = moof(0);
    // Building the moof twice counts the sequence number up twice; taking one back keeps the
    // numbers at 1 and 2.
    --seq;
    m = moof(uint32_t(m.size() + 8));
    file = cat({file, m, box("mdat", data.v)});
  }
  MP4FileHandle h = open_bytes(file, "key_pictures.mp4");
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  ASSERT_EQ(MP4GetTrackNumberOfSamples(h, 1), 9u);
  for (MP4SampleId s = 1; s <= 9; ++s) EXPECT_EQ(MP4GetSampleSync(h, 1, s), syncs[s - 1] ? 1 : 0) << s;
  // Each sample lasts 10, so time 65 falls in sample 7, which runs from 60 to 69. It is sync
  // itself and so is its own answer.
  EXPECT_EQ(MP4GetSampleIdFromTime(h, 1, 65, true), 7u);  // the next sync sample from a time on
  MP4Close(h, 0);
}

// QuickTime sound entries of version 2 keep the channel count further on.
TEST(ReadTables, SoundEntryVersionTwoChannels) {
  Bytes b;
  // The old channel field says 3 and the version is 2, so a reader that stopped at the usual place
  // would give 3.
  b.zeros(6).u16(1).u16(2).u16(0).u32(0).u16(3).u16(16).u16(0xFFFE).u16(0).u32(0x00010000);
  // The real channel count, 6, comes after the 32-bit 72 and a 64-bit field.
  b.u32(72).u64(0x40BF400000000000ull).u32(6).u32(0x7F000000).u32(16).u32(0).u32(0).u32(1);
  TrackSpec a;
  a.handler = "soun";
  a.entry = box("lpcm", b.v);
  a.sizes = {4, 4};
  a.stts = {{2, 1}};
  a.stsc = {{1, 2}};
  MP4FileHandle h = open_bytes(build({a}));
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  EXPECT_EQ(MP4GetTrackAudioChannels(h, 1), 6);
  EXPECT_STREQ(MP4GetTrackMediaDataName(h, 1), "lpcm");
  MP4Close(h, 0);
}

}  // namespace
}  // namespace vnx::test
