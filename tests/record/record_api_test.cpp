// Recording entry points: handle checks, frame checks and settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/handle_kind.h"
#include "record_support.h"
#include "test_paths.h"
#include "varnex/varnex.h"

namespace vnx::test {
namespace {

// Holds one open recording for the length of a test and closes it even when an ASSERT leaves the
// test early. The handle is null if opening failed, so tests check it first. Don't copy an object
// of this type: both copies would close the same handle.
struct Recording {
  void* h = nullptr;
  explicit Recording(const std::string& name) { h = MP4Rt_Open((temp_dir() / name).c_str()); }
  ~Recording() {
    if (h) MP4Rt_Close(h);
  }
};

TEST(RecordApi, RefusesHandlesThatAreNoOpenRecording) {
  // Neither array is a recording; only the first word of each is set. One carries the tag of a
  // reader handle, which is a valid handle of the wrong kind, and the other a value that is no
  // such tag.
  uint32_t reader_like[64] = {kReaderHandleTag};
  uint32_t foreign[64] = {0x12345678};
  // Frame and head are well formed, so the -1 answers below come from the handle and not from the
  // data.
  std::vector<uint8_t> frame = make_frame({0, 0, 0, 1, 0x65, 0x88}, 1, 1000, true);
  SDVFileHead head = make_head(25, 320, 240, MP4_MODE_H264);
  int32_t one = 1;
  void* closed = MP4Rt_Open((temp_dir() / "closed.mp4").c_str());
  ASSERT_NE(closed, nullptr);
  MP4Rt_Close(closed);
  for (void* bad :
       {static_cast<void*>(nullptr), static_cast<void*>(reader_like), static_cast<void*>(foreign), closed}) {
    EXPECT_EQ(MP4Rt_Write(bad, frame.data(), static_cast<int32_t>(frame.size()), 0), -1);
    EXPECT_EQ(MP4Rt_SetStreamAttribute(bad, &head), -1);
    EXPECT_EQ(MP4Rt_SetHevcCodecTag(bad, 1), -1);
    EXPECT_EQ(MP4Rt_SetCreationTime(bad, 1), -1);
    // (a closed handle is not handed to the configuration: that also serves
    // reader handles, whose tag it reads)
    if (bad != nullptr && bad != closed) {
      for (int cmd : {MP4_CMD_USERDATA, MP4_CMD_REPAIRFILE, MP4_CMD_WRITE_AUDIO, MP4_CMD_DECRYPT_KEY,
                      MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM})
        EXPECT_EQ(MP4_SetFunctionConfig(bad, cmd, &one, 4), -1) << cmd;
    }
    // For the closed handle this is a second close, and for the arrays a close of memory on the
    // stack, so nothing may be freed here.
    MP4Rt_Close(bad);  // refused, no crash
  }
  EXPECT_EQ(MP4Rt_Open(nullptr), nullptr);
}

TEST(RecordApi, SettingsAreCheckedAndStored) {
  Recording r("settings.mp4");
  ASSERT_NE(r.h, nullptr);
  // Mode 22 is the only thing wrong with this head: the same head is accepted once the mode is
  // changed.
  SDVFileHead head = make_head(25, 320, 240, 22);
  EXPECT_EQ(MP4Rt_SetStreamAttribute(r.h, &head), -1);
  head.Mode = MP4_MODE_H265;
  EXPECT_EQ(MP4Rt_SetStreamAttribute(r.h, &head), 0);
  EXPECT_EQ(MP4Rt_SetStreamAttribute(r.h, nullptr), -1);
  // Values just outside the accepted tags are refused, on either side.
  EXPECT_EQ(MP4Rt_SetHevcCodecTag(r.h, 2), -1);
  EXPECT_EQ(MP4Rt_SetHevcCodecTag(r.h, -1), -1);
  EXPECT_EQ(MP4Rt_SetHevcCodecTag(r.h, HEVC_ENCODE_TYPE_HVC1), 0);
  EXPECT_EQ(MP4Rt_SetHevcCodecTag(r.h, HEVC_ENCODE_TYPE_HEV1), 0);
  EXPECT_EQ(MP4Rt_SetCreationTime(r.h, 1700000000), 0);

  int32_t v = 1;
  for (int cmd : {MP4_CMD_USERDATA, MP4_CMD_REPAIRFILE, MP4_CMD_WRITE_AUDIO, MP4_CMD_AUDIO_TRANSE_AAC,
                  MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM})
    EXPECT_EQ(MP4_SetFunctionConfig(r.h, cmd, &v, 4), 0) << cmd;
  // A setting that is read as an integer needs its bytes, so length 0 is refused. For the key
  // below, length 0 is valid and has a meaning of its own.
  EXPECT_EQ(MP4_SetFunctionConfig(r.h, MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM, &v, 0), -1);
  EXPECT_EQ(MP4_SetFunctionConfig(r.h, MP4_CMD_AUDIO_TRANSE_AAC, &v, 0), -1);
  uint8_t key[100] = {};
  EXPECT_EQ(MP4_SetFunctionConfig(r.h, MP4_CMD_DECRYPT_KEY, key, 100), 0);
  EXPECT_EQ(MP4_SetFunctionConfig(r.h, MP4_CMD_DECRYPT_KEY, key, -1), -1);
  EXPECT_EQ(MP4_SetFunctionConfig(r.h, MP4_CMD_DECRYPT_KEY, key, 0), 0);  // no decryption
  EXPECT_EQ(MP4_SetFunctionConfig(r.h, MP4_CMD_USERDATA, nullptr, 4), -1);
  // Commands of the other kinds are refused on a recording.
  for (int cmd : {MP4_CMD_REG_CONVERT_CALLBACK, MP4_CMD_GET_FILE_SIZE, MP4_CMD_REG_FILE_OPERATE, MP4_CMD_GET_FILE_INFO,
                  MP4_CMD_GET_FILE_MD5, 13, -1})
    EXPECT_EQ(MP4_SetFunctionConfig(r.h, cmd, &v, 4), -1) << cmd;
  // Recording commands without a handle.
  EXPECT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_USERDATA, &v, 4), -1);
  // The command and its data are acceptable in themselves; only the missing handle is wrong.
  EXPECT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_DECRYPT_KEY, &v, 4), -1);
}

