/*
 * Recognises virtual frames by their trailing mark and writes the fields of a stream header to the
 * debug log. Both functions check the length first and then copy the raw bytes into a struct, so
 * the caller's pointer needs no alignment. Neither changes the bytes it is given, and they share
 * no state.
 */
#include "base/frame.h"

#include "base/log.h"

namespace vnx::frame {

bool is_virtual(const uint8_t* frame, size_t len) {
  // The minimum of 32 bytes also keeps len - 8 below from wrapping. At exactly 32 the mark is read
  // from offset 24, inside the header itself.
  if (frame == nullptr || len < kHeaderSize) return false;
  S_FrameHeader h;
  std::memcpy(&h, frame, kHeaderSize);
  if (h.u32FrameNO != 0) return false;
  uint32_t mark;
  // The mark is compared in the machine's byte order: CD AB 23 01 on a little-endian one.
  std::memcpy(&mark, frame + len - 8, sizeof mark);
  return mark == kVirtualMark;
}

}  // namespace vnx::frame

void Inner_ShowSDVFileHeadInfo(const void* pvHead, int iLen) {
  // The cast keeps the comparison signed. Against a size_t, a negative iLen would turn into a huge
  // number and pass.
  if (pvHead == nullptr || iLen < static_cast<int>(vnx::frame::kStreamHeadSize)) {
    VNX_ERROR(" Input parameters is error![%p][%d]\n", pvHead, iLen);
    return;
  }
  // Stands after the argument check, so bad input is reported even when debug output is off, while
  // the copying below is skipped.
  if (!vnx::log::level_on(vnx::log::kDebugLevel)) return;
  SDVFileHead h;
  std::memcpy(&h, pvHead, sizeof h);
  // the cover word need not be terminated within its 36 bytes
  char cov[sizeof h.cCovWord + 1];
  std::memcpy(cov, h.cCovWord, sizeof h.cCovWord);
  cov[sizeof h.cCovWord] = '\0';
  VNX_DEBUG("\nSDVFileHead Info begin:\n");
  VNX_DEBUG(" AChannels      =%d\n", h.AChannels);
  VNX_DEBUG(" AudioSample    =%u\n", h.AudioSample);
  VNX_DEBUG(" bAudio         =%d\n", h.bAudio);
  VNX_DEBUG(" BitsPerSample  =%d\n", h.BitsPerSample);
  VNX_DEBUG(" cCovWord       =%s\n", cov);
  VNX_DEBUG(" CoverMask      =%u\n", h.CoverMask);
  VNX_DEBUG(" Day            =%d\n", h.Day);
  VNX_DEBUG(" FrameCount     =%u\n", h.FrameCount);
  VNX_DEBUG(" FrameRate      =%d\n", h.FrameRate);
  VNX_DEBUG(" Height         =%d\n", h.Height);
  VNX_DEBUG(" Hour           =%d\n", h.Hour);
  VNX_DEBUG(" Minute         =%d\n", h.Minute);
  VNX_DEBUG(" Mode           =%d\n", h.Mode);
  VNX_DEBUG(" Month          =%d\n", h.Month);
  VNX_DEBUG(" m_uiFrameNoDiff=%u\n", h.m_uiFrameNoDiff);
  VNX_DEBUG(" reserved       =%d\n", h.reserved);
  VNX_DEBUG(" Second         =%d\n", h.Second);
  // The cast makes the argument match %d whatever the field's own type is.
  VNX_DEBUG(" TotalSize      =%d\n", static_cast<int>(h.TotalSize));
  VNX_DEBUG(" TriggerHigh    =%d\n", static_cast<int>(h.TriggerHigh));
  VNX_DEBUG(" TriggerLow     =%d\n", static_cast<int>(h.TriggerLow));
  VNX_DEBUG(" Width          =%d\n", h.Width);
  VNX_DEBUG(" Year           =%d\n", h.Year);
  VNX_DEBUG("\nSDVFileHead Info end.\n");
}
