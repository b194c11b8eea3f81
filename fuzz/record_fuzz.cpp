// Fuzz target: arbitrary bytes cut into private frames and recorded with
// MP4Rt_Write. Byte 0 chooses the stream description and options; then each
// frame is a u16 little-endian length and that many bytes, whose first 32
// (when there are 32) get a valid frame identifier so the frame reaches the
// writers. Nothing may be read past a frame, whatever its header declares.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scratch_path.h"
#include "varnex/varnex.h"

// The library's log stays off: every rejected frame would write a record.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TRELM_LOG_FILE", "off", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string path = fuzz_scratch_path("varnex_record_fuzz") + ".mp4";
  void* h = MP4Rt_Open(path.c_str());
  if (h == nullptr) return 0;
  const uint8_t opts = data[0];
  SDVFileHead head{};
  head.FrameRate = 25;
  head.Mode = (opts & 1) ? MP4_MODE_H265 : MP4_MODE_H264;
  head.AudioSample = (opts & 2) ? 8000 : 0;
  head.AChannels = 1;
  if (opts & 4) MP4Rt_SetStreamAttribute(h, &head);
  int32_t v = (opts >> 3) & 1;
  MP4_SetFunctionConfig(h, MP4_CMD_USERDATA, &v, 4);
  v = (opts >> 4) & 1;
  MP4_SetFunctionConfig(h, MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM, &v, 4);
  v = (opts >> 5) & 1;
  MP4_SetFunctionConfig(h, MP4_CMD_REPAIRFILE, &v, 4);
  size_t pos = 1;
  std::vector<uint8_t> frame;
  while (pos + 2 <= size) {
    size_t len = data[pos] | size_t(data[pos + 1]) << 8;
    pos += 2;
    if (len > size - pos) len = size - pos;
    // An exact-size copy, so the sanitizer sees any read past the frame.
    frame.assign(data + pos, data + pos + len);
    if (frame.size() >= 4) {
      const uint32_t id = MP4_FRAME_ID;
      std::memcpy(frame.data(), &id, 4);
    }
    std::vector<uint8_t> exact(frame);
    MP4Rt_Write(h, exact.data(), static_cast<int32_t>(exact.size()), 0);
    pos += len;
  }
  MP4Rt_Close(h);
  ::unlink(path.c_str());
  return 0;
}