// A frame's declared parts must lie inside the length given.
TEST(RecordApi, RefusesFramesWhosePartsExceedTheLength) {
  Recording r("bounds.mp4");
  ASSERT_NE(r.h, nullptr);
  SDVFileHead head = make_head(25, 320, 240, MP4_MODE_H264);
  ASSERT_EQ(MP4Rt_SetStreamAttribute(r.h, &head), 0);
  std::vector<uint8_t> video = {0, 0, 0, 1, 0x65, 0x88, 0x80};
  struct Case {
    const char* what;
    // 0x80000000 read as a signed 32-bit number is negative and would pass a simple upper bound,
    // so the length must be compared as unsigned or in a wider type.
    uint32_t vlen;
    uint16_t aframes, asize;
    // Bytes added after the 7 bytes of video. Two audio frames of 10 need 20, so 19 is one short
    // and 20 is an exact fit.
    int32_t len_delta;
    int32_t want;
  } cases[] = {
      {"video one byte past", 8, 0, 0, 0, -1},
      {"audio past", 7, 2, 10, 19, -1},
      {"audio product overflowing 16 bits", 7, 0xFFFF, 0xFFFF, 0, -1},
      {"video length 2^31", 0x80000000u, 0, 0, 0, -1},
      {"video length 2^32 - 1", 0xFFFFFFFFu, 0, 0, 0, -1},
      {"fits", 7, 2, 10, 20, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = make_frame(video, 1, 1000, true);
    // The buffer gets its real length first; the header is then overwritten with the declared
    // lengths, so that the two can disagree.
    f.resize(f.size() + static_cast<size_t>(c.len_delta), 0);
    S_FrameHeader h;
    // The header is copied out and back with memcpy because reading the byte buffer through a
    // header pointer would break the aliasing rules.
    std::memcpy(&h, f.data(), 32);
    h.u32VStreamLen = c.vlen;
    h.u16AFrames = c.aframes;
    h.u16AFrameSize = c.asize;
    h.u8ACoder = 99;  // no audio writer: dropped with an error line
    std::memcpy(f.data(), &h, 32);
    int32_t res = MP4Rt_Write(r.h, f.data(), static_cast<int32_t>(f.size()), 0);
    // The frame that fits loses its audio, so its result is only required not to be the refusal.
    // All cases share one recording, so the refused frames before it must not spoil it.
    if (c.want == 0)
      EXPECT_NE(res, -1) << c.what;
    else
      EXPECT_EQ(res, c.want) << c.what;
  }
  std::vector<uint8_t> f = make_frame(video, 1, 1000, true);
  // One byte less than the 32-byte header.
  EXPECT_EQ(MP4Rt_Write(r.h, f.data(), 31, 0), -1);
  f[3] = 0;  // identifier 00 00 00 00
  EXPECT_EQ(MP4Rt_Write(r.h, f.data(), static_cast<int32_t>(f.size()), 0), -1);
}

// A unit must fit the 0x300004-byte assembly buffer: a private sample adds
// 8 bytes to the frame, a picture unit 4.
TEST(RecordApi, UnitsLargerThanTheAssemblyBufferAreRefused) {
  Recording r("large.mp4");
  ASSERT_NE(r.h, nullptr);
  SDVFileHead head = make_head(25, 320, 240, MP4_MODE_H264);
  ASSERT_EQ(MP4Rt_SetStreamAttribute(r.h, &head), 0);
  const uint16_t kEncrypted = 2;
  // 0x2FFFFC + 8 = 0x300004 fills the buffer exactly; one byte more is refused.
  for (size_t len : {size_t{0x2FFFFC}, size_t{0x2FFFFD}}) {
    std::vector<uint8_t> f = make_frame(std::vector<uint8_t>(len, 0x11), 1, 1000, true, kEncrypted);
    EXPECT_EQ(MP4Rt_Write(r.h, f.data(), static_cast<int32_t>(f.size()), 0), len == 0x2FFFFC ? 0 : -1) << len;
  }
  // A picture unit too large for the buffer (the parameter sets are no
  // stream a decoder would take, but they complete the set).
  std::vector<uint8_t> v = {0, 0, 0,    1,    0x67, 0x64, 0, 0x1e, 0xac, 0, 0,
                            0, 1, 0x68, 0xee, 0x3c, 0x80, 0, 0,    0,    1, 0x65};
  // The filler extends the last unit, the 0x65 slice. With its type byte it has 0x300005 bytes,
  // already over the limit before the 4 bytes are added.
  v.resize(v.size() + 0x300004, 0x11);
  std::vector<uint8_t> f = make_frame(v, 2, 1040, true);
  EXPECT_EQ(MP4Rt_Write(r.h, f.data(), static_cast<int32_t>(f.size()), 0), -1);
}

TEST(RecordApi, RecordingWithoutFramesIsAClosedFileWithItsMetadataItem) {
  std::filesystem::path out = temp_dir() / "empty.mp4";
  void* h = MP4Rt_Open(out.c_str());
  ASSERT_NE(h, nullptr);
  MP4Rt_Close(h);
  // The file is read only after the close, which completes it. The checks look for the names
  // anywhere in the raw bytes and do not parse the boxes.
  std::vector<uint8_t> bytes = read_file(out);
  const std::string item = "veltrosa";
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), item.begin(), item.end()), bytes.end());
  const std::string moov = "moov";
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), moov.begin(), moov.end()), bytes.end());
}

