// File layout, sample tables, chunking, 64-bit offsets, metadata items,
// the project's records and failures of the writing side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "test_paths.h"
#include "write_support.h"
#include "writer.h"

namespace vnx::test {
namespace {

// One picture at the 90000 time scale: 3600 / 90000 s is 40 ms, or 25 pictures a second.
constexpr uint32_t kTicks = 3600;
// Taken from the writer itself, so that the bulk test's minimum file size follows any change of
// the buffer.
constexpr size_t kStagingBytes = vnx::mp4::OutputFile::kStagingSize;

// Spells a box type as text, highest byte first, so that 0x6D6F6F76 gives "moov" and a failed
// comparison prints readable names.
std::string code(uint32_t c) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char(c >> (24 - 8 * i));
  return s;
}

// Adds the track with the profile, compatibility and level bytes that follow the NAL header in the
// first SPS, then stores the first SPS and PPS. The stream must have at least one of each. The
// final 3 is the length field's size less one, so samples carry 4-byte NAL lengths.
MP4TrackId add_h264(MP4FileHandle h, const VideoStream& vs) {
  const Bytes& sps = vs.sps[0];
  MP4TrackId t = MP4AddH264VideoTrack(h, 90000, kTicks, 320, 240, sps[1], sps[2], sps[3], 3);
  MP4AddH264SequenceParameterSet(h, t, sps.data(), uint16_t(sps.size()));
  MP4AddH264PictureParameterSet(h, t, vs.pps[0].data(), uint16_t(vs.pps[0].size()));
  return t;
}

// Writes one picture with a fixed duration and no rendering offset, which suits streams whose
// pictures are decoded in display order.
bool write_unit(MP4FileHandle h, MP4TrackId t, const AccessUnit& u) {
  return MP4WriteSample(h, t, u.sample.data(), uint32_t(u.sample.size()), kTicks, 0, u.sync, false, 1, 0, nullptr);
}

TEST(WriteLayout, FtypFreeMdatThenMoovAndAZeroFreeBoxAtTheEnd) {
  VideoStream vs = split_h264(read_file(fixture("h264_baseline.h264")));
  auto out = temp_dir() / "layout.mp4";
  MP4FileHandle h = create_recording(out);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(MP4SetTimeScale(h, 90000));
  EXPECT_EQ(MP4GetTimeScale(h), 90000u);
  MP4SetFlieCreateTime(h, 1700000000);  // 2023-11-14 22:13:20 UTC
  MP4TrackId t = add_h264(h, vs);
  MP4SetVideoProfileLevel(h, 1);
  for (const auto& u : vs.units) ASSERT_TRUE(write_unit(h, t, u));
  MP4Close(h, 1);

  Bytes f = read_file(out);
  auto top = top_boxes(f);
  ASSERT_EQ(top.size(), 5u);
  EXPECT_EQ(code(top[0].type), "ftyp");
  EXPECT_EQ(top[0].size, 24u);
  // The major brand, a zero minor version and two compatible brands: 16 bytes which, with the
  // 8-byte header, make the 24 checked above.
  EXPECT_EQ(0, memcmp(&f[8], "mp42\0\0\0\0mp42isom", 16));
  EXPECT_EQ(code(top[1].type), "free");
  EXPECT_EQ(top[1].size, 136u);
  EXPECT_EQ(code(top[2].type), "mdat");
  // 24 bytes of ftyp and 136 of free put mdat at 160. Other tests here read its header at this
  // fixed place.
  EXPECT_EQ(top[2].offset, 160u);
  EXPECT_EQ(be32(&f[160]), 1u);  // 64-bit size
  EXPECT_EQ(code(top[3].type), "moov");
  EXPECT_EQ(code(top[4].type), "free");
  EXPECT_EQ(top[4].size, 136u);
  EXPECT_EQ(top[4].offset + 136, f.size());
  // The inspection code reads offset 32 and the last 128 bytes: zeros in our files.
  for (size_t i = 32; i < 160; ++i) ASSERT_EQ(f[i], 0) << i;
  // The closing free box is an 8-byte header and 128 zeros, so the file's last 128 bytes are all
  // its payload.
  for (size_t i = f.size() - 128; i < f.size(); ++i) ASSERT_EQ(f[i], 0) << i;

  // MP4 times count from 1904, not 1970; the difference is 24107 days of 86400 seconds.
  const uint64_t iso = 1700000000ull + 2082844800ull;
  BoxRef b;
  ASSERT_TRUE(find_box(f, "moov/mvhd", &b));
  EXPECT_EQ(b.payload(f)[0], 1);  // 64-bit times
  EXPECT_EQ(be64(b.payload(f) + 4), iso);
  EXPECT_EQ(be32(b.payload(f) + 20), 90000u);
  // With 64-bit times the two dates fill bytes 4 to 19, the time scale is at 20 and the duration
  // at 24. The movie and the track both run at 90000, so the duration needs no conversion.
  EXPECT_EQ(be64(b.payload(f) + 24), vs.units.size() * kTicks);
  ASSERT_TRUE(find_box(f, "moov/trak/tkhd", &b));
  EXPECT_EQ(b.payload(f)[0], 1);
  EXPECT_EQ(be64(b.payload(f) + 4), iso);
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/mdhd", &b));
  EXPECT_EQ(be64(b.payload(f) + 4), iso);
  EXPECT_EQ(be32(b.payload(f) + 20), 90000u);
  // Three letters of five bits each, counted from a = 1: u, n, d are 21, 14, 4, and (21 << 10) +
  // (14 << 5) + 4 is 0x55C4.
  EXPECT_EQ(be32(b.payload(f) + 32) >> 16, 0x55C4u);  // "und"
  ASSERT_TRUE(find_box(f, "moov/iods", &b));
  EXPECT_EQ(b.payload(f)[4], 0x10);
  EXPECT_EQ(b.payload(f)[4 + 5 + 2 + 3], 1);  // visual profile level
  // All chunk offsets of this small file fit in 32 bits, so the 64-bit flags alone must not bring
  // in co64.
  EXPECT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stco", &b));
  EXPECT_FALSE(find_box(f, "moov/trak/mdia/minf/stbl/co64", &b));

  std::string created;
  run("ffprobe -v error -show_entries format_tags=creation_time -of default=nw=1:nk=1 '" + out.string() + "'",
      &created);
  EXPECT_EQ(created, "2023-11-14T22:13:20.000000Z\n");
}

// Without the 64-bit flags: version 0 headers, a 32-bit mdat behind an
// 8-byte free box (the same 16 bytes), and the caller's brands.
TEST(WriteLayout, ThirtyTwoBitFlagsAndGivenBrands) {
  auto src = fixture("h264_baseline.h264");
  VideoStream vs = split_h264(read_file(src));
  auto out = temp_dir() / "small.mp4";
  char major[] = "isom";
  char b1[] = "iso2", b2[] = "avc1";
  char* compat[] = {b1, b2};
  // Flags of 0 ask for 32-bit data and times, and the 0 after the ftyp switch leaves out the iods.
  // The minor version 512 is 0x200, seen below as the bytes 0, 0, 2, 0.
  MP4FileHandle h = MP4CreateWE(out.c_str(), 0, 1, 0, major, 512, compat, 2, 0);
  ASSERT_NE(h, nullptr);
  MP4TrackId t = add_h264(h, vs);
  for (const auto& u : vs.units) ASSERT_TRUE(write_unit(h, t, u));
  MP4Close(h, 1);
  Bytes f = read_file(out);
  auto top = top_boxes(f);
  ASSERT_EQ(top.size(), 6u);
  EXPECT_EQ(top[0].size, 24u);
  EXPECT_EQ(0, memcmp(&f[8], "isom\0\0\x02\0iso2avc1", 16));
  EXPECT_EQ(code(top[2].type), "free");
  EXPECT_EQ(top[2].size, 8u);
  EXPECT_EQ(code(top[3].type), "mdat");
  // 24 + 136 + 8 = 168. Sample data then starts at 176, the same place as behind a 16-byte header
  // at 160, so the small free box can later be absorbed into a 64-bit mdat header without moving
  // any data.
  EXPECT_EQ(top[3].offset, 168u);
  BoxRef b;
  EXPECT_FALSE(find_box(f, "moov/iods", &b));
  ASSERT_TRUE(find_box(f, "moov/mvhd", &b));
  EXPECT_EQ(b.payload(f)[0], 0);
  EXPECT_EQ(be32(b.payload(f) + 12), 1000u);  // movie time scale by default
  // At the default movie scale of 1000 a picture of 3600 / 90000 s counts as 40.
  EXPECT_EQ(be32(b.payload(f) + 16), vs.units.size() * 40);
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/mdhd", &b));
  EXPECT_EQ(b.payload(f)[0], 0);
  EXPECT_EQ(frame_hashes("-i '" + out.string() + "'", "v:0"), frame_hashes("-i '" + src.string() + "'", "v:0"));
}

// Tables from a hand-picked sequence: stts, ctts and stsz keep runs, stss
// lists the earlier sync samples once a non-sync one comes, zero-length
// samples are ordinary samples of size 0.
TEST(WriteTables, RunsSyncListOffsetsAndZeroLengthSamples) {
  struct S {
    uint32_t size;
    MP4Duration dur;
    uint32_t off;
    bool sync;
  };
  // The first row takes its duration from the track's default of 100, the third is an empty
  // sample, and the offsets change twice, so that each table has a run to join and a run to break.
  const S seq[] = {{10, MP4_INVALID_DURATION, 0, true},
                   {10, 100, 0, true},
                   {0, 100, 0, false},
                   {10, 200, 7, true},
                   {20, 200, 7, false},
                   {20, 200, 0, true}};
  auto out = temp_dir() / "tables.mp4";
  MP4FileHandle h = create_recording(out);
  MP4TrackId t = MP4AddH264VideoTrack(h, 90000, 100, 16, 16, 66, 0xC0, 30, 3);
  uint8_t bytes[20] = {0};
  for (const S& s : seq) {
    // An empty sample is passed with a null pointer, which is accepted only because its size is 0.
    ASSERT_TRUE(MP4WriteSample(h, t, s.size ? bytes : nullptr, s.size, s.dur, s.off, s.sync, false, 1, 0, nullptr));
  }
  MP4Close(h, 1);
  Bytes f = read_file(out);
  BoxRef b;
  // Returns a box's payload as 32-bit words without the leading version and flags, so the first
  // word is usually the entry count.
  auto u32s = [&](const BoxRef& box) {
    std::vector<uint32_t> v;
    for (uint64_t i = 4; i + 4 <= box.payload_size(); i += 4) v.push_back(be32(box.payload(f) + i));
    return v;
  };
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stts", &b));
  // Two runs: three samples of 100, the first through the default, then three of 200.
  EXPECT_EQ(u32s(b), (std::vector<uint32_t>{2, 3, 100, 3, 200}));
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/ctts", &b));
  // Offsets 0, 0, 0, 7, 7, 0 make three runs. The final 0 opens a new run and does not join the
  // first.
  EXPECT_EQ(u32s(b), (std::vector<uint32_t>{3, 3, 0, 2, 7, 1, 0}));
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stss", &b));
  // Samples 1 and 2 were written while every sample was still a sync sample; the third, not being
  // one, makes the list necessary, and they must appear in it all the same.
  EXPECT_EQ(u32s(b), (std::vector<uint32_t>{4, 1, 2, 4, 6}));
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stsz", &b));
  // A first word of 0 says that the sizes differ, so the count is followed by one size for each
  // sample, the empty one included.
  EXPECT_EQ(u32s(b), (std::vector<uint32_t>{0, 6, 10, 10, 0, 10, 20, 20}));
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stco", &b));
  EXPECT_EQ(be32(b.payload(f) + 4), 6u);  // records separate the samples: a chunk each

  // All sync and no offsets: neither stss nor ctts; one size for all.
  auto out2 = temp_dir() / "plain.mp4";
  h = create_recording(out2, /*G.711 one sample per write*/ 2);
  t = MP4AddALawAudioTrack(h, 8000);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(MP4WriteSample(h, t, bytes, 16, MP4_INVALID_DURATION, 0, true, false, 1, 0, nullptr));
  MP4Close(h, 1);
  f = read_file(out2);
  EXPECT_FALSE(find_box(f, "moov/trak/mdia/minf/stbl/stss", &b));
  EXPECT_FALSE(find_box(f, "moov/trak/mdia/minf/stbl/ctts", &b));
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stsz", &b));
  // A nonzero first word is the size shared by all samples; only the count follows, with no list.
  EXPECT_EQ(u32s(b), (std::vector<uint32_t>{16, 5}));
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stts", &b));
  // The duration comes from the A-law track's default of 160 ticks, as the writes gave none.
  EXPECT_EQ(u32s(b), (std::vector<uint32_t>{1, 5, 160}));  // 20 ms at 8 kHz
}

// Empty samples in the middle of a video track (how the recorder splits a
// long frame) leave every picture decodable.
TEST(WriteTables, ZeroLengthSamplesBetweenPicturesKeepTheFrames) {
  auto src = fixture("h264_baseline.h264");
  VideoStream vs = split_h264(read_file(src));
  auto out = temp_dir() / "empty.mp4";
  MP4FileHandle h = create_recording(out);
  MP4TrackId t = add_h264(h, vs);
  for (size_t i = 0; i < vs.units.size(); ++i) {
    // The empty sample has a full picture's duration and is no sync sample. It delays the later
    // pictures by one frame but must not add, drop or change any.
    if (i == 10) {
      ASSERT_TRUE(MP4WriteSample(h, t, nullptr, 0, kTicks, 0, false, false, 1, 0, nullptr));
    }
    ASSERT_TRUE(write_unit(h, t, vs.units[i]));
  }
  MP4Close(h, 1);
  EXPECT_EQ(decode_errors(out), "");
  EXPECT_EQ(frame_hashes("-i '" + out.string() + "'", "v:0"), frame_hashes("-i '" + src.string() + "'", "v:0"));
}

// Without recovery records, samples of one track that lie back to back form
// chunks capped by the duration per chunk; FFmpeg plays the interleaving.
TEST(WriteChunks, BackToBackSamplesGroupUpToTheDurationPerChunk) {
  auto vsrc = fixture("h264_baseline.h264");
  auto asrc = fixture("audio_8k.alaw");
  VideoStream vs = split_h264(read_file(vsrc));
  Bytes pcm = read_file(asrc);
  auto out = temp_dir() / "chunks.mp4";
  MP4FileHandle h = create_recording(out, /*no recovery records*/ 1);
  MP4TrackId v = add_h264(h, vs);
  MP4TrackId a = MP4AddALawAudioTrack(h, 8000);
  // A cap of 10800 ticks lets three pictures share a chunk. The refused 0 on the next line must
  // leave this cap in place, which the runs of three at the end confirm.
  ASSERT_TRUE(MP4SetTrackDurationPerChunk(h, v, 3 * kTicks));
  EXPECT_FALSE(MP4SetTrackDurationPerChunk(h, v, 0));
  // Per video frame (40 ms): the picture, then 320 bytes of audio in two samples.
  size_t apos = 0;
  // The audio written after a picture separates it from the next one, so each of these pictures
  // gets a chunk of its own. This needs enough audio to last through the whole video.
  for (const auto& u : vs.units) {
    ASSERT_TRUE(write_unit(h, v, u));
    for (int k = 0; k < 2 && apos + 160 <= pcm.size(); ++k, apos += 160) {
      ASSERT_TRUE(MP4WriteSample(h, a, pcm.data() + apos, 160, 160, 0, true, false, 1, 0, nullptr));
    }
  }
  // Ten more pictures back to back: chunks of three.
  for (size_t i = 0; i < 10; ++i) ASSERT_TRUE(write_unit(h, v, vs.units[i % 25]));
  MP4Close(h, 1);

  Bytes f = read_file(out);
  BoxRef b;
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stsc", &b, 0));
  size_t n = vs.units.size();
  // n chunks of one picture each, then 3 + 3 + 3 + 1.
  std::vector<uint32_t> got;
  for (uint64_t i = 4; i + 4 <= b.payload_size(); i += 4) got.push_back(be32(b.payload(f) + i));
  // Three runs of first chunk, samples per chunk and description index. With n = 100 they are
  // chunks 1 to 100 with one picture, 101 to 103 with three, and 104 with the one left over.
  EXPECT_EQ(got, (std::vector<uint32_t>{3, 1, 1, 1, uint32_t(n + 1), 3, 1, uint32_t(n + 4), 1, 1}));
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stco", &b, 0));
  EXPECT_EQ(be32(b.payload(f) + 4), n + 4);
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stsc", &b, 1));
  EXPECT_EQ(be32(b.payload(f) + 4), 1u);  // audio: a chunk per write, of one-byte samples
  EXPECT_EQ(be32(b.payload(f) + 12), 160u);

  EXPECT_EQ(decode_errors(out), "");
  auto want_v = frame_hashes("-i '" + vsrc.string() + "'", "v:0");
  auto got_v = frame_hashes("-i '" + out.string() + "'", "v:0");
  ASSERT_EQ(got_v.size(), n + 10);
  // Only the source's own pictures are compared; the ten repeated ones come after them. The size
  // check above keeps the comparison inside the second list.
  EXPECT_TRUE(std::equal(want_v.begin(), want_v.end(), got_v.begin()));
  // The source is cut to the audio actually written: 32000 bytes at 8000 a second, for example,
  // limit it to 4 seconds.
  EXPECT_EQ(
      stream_md5("-i '" + out.string() + "'", "a:0"),
      stream_md5("-f alaw -ar 8000 -ac 1 -i '" + asrc.string() + "' -t " + std::to_string(double(apos) / 8000), "a:0"));
}

// A bulk job's staged writes give the very file that writing through gives,
// with its recovery records, periodic finishes and the movie box at close,
// whether staging is on from the start or turned off halfway, and whether
// each video sample comes whole or in two parts (split anywhere).
TEST(WriteBulk, StagedWritesGiveTheSameBytesAsWritingThrough) {
  VideoStream vs = split_h264(read_file(fixture("h264_baseline.h264")));
  Bytes pcm = read_file(fixture("audio_8k.alaw"));
  // Written through, staged, staged then switched off halfway, and in parts
  // through and staged; made in lockstep within one second, since the
  // file's first record holds the time of its creation.
  constexpr int kFiles = 5;
  const char* names[kFiles] = {"bulk_through.mp4", "bulk_staged.mp4", "bulk_half.mp4", "bulk_parts_through.mp4",
                               "bulk_parts_staged.mp4"};
  const bool staged[kFiles] = {false, true, true, false, true};
  const bool in_parts[kFiles] = {false, false, false, true, true};
  const auto dir = temp_dir();
  MP4FileHandle h[kFiles] = {};
  // Creates all files, then looks at the clock again. If the second has changed meanwhile, they
  // are closed and made anew. The zero start value forces the first pass.
  for (std::time_t t0 = 0; t0 == 0 || t0 != std::time(nullptr);) {
    for (auto& f : h) {
      if (f != nullptr) MP4Close(f, 0);
    }
    t0 = std::time(nullptr);
    for (int i = 0; i < kFiles; ++i) h[i] = create_recording(dir / names[i]);
  }
  MP4TrackId v = 0, a = 0;
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_NE(h[i], nullptr);
    // Fixed for each file, so that the times in the movie boxes cannot differ either.
    MP4SetFlieCreateTime(h[i], 1700000000);
    MP4SetTimeScale(h[i], 90000);
    if (staged[i]) {
      EXPECT_TRUE(MP4SetBulkWrite(h[i], true));
    }
    // The IDs are overwritten in each pass but agree, because every file adds the same tracks in
    // the same order.
    v = add_h264(h[i], vs);
    a = MP4AddALawAudioTrack(h[i], 8000);
  }
  size_t apos = 0;
  uint32_t split = 0;
  for (int round = 0; round < 8; ++round) {
    // Round 4 of 8 is the halfway point; file 2 writes through from here on.
    if (round == 4) {
      EXPECT_TRUE(MP4SetBulkWrite(h[2], false));
    }
    for (const auto& u : vs.units) {
      // The audio starts again from its beginning when fewer than 320 bytes are left.
      if (apos + 320 > pcm.size()) apos = 0;
      const auto n = static_cast<uint32_t>(u.sample.size());
      // Moves the split by a fixed step and wraps it into 0 to n. With n = 1000 and a split of 500
      // the next one is 1477 % 1001 = 476. All files see the same split, although only those
      // written in parts use it.
      split = (split + 977) % (n + 1);  // 0 and n included over the rounds
      for (int i = 0; i < kFiles; ++i) {
        if (in_parts[i]) {
          EXPECT_TRUE(MP4WriteSampleInParts(h[i], v, u.sample.data(), split, u.sample.data() + split, n - split, kTicks,
                                            0, u.sync));
        } else {
          EXPECT_TRUE(write_unit(h[i], v, u));
        }
        EXPECT_TRUE(MP4WriteSample(h[i], a, pcm.data() + apos, 320, 320, 0, true, false, 1, 0, nullptr));
      }
      apos += 320;
    }
    // A finish after each round puts several of them between the samples, the staged files
    // included, so their effect on the bytes is compared too.
    for (auto* f : h) EXPECT_TRUE(MP4WriteFinish(f, 0, 0));
  }
  for (auto* f : h) MP4Close(f, 0);
  const Bytes through = read_file(dir / names[0]);
  // A smaller file might never fill the staging buffer, and the comparison would then say little
  // about how full buffers are written out.
  ASSERT_GT(through.size(), 2 * kStagingBytes);
  for (int i = 1; i < kFiles; ++i) EXPECT_TRUE(read_file(dir / names[i]) == through) << names[i];
}

