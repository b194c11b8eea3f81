// Fuzz target: mutated private frames through MP4Rt_Write, with the frame
// layout kept consistent so mutations reach the writers rather than the
// length checks. Byte 0 chooses the setting:
//   bit 0     H.265 (else H.264)
//   bits 1-3  audio kind: none, A-law, mu-law, ADPCM, AAC (value mod 5)
//   bit 4     frames marked encrypted, a decryption key set
//   bit 5     audio inside the video sample
//   bit 6     stream description set first
//   bit 7     hvc1 tag and user data
// The rest is a sequence of private frames as an SDV file holds them (header,
// video, audio). Each header gets the frame identifier, the chosen audio
// coder and marks, and lengths cut down to the bytes that are left; every
// frame is handed over in an exact-size copy so a read past it is seen.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scratch_path.h"
#include "varnex/varnex.h"

namespace {

const uint8_t kCoders[] = {0, MP4_ACODER_ALAW, MP4_ACODER_ULAW, MP4_ACODER_ADPCM, MP4_ACODER_AAC};

}  // namespace

// The library's log stays off: every rejected frame would write a record.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TRELM_LOG_FILE", "off", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string path = fuzz_scratch_path("varnex_record_frames_fuzz") + ".mp4";
  void* h = MP4Rt_Open(path.c_str());
  if (h == nullptr) return 0;
  const uint8_t opts = data[0];
  const bool hevc = opts & 1;
  const uint8_t coder = kCoders[((opts >> 1) & 7) % 5];
  const bool encrypted = opts & 0x10;
  const bool in_video = opts & 0x20;
  if (opts & 0x40) {
    SDVFileHead head{};
    head.FrameRate = 25;
    head.Width = 64;
    head.Height = 64;
    head.Mode = hevc ? MP4_MODE_H265 : MP4_MODE_H264;
    head.bAudio = coder != 0;
    head.AChannels = 1;
    head.BitsPerSample = coder == MP4_ACODER_AAC ? 16 : 8;
    head.AudioSample = coder == MP4_ACODER_AAC ? 16000 : 8000;
    MP4Rt_SetStreamAttribute(h, &head);
  }
  if (opts & 0x80) {
    if (hevc) MP4Rt_SetHevcCodecTag(h, HEVC_ENCODE_TYPE_HVC1);
    int32_t on = 1;
    MP4_SetFunctionConfig(h, MP4_CMD_USERDATA, &on, 4);
  }
  if (encrypted) {
    char key[] = "fuzz-key-0123456";
    MP4_SetFunctionConfig(h, MP4_CMD_DECRYPT_KEY, key, static_cast<int32_t>(sizeof key - 1));
  }
  size_t pos = 1;
  std::vector<uint8_t> frame;
  while (size - pos >= sizeof(S_FrameHeader)) {
    S_FrameHeader fh;
    std::memcpy(&fh, data + pos, sizeof fh);
    const size_t left = size - pos - sizeof fh;
    if (fh.u32VStreamLen > left) fh.u32VStreamLen = static_cast<uint32_t>(left);
    const size_t audio_left = left - fh.u32VStreamLen;
    if (coder == 0) {
      fh.u16AFrames = 0;
    } else if (fh.u16AFrameSize == 0 || uint64_t(fh.u16AFrames) * fh.u16AFrameSize > audio_left) {
      fh.u16AFrames = fh.u16AFrameSize == 0 ? 0 : static_cast<uint16_t>(audio_left / fh.u16AFrameSize);
    }
    const size_t len = sizeof fh + fh.u32VStreamLen + size_t(fh.u16AFrames) * fh.u16AFrameSize;
    fh.u32FrameID = MP4_FRAME_ID;
    fh.u32FrameSize = static_cast<uint32_t>(len);
    fh.u8ACoder = coder;
    // keep the mutated mark bits (pre-record, virtual) unless a mark is chosen
    if (encrypted)
      fh.reserved = in_video ? MP4_FRAME_RESERVED_ENCRYPTED_AUDIO_IN_VIDEO : MP4_FRAME_RESERVED_ENCRYPTED;
    else if (in_video)
      fh.reserved = static_cast<uint16_t>((fh.reserved & ~0xC0u) | 0x80u);
    frame.assign(data + pos, data + pos + len);
    std::memcpy(frame.data(), &fh, sizeof fh);
    MP4Rt_Write(h, frame.data(), static_cast<int32_t>(frame.size()), 0);
    pos += len;
  }
  MP4Rt_Close(h);
  ::unlink(path.c_str());
  return 0;
}
