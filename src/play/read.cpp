// A read: the record of the current sample decides the road, plain or
// private; and the buffer a caller needs for any frame of the file.
#include "play/read.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "play/frame.h"
#include "play/frame_common.h"
#include "play/open.h"
#include "play/private_frame.h"
#include "play/timeline.h"

namespace {

// After the last video frame: the audio its frame could not carry, in
// frames without video. -1 once no audio is left.
int read_audio_only_frame(TMP4Dec* pstDec, uint8_t* pucBuf, uint32_t uiBufLen) {
  TMP4DecAudio* a = &pstDec->m_stMP4DecAudio;
  if (uiBufLen < 32) {
    VNX_ERROR("_bufLen is too short ! ");
    return -1;
  }
  vnx::play::FrameHeaderOut headOut(pucBuf);
  S_FrameHeader* head = &headOut.head;
  uint32_t audioLen = 0;
  uint64_t timeMs = 0;
  // A sample that cannot be read is passed over; the ids only go forward, as
  // far as a read may skip.
  const uint32_t first = a->m_uiACurrSampleId;
  const uint32_t scale = MP4GetTrackTimeScale(pstDec->m_pMP4Handle, a->m_uiATrackId);
  pstDec->m_bAudioTailCut = false;
  while (audioLen == 0 && a->m_uiACurrSampleId != 0 && a->m_uiACurrSampleId <= a->m_uiANumberOfSamples) {
    if (a->m_uiACurrSampleId - first >= kMaxSkippedSamples) {
      VNX_ERROR(" error! %u audio samples skipped up to sample %u: the next read goes on after them",
                a->m_uiACurrSampleId - first, a->m_uiACurrSampleId);
      pstDec->m_bAudioTailCut = true;
      return -1;
    }
    std::memset(head, 0, 32);
    timeMs =
        vnx::play::movie_ms(pstDec->m_pMP4Handle, a->m_uiATrackId, a->m_uiACurrSampleId, a->m_llATimeOffset, scale);
    if (timeMs == UINT64_MAX) return -1;
    const uint32_t before = a->m_uiACurrSampleId;
    audioLen = vnx::play::collect_frame_audio(pstDec, timeMs, head, 0);
    if (audioLen == 0 && a->m_uiACurrSampleId == before) return -1;
  }
  if (audioLen == 0) return -1;
  const TMP4DecVideo* v = &pstDec->m_stMP4DecVideo;
  const uint64_t frameNo = timeMs * v->m_usFrameRate / 1000;
  Inner_PackFrameHeader(head, 0, frameNo > 0 && frameNo <= UINT32_MAX ? static_cast<uint32_t>(frameNo) : 1, timeMs, 0,
                        0, 0, 0);
  if (!vnx::play::frame_fits(pstDec, uiBufLen - 32, audioLen)) return -1;
  std::memcpy(pucBuf + 32, pstDec->m_aucAudioBuf, audioLen);
  return 0;
}

}  // namespace

int Inner_ReadFrame(TMP4Dec* pstDec, uint8_t* pucBuf, uint32_t uiBufLen) {
  if (pstDec == nullptr || pucBuf == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  TMP4DecVideo* v = &pstDec->m_stMP4DecVideo;
  if (v->m_uiVCurrSampleId > v->m_uiVNumberOfSamples && pstDec->m_stMP4DecAudio.m_uiATrackId != 0 &&
      pstDec->m_iAudioInVideo != 1) {
    return read_audio_only_frame(pstDec, pucBuf, uiBufLen);
  }
  uint32_t encrypt = 0;
  uint32_t audioInVideo = 0;
  uint32_t aFrames = 0;
  uint32_t aFrameSize = 0;
  bool found = Inner_GetSampleExtInfo(v, v->m_uiVCurrSampleId, &encrypt, &audioInVideo, &aFrames, &aFrameSize);
  if (audioInVideo == 1) pstDec->m_iAudioInVideo = 1;
  if (!found && v->m_iVEncrypt == 0) {
    if (Inner_GetOnePrivateFrame_V2(pstDec, pucBuf, uiBufLen) != 0) {
      VNX_ERROR(" Inner_GetOnePrivateFrame_V2 failed!");
      return -1;
    }
    return 0;
  }
  if (Inner_GetOneEncryptPrivateFrame(pstDec, pucBuf, uiBufLen, encrypt, audioInVideo, static_cast<uint16_t>(aFrames),
                                      static_cast<uint16_t>(aFrameSize)) != 0) {
    VNX_ERROR(" Inner_GetOneEncryptPrivateFrame failed!");
    return -1;
  }
  return 0;
}

uint32_t Inner_GetMaxPrivateFrameSize(TMP4Dec* pstDec) {
  uint64_t size = 0;
  if (pstDec->m_stMP4DecVideo.m_uiVTrackId != 0) {
    // The largest sample the track can hold; one above the cap is damaged and never given out.
    const TMP4DecVideo& v = pstDec->m_stMP4DecVideo;
    size = v.m_usVParameSetRoom +
           vnx::play::grown_video_sample(v, vnx::play::largest_video_sample(pstDec->m_pMP4Handle, v.m_uiVTrackId));
    VNX_DEBUG("video uiPrivateFrameSize=%d", static_cast<int>(size));
  }
  if (pstDec->m_stMP4DecAudio.m_uiATrackId != 0) {
    // A frame may carry up to a whole audio buffer, not one sample.
    size += kAudioFrameBufSize;
    VNX_DEBUG("audio uiPrivateFrameSize=%d", static_cast<int>(size));
  }
  if (size == 0) return 0;
  size = ((size + 32 + 4096) | 0xFFF) + 1;
  if (size > UINT32_MAX) size = UINT32_MAX & ~0xFFFull;
  VNX_DEBUG("end uiPrivateFrameSize=%d", static_cast<int>(size));
  return static_cast<uint32_t>(size);
}
