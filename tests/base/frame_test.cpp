// Frame marks, declared parts and the stream-header dump.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/frame.h"
#include "loaders/CLS_TrelmApi.h"
#include "log_capture.h"

// Checks the frame-header helpers on small buffers built by hand, then the log lines written by
// the stream-header dump. The frame tests copy raw bytes into an S_FrameHeader through read_header
// and question that copy, while is_virtual takes the bytes themselves. The dump tests share one
// LogCapture instance, so each loads the log library and clears the capture before the call it
// examines.
VNX_TEST_CAPTURE_LOG(300);

namespace {

// Builds a zero-filled frame with the header copied to its front. len must be at least
// sizeof(S_FrameHeader), or the copy runs past the vector.
std::vector<uint8_t> make_frame(uint32_t frame_no, uint16_t reserved, size_t len = 32) {
  std::vector<uint8_t> f(len, 0);
  S_FrameHeader h{};
  h.u32FrameID = MP4_FRAME_ID;
  h.u32FrameNO = frame_no;
  h.reserved = reserved;
  std::memcpy(f.data(), &h, sizeof h);
  return f;
}

}  // namespace

TEST(FrameMarks, FrameIdIsBytes00000002) {
  // The bytes are spelled out rather than taken from MP4_FRAME_ID, so a constant with its byte
  // order reversed would fail here.
  const uint8_t good[32] = {0, 0, 0, 2};
  const uint8_t bad[32] = {2, 0, 0, 0};
  S_FrameHeader h;
  ASSERT_TRUE(vnx::frame::read_header(good, sizeof good, &h));
  EXPECT_TRUE(vnx::frame::has_frame_id(h));
  ASSERT_TRUE(vnx::frame::read_header(bad, sizeof bad, &h));
  EXPECT_FALSE(vnx::frame::has_frame_id(h));
  // One byte short of the 32-byte header is refused.
  EXPECT_FALSE(vnx::frame::read_header(good, 31, &h));
}

TEST(FrameMarks, BitTestsAndMarkerFrames) {
  struct Case {
    uint32_t frame_no;
    uint16_t reserved;
    bool prerecord, encrypted, audio_in_video;
  };
  // The rows fit two-bit fields in the low byte of reserved: encrypted when bits 0-1 are binary
  // 10, audio in video when bits 6-7 are. 0xC3 has 11 in both and must match neither, which rules
  // out testing a single bit. 30600 is 0x7788, whose low byte 0x88 gives audio but no encryption;
  // it counts as prerecord only with frame number 0.
  for (const Case& c :
       {Case{0, 30600, true, false, true}, Case{5, 30600, false, false, true}, Case{1, 0xFF82, false, true, true},
        Case{1, 0xFFF2, false, true, false}, Case{0, 0, false, false, false}, Case{1, 2, false, true, false},
        Case{1, 0x80, false, false, true}, Case{1, 0xC3, false, false, false}}) {
    SCOPED_TRACE(c.reserved);
    auto f = make_frame(c.frame_no, c.reserved);
    S_FrameHeader h;
    ASSERT_TRUE(vnx::frame::read_header(f.data(), f.size(), &h));
    EXPECT_EQ(vnx::frame::is_prerecord(h), c.prerecord);
    EXPECT_EQ(vnx::frame::is_encrypted(h), c.encrypted);
    EXPECT_EQ(vnx::frame::audio_in_video(h), c.audio_in_video);
    EXPECT_FALSE(vnx::frame::is_virtual(f.data(), f.size()));
  }
}

// In a 32-byte frame the mark lies inside the header, over its last eight bytes; in the 100-byte
// frame it lies at byte 92, well past the header.
TEST(FrameMarks, VirtualFrameMarkSitsEightBytesBeforeTheEnd) {
  auto f = make_frame(0, 0);
  const uint32_t mark = 0x0123ABCD;
  std::memcpy(f.data() + 24, &mark, 4);  // 32-byte frame: length - 8 is byte 24
  EXPECT_TRUE(vnx::frame::is_virtual(f.data(), f.size()));
  auto g = make_frame(3, 0);
  std::memcpy(g.data() + 24, &mark, 4);
  EXPECT_FALSE(vnx::frame::is_virtual(g.data(), g.size()));  // needs frame number 0
  auto longer = make_frame(0, 0, 100);
  std::memcpy(longer.data() + 92, &mark, 4);
  EXPECT_TRUE(vnx::frame::is_virtual(longer.data(), longer.size()));
  // With length 99 the mark is looked for at byte 91, one byte early, so the same data no longer
  // matches.
  EXPECT_FALSE(vnx::frame::is_virtual(longer.data(), 99));
}