TEST(RecordApi, MarkerFramesAreTakenAndWriteNothing) {
  Recording r("marks.mp4");
  ASSERT_NE(r.h, nullptr);
  // The pre-record mark goes with frame number 0 and no video.
  std::vector<uint8_t> pre = make_frame({}, 0, 1000, true, MP4_FRAME_MARK_PRERECORD);
  EXPECT_EQ(MP4Rt_Write(r.h, pre.data(), static_cast<int32_t>(pre.size()), 0), 0);
  std::vector<uint8_t> virt = make_frame(std::vector<uint8_t>(16, 0), 0, 1000, true);
  uint32_t mark = MP4_FRAME_MARK_VIRTUAL;
  // The frame is 32 + 16 = 48 bytes long, so the mark lies at offset 40, eight bytes before the
  // end.
  std::memcpy(virt.data() + virt.size() - 8, &mark, 4);
  EXPECT_EQ(MP4Rt_Write(r.h, virt.data(), static_cast<int32_t>(virt.size()), 0), 0);
  std::vector<uint8_t> zero = make_frame(std::vector<uint8_t>(16, 0), 0, 1000, true);
  // The same frame without the mark is refused, so the mark alone makes the difference.
  EXPECT_EQ(MP4Rt_Write(r.h, zero.data(), static_cast<int32_t>(zero.size()), 0), -1);
}

}  // namespace
}  // namespace vnx::test
