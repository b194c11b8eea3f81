// The private frame and its marks. Every test of a frame's marks goes through
// these helpers, so the bit tests live in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "varnex/varnex.h"

namespace vnx::frame {

inline constexpr size_t kHeaderSize = sizeof(S_FrameHeader);    // 32
inline constexpr size_t kStreamHeadSize = sizeof(SDVFileHead);  // 88
inline constexpr uint16_t kPrerecordMark = 30600;               // 0x7788
inline constexpr uint32_t kVirtualMark = 0x0123ABCDu;
inline constexpr uint16_t kReservedEncrypted = 0xFFF2;              // reader: encrypted, audio separate
inline constexpr uint16_t kReservedEncryptedAudioInVideo = 0xFF82;  // reader: encrypted, audio inside

// Copies the header out of the frame bytes; false when len < 32.
inline bool read_header(const uint8_t* frame, size_t len, S_FrameHeader* out) {
  if (frame == nullptr || out == nullptr || len < kHeaderSize) return false;
  std::memcpy(out, frame, kHeaderSize);
  return true;
}

// u32FrameID is 0x02000000 (the bytes 00 00 00 02).
inline bool has_frame_id(const S_FrameHeader& h) { return h.u32FrameID == MP4_FRAME_ID; }

// (reserved AND 3) = 2: the payload cannot be split into NAL units.
inline bool is_encrypted(uint16_t reserved) { return (reserved & 3u) == 2u; }
// ((reserved >> 6) AND 3) = 2: the audio travels inside the video sample.
inline bool audio_in_video(uint16_t reserved) { return ((reserved >> 6) & 3u) == 2u; }
inline bool is_encrypted(const S_FrameHeader& h) { return is_encrypted(h.reserved); }
inline bool audio_in_video(const S_FrameHeader& h) { return audio_in_video(h.reserved); }

// u32FrameNO = 0 and reserved = 30600.
inline bool is_prerecord(const S_FrameHeader& h) { return h.u32FrameNO == 0 && h.reserved == kPrerecordMark; }

// u32FrameNO = 0 and the u32 at offset len - 8 of the whole frame is
// 0x0123ABCD. len is the length the caller was given (header included).
bool is_virtual(const uint8_t* frame, size_t len);

// Bytes of audio the header declares: u16AFrames x u16AFrameSize.
inline uint64_t audio_bytes(const S_FrameHeader& h) { return uint64_t(h.u16AFrames) * h.u16AFrameSize; }
// 32 + video + audio, in 64 bits (no overflow from the u32/u16 fields).
inline uint64_t declared_size(const S_FrameHeader& h) {
  return uint64_t(kHeaderSize) + h.u32VStreamLen + audio_bytes(h);
}
// True when the declared parts fit in len bytes.
inline bool parts_fit(const S_FrameHeader& h, uint64_t len) { return declared_size(h) <= len; }

}  // namespace vnx::frame

// Debug dump of a stream header (one line per field) when len >= 88; else the
// error " Input parameters is error![%p][%d]\n".
void Inner_ShowSDVFileHeadInfo(const void* pvHead, int iLen);