// The first case needs 32 + 100 + 2 * 160 = 452 bytes, so 451 is one too few.
TEST(FrameParts, DeclaredSizeIsCheckedIn64Bits) {
  S_FrameHeader h{};
  h.u32VStreamLen = 100;
  h.u16AFrames = 2;
  h.u16AFrameSize = 160;
  EXPECT_EQ(vnx::frame::declared_size(h), 32u + 100u + 320u);
  EXPECT_TRUE(vnx::frame::parts_fit(h, 452));
  EXPECT_FALSE(vnx::frame::parts_fit(h, 451));
  h.u32VStreamLen = 0xFFFFFFFFu;
  h.u16AFrames = 0xFFFF;
  h.u16AFrameSize = 0xFFFF;
  // The true sum is 8589803552. Cut to 32 bits it would be 4294836256, which is below the size
  // passed next and would wrongly fit.
  EXPECT_EQ(vnx::frame::declared_size(h), 32ull + 0xFFFFFFFFull + 0xFFFFull * 0xFFFFull);
  EXPECT_FALSE(vnx::frame::parts_fit(h, 0xFFFFFFFFull));
}

TEST(StreamHead, DumpWritesOneDebugLinePerField) {
  ASSERT_EQ(LoadOSSDK(), 0);
  auto& cap = vnx::test::LogCapture::instance();
  cap.clear();
  SDVFileHead h{};
  h.FrameRate = 25;
  h.Width = 1920;
  h.Height = 1080;
  h.Mode = MP4_MODE_H264;
  h.bAudio = 1;
  h.Year = 2026;
  h.Month = 12;
  h.Day = 23;
  h.Hour = 1;
  h.Minute = 2;
  h.Second = 3;
  h.CoverMask = 0xFFFF;
  // Copies the 28 characters without a terminator; the zeroed struct supplies it.
  std::memcpy(h.cCovWord, "S MULTI-MEDIA STREAM (H.264)", 28);
  // Too large for a signed 32-bit integer, so the expected text shows this field is printed
  // unsigned, whereas TotalSize below comes out as -1.
  h.m_uiFrameNoDiff = 4000000000u;
  h.TriggerHigh = 5;
  h.TriggerLow = 6;
  h.reserved = 36;
  h.AChannels = 1;
  h.BitsPerSample = 16;
  h.AudioSample = 8000;
  h.TotalSize = 0xFFFFFFFFu;
  h.FrameCount = 250;
  Inner_ShowSDVFileHeadInfo(&h, sizeof h);
  // Fields are expected in alphabetical order ignoring case, not in the order set above, and the
  // whole list is compared, so a moved line fails too.
  std::vector<std::string> want = {
      "\nSDVFileHead Info begin:",   " AChannels      =1",    " AudioSample    =8000",
      " bAudio         =1",          " BitsPerSample  =16",   " cCovWord       =S MULTI-MEDIA STREAM (H.264)",
      " CoverMask      =65535",      " Day            =23",   " FrameCount     =250",
      " FrameRate      =25",         " Height         =1080", " Hour           =1",
      " Minute         =2",          " Mode           =21",   " Month          =12",
      " m_uiFrameNoDiff=4000000000", " reserved       =36",   " Second         =3",
      " TotalSize      =-1",         " TriggerHigh    =5",    " TriggerLow     =6",
      " Width          =1920",       " Year           =2026", "\nSDVFileHead Info end.",
  };
  EXPECT_EQ(cap.debugs(), want);
  EXPECT_TRUE(cap.errors().empty());

  // a full 36-byte cover word is not read past
  std::memset(h.cCovWord, 'W', sizeof h.cCovWord);
  // Without this the first dump's lines would still be counted and the size check below would
  // fail.
  cap.clear();
  Inner_ShowSDVFileHeadInfo(&h, sizeof h);
  auto lines = cap.debugs();
  // Must be an ASSERT, since lines[5] is read next.
  ASSERT_EQ(lines.size(), want.size());
  EXPECT_EQ(lines[5], " cCovWord       =" + std::string(36, 'W'));
}

// Each call breaks one condition: a real header with 87 bytes, then a null one with 88.
TEST(StreamHead, DumpRefusesShortOrNullHeader) {
  ASSERT_EQ(LoadOSSDK(), 0);
  auto& cap = vnx::test::LogCapture::instance();
  cap.clear();
  SDVFileHead h{};
  Inner_ShowSDVFileHeadInfo(&h, 87);
  Inner_ShowSDVFileHeadInfo(nullptr, 88);
  auto errors = cap.errors();
  ASSERT_EQ(errors.size(), 2u);
  char want[64];
  // The header's address changes between runs, so this text is built here; (nil) is how glibc
  // prints a null %p.
  std::snprintf(want, sizeof want, " Input parameters is error![%p][87]", static_cast<void*>(&h));
  EXPECT_EQ(errors[0], want);
  EXPECT_EQ(errors[1], " Input parameters is error![(nil)][88]");
  // A refused header writes not even the opening line of the dump.
  EXPECT_TRUE(cap.debugs().empty());
}
