// What both roads of a read share: the frame header, the audio behind a
// frame, the room checks, the frame number and the per-sample records.
#pragma once

#include <cstdint>
#include <cstring>

#include "play/reader.h"

[[nodiscard]] bool Inner_GetSampleExtInfo(const TMP4DecVideo* pstVideo, uint32_t uiSampleId, uint32_t* puiEncrypt,
                                          uint32_t* puiAudioInVideo, uint32_t* puiAFrames, uint32_t* puiAFrameSize);
int Inner_PackFrameHeader(S_FrameHeader* pstHead, uint8_t u8Sync, uint32_t uiFrameNo, uint64_t ulTimeMs,
                          uint32_t uiVideoLen, int iRoad, uint32_t uiEncrypt, uint32_t uiAudioInVideo);
[[nodiscard]] int Inner_UpdateSdvID(TMP4DecVideo* pstVideo);

namespace vnx::play {

// The audio of the frame at timeMs into the reader's audio buffer, described
// in head (cleared when collecting fails); its length, 0 without audio.
uint32_t collect_frame_audio(TMP4Dec* pstDec, uint64_t timeMs, S_FrameHeader* head, uint32_t uiDescramble);

// The time stamp of video sample id: its presentation time on the movie
// timeline in ms (0 for what comes before the start, and for no such sample).
uint64_t video_frame_ms(TMP4DecVideo* v, MP4FileHandle h, uint32_t id);

// Whether total bytes fit the left room and the frame limit of the reader's
// buffers (logged when not).
bool frame_fits(const TMP4Dec* pstDec, uint32_t left, uint64_t total);

// The header of the frame being read, built in a record of its own and copied into the first
// 32 bytes of the caller's buffer when the read returns: the buffer need not be aligned for the
// record (a caller may gather frames back to back in one buffer).
class FrameHeaderOut {
 public:
  explicit FrameHeaderOut(uint8_t* to) : to_(to) {}
  ~FrameHeaderOut() { std::memcpy(to_, &head, sizeof head); }
  FrameHeaderOut(const FrameHeaderOut&) = delete;
  FrameHeaderOut& operator=(const FrameHeaderOut&) = delete;
  S_FrameHeader head{};

 private:
  uint8_t* to_;
};

}  // namespace vnx::play
