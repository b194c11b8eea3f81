// Entry points refuse handles of the other kind, closed handles and foreign
// pointers without reading through them (ASan builds catch any read).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "test_paths.h"
#include "varnex/varnex.h"

namespace {

TEST(Handles, ClosedForeignAndOtherKindAreRefused) {
  auto dir = vnx::test::temp_dir();
  void* rec = MP4Rt_Open((dir / "a.mp4").c_str());
  ASSERT_NE(rec, nullptr);
  int32_t one = 1;
  EXPECT_EQ(MP4_SetFunctionConfig(rec, MP4_CMD_USERDATA, &one, 4), 0);

  // a recording is not a reader
  uint8_t buf[64];
  EXPECT_EQ(MP4_Read(rec, buf, sizeof buf), -1);
  EXPECT_EQ(MP4_Close(rec), -1);
  S_MP4FileInfo info{};
  EXPECT_EQ(MP4_SetFunctionConfig(rec, MP4_CMD_GET_FILE_INFO, &info, sizeof info), -1);
  MP4Rt_Close(rec);

  // closed: its memory is gone, so nothing may read it
  uint8_t frame[32] = {0, 0, 0, 2};
  EXPECT_EQ(MP4Rt_Write(rec, frame, sizeof frame, 0), -1);
  EXPECT_EQ(MP4_SetFunctionConfig(rec, MP4_CMD_USERDATA, &one, 4), -1);
  EXPECT_EQ(MP4Rt_SetHevcCodecTag(rec, HEVC_ENCODE_TYPE_HVC1), -1);

  // a reader is not a recording; then closed
  void* rd = MP4_Open(vnx::test::fixture("mp4_h264.mp4").c_str());
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(MP4Rt_Write(rd, frame, sizeof frame, 0), -1);
  EXPECT_EQ(MP4_SetFunctionConfig(rd, MP4_CMD_USERDATA, &one, 4), -1);
  EXPECT_EQ(MP4_SetFunctionConfig(rd, MP4_CMD_GET_FILE_INFO, &info, sizeof info), 0);
  MP4_Close(rd);
  EXPECT_EQ(MP4_Read(rd, buf, sizeof buf), -1);
  EXPECT_EQ(MP4_GetMaxPrivateFrameSize(rd), 0u);
  EXPECT_EQ(MP4_SetFunctionConfig(rd, MP4_CMD_GET_FILE_INFO, &info, sizeof info), -1);

  // foreign pointers, even ones that begin with a kind tag
  std::vector<uint32_t> fake(64, 0x56585254u);  // "VXRT"
  EXPECT_EQ(MP4Rt_Write(fake.data(), frame, sizeof frame, 0), -1);
  fake.assign(64, 0x56585244u);  // "VXRD"
  EXPECT_EQ(MP4_Read(fake.data(), buf, sizeof buf), -1);
  EXPECT_EQ(MP4_SetFunctionConfig(fake.data(), MP4_CMD_GET_FILE_INFO, &info, sizeof info), -1);
}

}  // namespace