// Offsets past 4 GiB (made by leaving a hole in mdat) turn stco into co64
// and the mdat header into its 64-bit form; FFmpeg still plays every frame.
TEST(WriteLargeFile, Co64AndLargeMdatBeyondFourGiB) {
  auto src = fixture("h264_baseline.h264");
  VideoStream vs = split_h264(read_file(src));
  // The second pass creates the file without 64-bit flags, so the writer has to change to the
  // large forms because of the offsets alone.
  for (uint32_t flags : {uint32_t(MP4_CREATE_64BIT_DATA | MP4_CREATE_64BIT_TIME), 0u}) {
    auto out = temp_dir() / "large.mp4";
    MP4FileHandle h = MP4CreateWE(out.c_str(), flags, 1, 1, nullptr, 0, nullptr, 0, 0);
    ASSERT_NE(h, nullptr);
    MP4TrackId t = add_h264(h, vs);
    for (size_t i = 0; i < vs.units.size(); ++i) {
      if (i == 25) {
        // The hole is made through the writer behind the handle. 4500 << 20 is 4718592000 bytes,
        // beyond the 4294967296 that 32 bits can address, yet no data is written for it.
        ASSERT_TRUE(mp4::writer_from_handle(h)->leave_gap(4500ull << 20));
      }
      ASSERT_TRUE(write_unit(h, t, vs.units[i]));
    }
    MP4Close(h, 1);
    std::error_code ec;
    ASSERT_GT(std::filesystem::file_size(out, ec), 4500ull << 20);
    // Only the boxes are read: the file is sparse.
    std::string probe;
    run("ffprobe -v error -show_entries format=size -of default=nw=1:nk=1 '" + out.string() + "'", &probe);
    EXPECT_EQ(probe, std::to_string(std::filesystem::file_size(out)) + "\n");
    EXPECT_EQ(frame_hashes("-i '" + out.string() + "'", "v:0"), frame_hashes("-i '" + src.string() + "'", "v:0"));
    auto s = probe_stream(out, "v:0");
    EXPECT_EQ(s["nb_read_packets"], std::to_string(vs.units.size()));
    // The movie box sits at the end: read the tail only.
    FILE* fp = fopen(out.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    uint8_t head[16];
    // Holds for both flag values: without 64-bit data, the small free box and the short mdat
    // header occupy these same 16 bytes until the large header replaces them.
    fseeko(fp, 160, SEEK_SET);
    ASSERT_EQ(fread(head, 1, 16, fp), 16u);
    EXPECT_EQ(be32(head), 1u);
    EXPECT_EQ(code(be32(head + 4)), "mdat");
    // The box size includes its header, so it is added to the start of the box and not to the
    // start of the data.
    uint64_t mdat_end = 160 + be64(head + 8);
    uint64_t fsize = std::filesystem::file_size(out);
    Bytes tail(fsize - mdat_end);
    fseeko(fp, off_t(mdat_end), SEEK_SET);
    ASSERT_EQ(fread(tail.data(), 1, tail.size(), fp), tail.size());
    fclose(fp);
    BoxRef b;
    // The tail begins exactly at the movie box, so it can be searched like a whole file. The chunk
    // offsets found in it still count from the start of the real file.
    ASSERT_TRUE(find_box(tail, "moov/trak/mdia/minf/stbl/co64", &b));
    EXPECT_FALSE(find_box(tail, "moov/trak/mdia/minf/stbl/stco", &b));
    EXPECT_EQ(be32(b.payload(tail) + 4), vs.units.size());
    EXPECT_LT(be64(b.payload(tail) + 8), 1ull << 32);
    // Entries of 8 bytes start after the flags and the count. Index 25 is the first sample written
    // after the hole, and index 0 above lies before it.
    EXPECT_GT(be64(b.payload(tail) + 8 + 8 * 25), 4500ull << 20);
    std::filesystem::remove(out);
  }
}

TEST(WriteItems, ItemsUnderMoovUdtaMetaIlstAndReadableFromTheWriter) {
  auto out = temp_dir() / "items.mp4";
  MP4FileHandle h = create_recording(out);
  ASSERT_NE(h, nullptr);
  // A file without items gives an empty list, not null, and the caller frees it like any other.
  MP4ItmfItemList* none = MP4ItmfGetItems(h);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->size, 0u);
  MP4ItmfItemListFree(none);

  // As the recorder does: an empty code, one value of 8 bytes.
  MP4ItmfItem* item = MP4ItmfItemAlloc("", 1);
  ASSERT_NE(item, nullptr);
  // The value is allocated with malloc because freeing the item releases it with free. The ninth
  // byte is the string's terminator, which the value size leaves out.
  item->dataList.elements[0].value = static_cast<uint8_t*>(malloc(9));
  memcpy(item->dataList.elements[0].value, "veltrosa", 9);
  item->dataList.elements[0].valueSize = 8;
  EXPECT_TRUE(MP4ItmfAddItem(h, item));
  // The item is freed before the list is read back, so the writer must hold a copy of its own.
  MP4ItmfItemFree(item);

  MP4ItmfItem* title = MP4ItmfItemAlloc("\xA9nam", 1);
  title->dataList.elements[0].typeCode = MP4_ITMF_BT_UTF8;
  title->dataList.elements[0].value = static_cast<uint8_t*>(malloc(5));
  memcpy(title->dataList.elements[0].value, "Clip", 4);
  title->dataList.elements[0].valueSize = 4;
  EXPECT_TRUE(MP4ItmfAddItem(h, title));
  MP4ItmfItemFree(title);

  MP4ItmfItem* freeform = MP4ItmfItemAlloc("----", 1);
  // A refused item stays with the caller, who completes it here and adds it again.
  EXPECT_FALSE(MP4ItmfAddItem(h, freeform));  // a freeform item needs its mean
  freeform->mean = strdup("com.example.varnex");
  freeform->name = strdup("note");
  freeform->dataList.elements[0].typeCode = MP4_ITMF_BT_UTF8;
  EXPECT_TRUE(MP4ItmfAddItem(h, freeform));
  MP4ItmfItemFree(freeform);

  MP4ItmfItemList* list = MP4ItmfGetItems(h);
  ASSERT_NE(list, nullptr);
  // Items come back in the order they were added, and the refused attempt has left nothing behind.
  ASSERT_EQ(list->size, 3u);
  EXPECT_STREQ(list->elements[0].code, "");
  ASSERT_EQ(list->elements[0].dataList.size, 1u);
  EXPECT_EQ(list->elements[0].dataList.elements[0].valueSize, 8u);
  EXPECT_EQ(0, memcmp(list->elements[0].dataList.elements[0].value, "veltrosa", 8));
  EXPECT_EQ(list->elements[0].__handle, h);
  EXPECT_STREQ(list->elements[1].code, "\xA9nam");
  EXPECT_STREQ(list->elements[2].mean, "com.example.varnex");
  EXPECT_STREQ(list->elements[2].name, "note");
  MP4ItmfItemListFree(list);
  MP4Close(h, 1);

  Bytes f = read_file(out);
  BoxRef ilst;
  ASSERT_TRUE(find_box(f, "moov/udta/meta/ilst", &ilst));
  auto items = child_boxes(f, ilst.offset + 8, ilst.offset + ilst.size);
  ASSERT_EQ(items.size(), 3u);
  // The empty code is stored as a type of zero and still keeps its place as the first item.
  EXPECT_EQ(items[0].type, 0u);  // four zero bytes
  EXPECT_EQ(items[1].type, 0xA96E616Du);
  EXPECT_EQ(code(items[2].type), "----");
  auto data = child_boxes(f, items[0].offset + 8, items[0].offset + items[0].size);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(code(data[0].type), "data");
  // An 8-byte header, 4 bytes of type, 4 of locale and the 8 of the value; the value is therefore
  // compared from payload byte 8.
  EXPECT_EQ(data[0].size, 24u);
  EXPECT_EQ(0, memcmp(data[0].payload(f) + 8, "veltrosa", 8));
  BoxRef hdlr;
  ASSERT_TRUE(find_box(f, "moov/udta/meta/hdlr", &hdlr));
  EXPECT_EQ(0, memcmp(hdlr.payload(f) + 8, "mdirappl", 8));
  std::string tags;
  run("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + out.string() + "'", &tags);
  EXPECT_NE(tags.find("TAG:title=Clip"), std::string::npos) << tags;
}

TEST(WriteRecords, TrackRecordsFrameRateAndSampleRecordsInVnxe) {
  auto out = temp_dir() / "records.mp4";
  MP4FileHandle h = create_recording(out);
  MP4TrackId v = MP4AddH264VideoTrack(h, 90000, kTicks, 16, 16, 66, 0xC0, 30, 3);
  const uint8_t channels = 1, coder = 22;
  const uint8_t rate[4] = {0x40, 0x1F, 0, 0};  // 8000, little-endian as the recorder stores it
  EXPECT_TRUE(Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_CHANNELS, &channels, 1));
  EXPECT_TRUE(Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE, rate, 4));
  EXPECT_TRUE(Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_CODER, &coder, 1));
  // The file size is a kind of record that callers may not set, and the next line names a track
  // that does not exist. Neither may leave a record, which the count of five below confirms.
  EXPECT_FALSE(Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_FILE_SIZE, rate, 4));
  EXPECT_FALSE(Mp4SetExtraInfo(h, 7, MP4_EXTRA_INFO_AUDIO_CODER, &coder, 1));
  Mp4SetSampleExtraInfoFrameRate(h, v, 25);

  // Filled with 9 so that the check can tell bytes the getter wrote from bytes it left alone.
  uint8_t out4[4] = {9, 9, 9, 9};
  EXPECT_EQ(Mp4GetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_CODER, out4, 4), 0);
  EXPECT_EQ(out4[0], 22);  // one byte stored, one byte changed
  EXPECT_EQ(out4[1], 9);
  // This kind was not set for the track, so the call reports -1.
  EXPECT_EQ(Mp4GetExtraInfo(h, v, MP4_EXTRA_INFO_VERSION, out4, 4), -1);

  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint32_t pair[2] = {2, 164};
  // The flag after the sync flag decides whether a sample gets a record. Samples 1 and 3 ask for
  // one, sample 2 does not, and only sample 1 brings the pair of values.
  ASSERT_TRUE(MP4WriteSample(h, v, bytes, 8, kTicks, 0, true, true, 1, 0, pair));
  ASSERT_TRUE(MP4WriteSample(h, v, bytes, 8, kTicks, 0, false, false, 1, 0, nullptr));
  ASSERT_TRUE(MP4WriteSample(h, v, bytes, 8, kTicks, 0, false, true, 0, 1, nullptr));
  MP4Close(h, 1);

  Bytes f = read_file(out);
  BoxRef vnxe;
  ASSERT_TRUE(find_box(f, "moov/udta/vnxe", &vnxe));
  auto recs = child_boxes(f, vnxe.offset + 8, vnxe.offset + vnxe.size);
  // Three track values, the frame rate, and one box that holds the sample records.
  ASSERT_EQ(recs.size(), 5u);
  auto payload = [&](const BoxRef& b) { return Bytes(b.payload(f), b.payload(f) + b.payload_size()); };
  EXPECT_EQ(code(recs[0].type), "vxti");
  // Track, kind, length and value. The records are sorted by kind, not by the order of the calls:
  // the coder was set last but comes first.
  EXPECT_EQ(payload(recs[0]), (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 22}));
  EXPECT_EQ(payload(recs[1]), (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 1}));
  EXPECT_EQ(payload(recs[2]), (Bytes{0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 4, 0x40, 0x1F, 0, 0}));
  EXPECT_EQ(code(recs[3].type), "vxfr");
  EXPECT_EQ(payload(recs[3]), (Bytes{0, 0, 0, 1, 0, 25}));
  EXPECT_EQ(code(recs[4].type), "vxsr");
  // Track 1 and a count of 2, then five words for each record: sample number, the two numbers
  // given after the record flag, and the pair. Sample 2 is absent, and sample 3 has zeros for its
  // missing pair.
  EXPECT_EQ(payload(recs[4]), (Bytes{0, 0, 0, 1, 0, 0, 0, 2,                                        //
                                     0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 164,  //
                                     0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Bad calls fail with MP4v2's failure values and leave the file usable.
TEST(WriteFailures, BadCallsFailAndTheFileStaysPlayable) {
  auto dir = temp_dir();
  // Missing parent directories are not created, so opening fails and no handle is returned.
  EXPECT_EQ(create_recording(dir / "no" / "such" / "dir.mp4"), nullptr);
  EXPECT_EQ(MP4CreateWE(nullptr, 3, 1, 1, nullptr, 1, nullptr, 1, 0), nullptr);

  // A null handle is harmless everywhere.
  MP4Close(nullptr, 0);
  EXPECT_FALSE(MP4SetTimeScale(nullptr, 90000));
  EXPECT_EQ(MP4AddALawAudioTrack(nullptr, 8000), MP4_INVALID_TRACK_ID);
  EXPECT_FALSE(MP4WriteSample(nullptr, 1, nullptr, 0, 1, 0, true, false, 1, 0, nullptr));
  EXPECT_FALSE(MP4WriteFinish(nullptr, 0, 0));
  EXPECT_EQ(MP4ItmfGetItems(nullptr), nullptr);
  // These two calls return nothing, so getting past them is the whole check.
  MP4SetFlieCreateTime(nullptr, 1);
  MP4AddH264SequenceParameterSet(nullptr, 1, nullptr, 0);

  auto out = dir / "bad.mp4";
  MP4FileHandle h = create_recording(out, /*G.711 one sample per write*/ 2);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(MP4SetTimeScale(h, 0));
  // The refused 0 must leave the default scale of 1000 untouched.
  EXPECT_EQ(MP4GetTimeScale(h), 1000u);
  EXPECT_EQ(MP4AddH264VideoTrack(h, 0, kTicks, 16, 16, 66, 0, 30, 3), MP4_INVALID_TRACK_ID);
  MP4TrackId a = MP4AddALawAudioTrack(h, 8000);
  // The refused video track has used up no ID, so the first real track is still number 1.
  ASSERT_EQ(a, 1u);
  uint8_t bytes[160] = {0xD5};
  // Track IDs start at 1 and only one track exists, so 0 and 2 are the nearest wrong ones.
  EXPECT_FALSE(MP4WriteSample(h, 0, bytes, 160, 160, 0, true, false, 1, 0, nullptr));
  EXPECT_FALSE(MP4WriteSample(h, 2, bytes, 160, 160, 0, true, false, 1, 0, nullptr));
  // Null data is refused here because the size is not 0.
  EXPECT_FALSE(MP4WriteSample(h, a, nullptr, 160, 160, 0, true, false, 1, 0, nullptr));
  // 1 << 33 does not fit in the 32-bit durations of the stts table.
  EXPECT_FALSE(MP4WriteSample(h, a, bytes, 160, 1ull << 33, 0, true, false, 1, 0, nullptr));
  EXPECT_FALSE(MP4SetTrackESConfiguration(h, a, bytes, 2));  // not an mp4a track
  EXPECT_FALSE(MP4SetTrackLanguage(h, 9, "eng"));
  EXPECT_FALSE(MP4SetTrackDurationPerChunk(h, 9, 100));
  EXPECT_TRUE(MP4SetTrackLanguage(h, a, "e1g"));  // accepted, stored as 0
  // Good writes after the bad ones, on the same handle: the counts checked at the end include
  // these 50 samples and nothing from the refused calls.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(MP4WriteSample(h, a, bytes, 160, 160, 0, true, false, 1, 0, nullptr));
  // A reader handle is refused by the writing functions.
  MP4FileHandle r = MP4Read(fixture("mp4_h264.mp4").c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(MP4WriteSample(r, 1, bytes, 160, 160, 0, true, false, 1, 0, nullptr));
  EXPECT_EQ(MP4AddALawAudioTrack(r, 8000), MP4_INVALID_TRACK_ID);
  EXPECT_FALSE(MP4WriteFinish(r, 0, 0));
  MP4Close(r, 0);
  MP4Close(h, 1);

  auto s = probe_stream(out, "a:0");
  EXPECT_EQ(s["nb_read_packets"], "50");
  // 50 writes of 160 ticks each.
  EXPECT_EQ(s["duration_ts"], "8000");
  Bytes f = read_file(out);
  BoxRef b;
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/mdhd", &b));
  // The language set from "e1g" was accepted, but a digit has no five-bit code, so the whole field
  // is 0.
  EXPECT_EQ(be32(b.payload(f) + 32) >> 16, 0u);
}

}  // namespace
}  // namespace vnx::test
