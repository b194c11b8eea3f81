// The private stream file: round trips, and every malformed file refused without over-reading.
#include "privstream/privstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "test_paths.h"

namespace ps = vnx::privstream;

namespace {

// Reads raw bytes without skipping white space. A file that can't be opened gives an empty vector,
// so callers compare sizes or contents.
std::vector<std::uint8_t> slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Replaces what the file held before, which lets the tests reuse one path. The stream is closed on
// return, so a reader opened afterwards sees all the bytes.
void dump(const std::filesystem::path& p, const std::vector<std::uint8_t>& d) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// Writes the low byte first and overwrites in place: 0x00100000 becomes 00 00 10 00. The vector
// must already reach at + 4.
void put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A file of three frames: video only, video + two prefixed sub-frames, audio only.
std::filesystem::path write_sample(const std::filesystem::path& dir) {
  const auto path = dir / "three.sdv";
  ps::Writer w;
  SDVFileHead head = ps::make_head(25, 640, 360, MP4_MODE_H264);
  head.bAudio = 1;
  head.AudioSample = 8000;
  // The checks here are EXPECT, since the fatal ASSERT macros work only in functions returning
  // void and this one returns the path.
  EXPECT_EQ(w.open(path.string(), head), ps::Status::kOk);
  const std::vector<std::uint8_t> v1 = {0, 0, 0, 1, 0x65, 1, 2, 3};
  const std::vector<std::uint8_t> v2 = {0, 0, 1, 0x41, 9};
  // Each sub-frame is 164 bytes: a 4-byte prefix written over the start of the fill, then 160
  // bytes of audio. The two fills differ so that a reader mixing up the parts is caught.
  std::vector<std::uint8_t> a1(164, 0xD5), a2(164, 0x55);
  ps::make_audio_prefix(160, a1.data());
  ps::make_audio_prefix(160, a2.data());
  // Only number, time, type and coder are set by the caller. The frame id, the sizes and the audio
  // count stay zero here, and the writer fills them in from the parts it is given.
  S_FrameHeader h{};
  h.u32FrameNO = 1;
  h.u32TimeStamp = 1000;
  EXPECT_EQ(w.write_frame(h, v1), ps::Status::kOk);
  h.u8FrameType = 1;
  h.u32FrameNO = 2;
  h.u32TimeStamp = 1040;
  h.u8ACoder = MP4_ACODER_ALAW;
  const std::span<const std::uint8_t> parts[] = {a1, a2};
  EXPECT_EQ(w.write_frame(h, v2, parts), ps::Status::kOk);
  h.u32FrameNO = 3;
  h.u32TimeStamp = 1080;
  // The third frame has no video and takes only the first sub-frame. The same header is passed
  // again, so no length from the frame before may leak into this one.
  EXPECT_EQ(w.write_frame(h, {}, std::span(parts, 1)), ps::Status::kOk);
  EXPECT_EQ(w.close(), ps::Status::kOk);
  return path;
}

}  // namespace

TEST(PrivStream, RoundTripKeepsHeadFramesAndLayout) {
  const auto path = write_sample(vnx::test::temp_dir());
  const auto bytes = slurp(path);
  // Head 88, then frames of 40, 365 and 196 bytes, 689 in all. The other tests use these offsets
  // too, so a change to write_sample must be carried over to them.
  ASSERT_EQ(bytes.size(), 88u + (32 + 8) + (32 + 5 + 328) + (32 + 164));
  // On disk: little-endian, frame id bytes 00 00 00 02, cover word at 24.
  EXPECT_EQ(std::memcmp(bytes.data() + 88, "\x00\x00\x00\x02", 4), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 24, "S MULTI-MEDIA STREAM (H.264)", 28), 0);
  EXPECT_EQ(bytes[6], 21);

  ps::Reader r;
  ASSERT_EQ(r.open(path.string()), ps::Status::kOk);
  EXPECT_EQ(r.head().Width, 640);
  EXPECT_EQ(r.head().Height, 360);
  EXPECT_EQ(r.head().AudioSample, 8000u);
  ps::FrameView f;
  ASSERT_EQ(r.next(&f), ps::Status::kOk);
  EXPECT_EQ(f.header.u8FrameType, 0);
  EXPECT_EQ(f.header.u32FrameSize, 40u);
  EXPECT_EQ(f.video.size(), 8u);
  EXPECT_TRUE(f.audio.empty());
  ASSERT_EQ(r.next(&f), ps::Status::kOk);
  EXPECT_EQ(f.header.u32FrameNO, 2u);
  EXPECT_EQ(f.header.u16AFrames, 2);
  EXPECT_EQ(f.header.u16AFrameSize, 164);
  EXPECT_EQ(f.header.u32FrameSize, 32u + 5 + 328);
  EXPECT_EQ(f.video[3], 0x41);
  ASSERT_EQ(f.audio_part(1).size(), 164u);
  EXPECT_TRUE(ps::has_audio_prefix(f.audio_part(1)));
  EXPECT_EQ(f.audio_part(1)[2], 80);  // half of 160
  // Byte 4 is the first after the prefix; 0x55 is the fill of the second sub-frame, which shows
  // that parts are counted from 0.
  EXPECT_EQ(f.audio_part(1)[4], 0x55);
  // An index past the last part gives an empty view instead of reading on into the next frame.
  EXPECT_TRUE(f.audio_part(2).empty());
  ASSERT_EQ(r.next(&f), ps::Status::kOk);
  EXPECT_TRUE(f.video.empty());
  EXPECT_EQ(f.audio.size(), 164u);
  // Stopping exactly on a frame boundary is the normal end, not a truncated file.
  EXPECT_EQ(r.next(&f), ps::Status::kEnd);
  EXPECT_EQ(r.position(), bytes.size());
  // Seeking back to the first frame reads it again.
  ASSERT_EQ(r.seek(ps::kHeadSize), ps::Status::kOk);
  ASSERT_EQ(r.next(&f), ps::Status::kOk);
  EXPECT_EQ(f.header.u32FrameNO, 1u);
  // One byte beyond the end of the file is refused as a position.
  EXPECT_EQ(r.seek(bytes.size() + 1), ps::Status::kBadArgument);
}

TEST(PrivStream, MalformedFilesAreRefusedAtTheBadFrame) {
  const auto dir = vnx::test::temp_dir();
  const auto good = slurp(write_sample(dir));
  const std::size_t second = 88 + 40;  // offset of frame 2
  // Each case damages a fresh copy of the good file. Cutting 164 + 20 bytes from the 196-byte last
  // frame leaves 12 bytes of its header.
  struct Case {
    const char* name;
    // Gets the file and the offset of frame 2. The lambdas capture nothing, which is what lets
    // them convert to a plain function pointer.
    void (*mend)(std::vector<std::uint8_t>&, std::size_t);
    ps::Status want;
    bool at_third = false;  // the fault lies in frame 3, else in frame 2
  } cases[] = {
      {"truncated last frame", [](auto& d, std::size_t) { d.resize(d.size() - 1); }, ps::Status::kTruncated, true},
      {"truncated header", [](auto& d, std::size_t) { d.resize(d.size() - 164 - 20); }, ps::Status::kTruncated, true},
      {"id byte-swapped", [](auto& d, std::size_t at) { put32(d, at, 0x00000002); }, ps::Status::kBadFrameId},
      {"video length past the file",
       [](auto& d, std::size_t at) {
         put32(d, at + 20, 0x00100000);
         // The frame size is raised together with the video length so that the two agree.
         // Otherwise the answer would be kBadLength and the check against the end of the file
         // would not be reached.
         put32(d, at + 4, 32 + 0x00100000 + 328);
       },
       ps::Status::kTruncated},
      {"video length 2^32-1",
       [](auto& d, std::size_t at) {
         // The parts need 32 + 0xFFFFFFFF + 328 bytes, which does not equal the declared
         // 0xFFFFFFFF. In 32-bit arithmetic the sum would wrap to 359, so it has to be formed in a
         // wider type.
         put32(d, at + 20, 0xFFFFFFFF);
         put32(d, at + 4, 0xFFFFFFFF);
       },
       ps::Status::kBadLength},
      {"audio count x size past the file",
       [](auto& d, std::size_t at) {
         // Count and size both become 65535, while the frame size field still says 365, so the
         // header contradicts itself.
         d[at + 24] = 0xFF;
         d[at + 25] = 0xFF;
         d[at + 26] = 0xFF;
         d[at + 27] = 0xFF;
       },
       ps::Status::kBadLength},
      {"frame size disagrees", [](auto& d, std::size_t at) { put32(d, at + 4, 100); }, ps::Status::kBadLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = good;
    c.mend(d, second);
    const auto path = dir / "bad.sdv";
    dump(path, d);
    ps::Reader r;
    ASSERT_EQ(r.open(path.string()), ps::Status::kOk);
    ps::FrameView f;
    // Frame 1 is untouched in each case and must still be readable.
    ASSERT_EQ(r.next(&f), ps::Status::kOk);
    {
      ps::Status s = ps::Status::kOk;
      // Reads on to the first status other than kOk. For a fault in frame 3 this passes over the
      // good frame 2 first; kEnd would stop the loop too and then fail the comparison.
      while ((s = r.next(&f)) == ps::Status::kOk) {
      }
      EXPECT_EQ(s, c.want);
    }
    // A refused frame is not skipped: the position stays where the bad frame begins.
    EXPECT_EQ(r.position(), c.at_third ? second + 32 + 5 + 328 : second);
  }
  // A file shorter than the head.
  const auto tiny = dir / "tiny.sdv";
  dump(tiny, std::vector<std::uint8_t>(good.begin(), good.begin() + 87));
  ps::Reader r;
  EXPECT_EQ(r.open(tiny.string()), ps::Status::kBadHead);
  EXPECT_EQ(r.open((dir / "missing.sdv").string()), ps::Status::kIoError);
  // A head with no frames is an empty stream.
  dump(tiny, std::vector<std::uint8_t>(good.begin(), good.begin() + 88));
  // The same reader is opened again after two failed attempts, so a failed open must leave it
  // usable.
  ASSERT_EQ(r.open(tiny.string()), ps::Status::kOk);
  ps::FrameView f;
  EXPECT_EQ(r.next(&f), ps::Status::kEnd);
}

TEST(PrivStream, ParseFrameInMemoryNeverReadsPastTheBuffer) {
  // Exactly one frame: 32 bytes of header, 6 of video and 4 of audio.
  std::vector<std::uint8_t> frame(32 + 10, 0);
  S_FrameHeader h{};
  h.u32FrameID = MP4_FRAME_ID;
  h.u32VStreamLen = 6;
  h.u16AFrames = 1;
  h.u16AFrameSize = 4;
  h.u32FrameSize = 42;
  ps::encode_frame_header(h, frame.data());
  ps::FrameView v;
  ASSERT_EQ(ps::parse_frame(frame, &v), ps::Status::kOk);
  EXPECT_EQ(v.video.size(), 6u);
  EXPECT_EQ(v.audio.size(), 4u);
  // 41 bytes hold the header but not the last audio byte, and 31 do not even hold the header. Both
  // are truncation, not a bad length.
  EXPECT_EQ(ps::parse_frame(std::span(frame).first(41), &v), ps::Status::kTruncated);
  EXPECT_EQ(ps::parse_frame(std::span(frame).first(31), &v), ps::Status::kTruncated);
  // A longer buffer: the view covers only the declared frame.
  frame.resize(60);
  ASSERT_EQ(ps::parse_frame(frame, &v), ps::Status::kOk);
  EXPECT_EQ(v.bytes.size(), 42u);
  // u32FrameSize is only advisory when the caller says so (the writer goes by the length).
  put32(frame, 4, 7);
  // The parts still need 42 bytes, so a declared size of 7 is an error by default. With false as
  // the last argument the parts alone decide.
  EXPECT_EQ(ps::parse_frame(frame, &v), ps::Status::kBadLength);
  EXPECT_EQ(ps::parse_frame(frame, &v, false), ps::Status::kOk);
}

TEST(PrivStream, FrameMarksAndPrefix) {
  S_FrameHeader h{};
  h.reserved = MP4_FRAME_MARK_PRERECORD;
  EXPECT_TRUE(ps::is_prerecord(h));
  EXPECT_TRUE(ps::audio_in_video(h));  // 0x7788: bits 6-7 are 2
  // The low four bits of 0x7788 are 8, so the pre-record mark is not mistaken for the encryption
  // mark 2.
  EXPECT_FALSE(ps::is_encrypted(h));
  h.u32FrameNO = 5;
  // The same mark under a frame number other than 0 is no pre-record mark, so an ordinary numbered
  // frame is not taken for one.
  EXPECT_FALSE(ps::is_prerecord(h));
  h.reserved = 0xFF82;
  EXPECT_TRUE(ps::is_encrypted(h));
  EXPECT_TRUE(ps::audio_in_video(h));
  h.reserved = 0xFFF2;
  EXPECT_TRUE(ps::is_encrypted(h));
  // In 0xF2 bits 6-7 are 3, not 2 as in 0x82. The field is compared as a whole; testing bit 7
  // alone would give the wrong answer here.
  EXPECT_FALSE(ps::audio_in_video(h));

  // A 32-byte frame is virtual only when its bytes 24-27 hold the mark.
  std::vector<std::uint8_t> frame(32, 0);
  EXPECT_FALSE(ps::is_virtual(frame));
  put32(frame, 24, MP4_FRAME_MARK_VIRTUAL);
  EXPECT_TRUE(ps::is_virtual(frame));
  put32(frame, 12, 1);
  // The mark alone is not enough: a nonzero word at offset 12 makes it an ordinary frame again.
  EXPECT_FALSE(ps::is_virtual(frame));

  std::uint8_t p[4];
  ps::make_audio_prefix(320, p);
  // Half of 320 is 160, stored in the third byte.
  EXPECT_EQ(std::vector<std::uint8_t>(p, p + 4), (std::vector<std::uint8_t>{0, 1, 160, 0}));
  ps::make_audio_prefix(1020, p);  // half is 510: the low 8 bits
  EXPECT_EQ(p[2], 510 & 0xFF);
}

// Frames gathered by the caller and handed over as runs: the same file as frame by frame,
// through either kind of buffering, the frames counted and the head rewritten in place.
TEST(PrivStream, RunsOfFramesMakeTheSameFile) {
  const auto dir = vnx::test::temp_dir();
  const auto want = slurp(write_sample(dir));
  ASSERT_GT(want.size(), 88u + 40u);
  SDVFileHead head{};
  {
    ps::Reader r;
    ASSERT_EQ(r.open((dir / "three.sdv").string()), ps::Status::kOk);
    // The head is taken from the finished file, so that the copies can match it byte for byte.
    head = r.head();
  }
  // A view into want, which must therefore stay alive and unchanged while the runs are written.
  const std::span<const std::uint8_t> frames(want.data() + 88, want.size() - 88);
  struct Case {
    const char* name;
    ps::Writer::Buffering buffering;
    // 40 bytes is the first frame, 32 of header and 8 of video, so a split falls on a frame
    // boundary.
    std::size_t split;  // bytes of the first run: the first frame, or all three
  } const cases[] = {{"buffered_one_run", ps::Writer::Buffering::kBuffered, frames.size()},
                     {"caller_one_run", ps::Writer::Buffering::kCallerRuns, frames.size()},
                     {"caller_two_runs", ps::Writer::Buffering::kCallerRuns, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (std::string(c.name) + ".sdv");
    ps::Writer w;
    ASSERT_EQ(w.open(path.string(), head, c.buffering), ps::Status::kOk);
    // The caller states how many frames a run holds: 3 in one run, or 1 followed by 2. The total
    // is checked below through frames_written.
    const std::uint64_t first = c.split == frames.size() ? 3 : 1;
    ASSERT_EQ(w.write_raw(frames.first(c.split), first), ps::Status::kOk);
    if (c.split < frames.size()) {
      ASSERT_EQ(w.write_raw(frames.subspan(c.split), 2), ps::Status::kOk);
    }
    EXPECT_EQ(w.frames_written(), 3u);
    // The count includes the 88-byte head, so it equals the size of the whole file.
    EXPECT_EQ(w.bytes_written(), want.size());
    // Writing the head again must not move the end of the file or disturb the frames after it; the
    // comparison after close shows both.
    ASSERT_EQ(w.rewrite_head(head), ps::Status::kOk);
    ASSERT_EQ(w.close(), ps::Status::kOk);
    EXPECT_EQ(slurp(path), want);
  }
}

TEST(PrivStream, WriterRefusesPartsThatDoNotFitTheFields) {
  const auto dir = vnx::test::temp_dir();
  ps::Writer w;
  ASSERT_EQ(w.open((dir / "w.sdv").string(), ps::make_head(25, 0, 0, MP4_MODE_H265)), ps::Status::kOk);
  std::vector<std::uint8_t> a(10), b(12), big(70000);
  // A frame header has one size field for all its sub-frames, so parts of 10 and 12 bytes can't be
  // described.
  const std::span<const std::uint8_t> mixed[] = {a, b};
  EXPECT_EQ(w.write_frame({}, {}, mixed), ps::Status::kBadArgument);
  // 70000 does not fit the 16-bit size field, whose largest value is 65535; cut short it would be
  // stored as 4464.
  const std::span<const std::uint8_t> huge[] = {big};
  EXPECT_EQ(w.write_frame({}, {}, huge), ps::Status::kBadArgument);
  EXPECT_EQ(w.frames_written(), 0u);
  EXPECT_EQ(w.close(), ps::Status::kOk);
  const auto bytes = slurp(dir / "w.sdv");
  // The refused frames left nothing behind: the file is just its head.
  ASSERT_EQ(bytes.size(), 88u);
  EXPECT_EQ(std::memcmp(bytes.data() + 24, "S MULTI-MEDIA STREAM (H.265)", 28), 0);
  // Missing directories are not created.
  EXPECT_EQ(w.open((dir / "no" / "such" / "dir.sdv").string(), {}), ps::Status::kIoError);
}
