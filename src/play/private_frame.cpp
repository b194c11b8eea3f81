// Private (encrypted) samples passed through as private frames: the frame's
// own number and data untouched, audio inside or collected behind.
#include <cstring>

#include "base/log.h"
#include "inspect/private_layout.h"
#include "play/frame_common.h"
#include "play/open.h"
#include "play/private_frame.h"

int Inner_GetOneEncryptPrivateFrame(TMP4Dec* pstDec, uint8_t* pucBuf, uint32_t uiBufLen, uint32_t uiEncrypt,
                                    uint32_t uiAudioInVideo, uint16_t usAFrames, uint16_t usAFrameSize) {
  if (pstDec == nullptr || pucBuf == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  TMP4DecVideo* v = &pstDec->m_stMP4DecVideo;
  MP4FileHandle h = pstDec->m_pMP4Handle;
  if (v->m_uiVTrackId == 0 || h == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  if (!v->m_pucVFrameBuf) {
    VNX_ERROR("videoframe is NULL! ");
    return -1;
  }
  if (uiBufLen < 32) {
    VNX_ERROR("_bufLen is too short ! ");
    return -1;
  }
  vnx::play::FrameHeaderOut headOut(pucBuf);
  S_FrameHeader* head = &headOut.head;
  std::memset(head, 0, 32);
  uint32_t left = uiBufLen - 32;
  const uint32_t n = v->m_uiVNumberOfSamples;
  // Recorders keep the sample index (and what precedes it) as the last two
  // samples; in any other file those are frames too.
  const uint64_t end = pstDec->m_uiMP4Format == MP4FORMAT_PRIVATE ? (n >= 2 ? n - 2 : 0) : n;
  const uint32_t id = v->m_uiVCurrSampleId;
  if (id < 1 || id > end) {
    // The samples behind the last frame (a recorder's marker frame and index) are no frames: the
    // reading has passed the last one, and moves fail as they do at the end of any file.
    if (id > end && id <= n) v->m_uiVCurrSampleId = n < UINT32_MAX ? n + 1 : n;
    VNX_ERROR(" error! *_puiCurVideoSampleId is %d, numSamples_vedio is %d", static_cast<int>(id), static_cast<int>(n));
    return -1;
  }
  uint8_t* work = v->m_pucVFrameBuf.get();
  uint32_t size = v->m_uiVFrameBufSize;
  bool sync = false;
  if (MP4GetSampleSize(h, v->m_uiVTrackId, id) > v->m_uiVFrameBufSize ||
      Inner_ReadOneVideoSample(h, v->m_uiVTrackId, id, work, &size, nullptr, &sync) != 0) {
    // Skip it, so that the next read goes on behind it.
    ++v->m_uiVCurrSampleId;
    ++v->m_uiVSkipCount;
    VNX_ERROR(" error!");
    return -1;
  }
  uint32_t frameNo = 0;
  if (size >= 8) std::memcpy(&frameNo, work + 4, 4);
  head->u32FrameNO = frameNo;
  VNX_DEBUG("realdatalen is %d, the Frame No is %d", static_cast<int>(size) - 4, static_cast<int>(frameNo));
  const uint64_t timeMs = vnx::play::video_frame_ms(v, h, id);
  ++v->m_uiVCurrSampleId;
  VNX_DEBUG("------------>VideoSampleId is %d", static_cast<int>(v->m_uiVCurrSampleId));
  if (size <= 8) {
    VNX_ERROR(" error!");
    return -1;
  }
  const uint32_t dataLen = size - 8;
  uint32_t audioLen = 0;  // collected behind the data
  uint32_t videoLen = dataLen;
  if (pstDec->m_iAudioInVideo != 1) {
    audioLen = vnx::play::collect_frame_audio(pstDec, timeMs, head, uiEncrypt);
  } else {
    // The audio is already inside the data, as the record says; without a
    // record, or with more audio than data, the whole data is video.
    uint32_t inside = static_cast<uint32_t>(usAFrames) * usAFrameSize;
    bool known = !(usAFrames == 0xFFFF && usAFrameSize == 0xFFFF) && inside <= dataLen;
    if (known) {
      head->u16AFrames = usAFrames;
      head->u16AFrameSize = usAFrameSize;
      head->u8ACoder = static_cast<uint8_t>(pstDec->m_stMP4DecAudio.m_uiAudioType);
      videoLen = dataLen - inside;
    }
  }
  Inner_PackFrameHeader(head, sync ? 1 : 0, frameNo, timeMs, videoLen, 1, uiEncrypt, uiAudioInVideo);
  if (!vnx::play::frame_fits(pstDec, left, static_cast<uint64_t>(dataLen) + audioLen)) return -1;
  std::memcpy(pucBuf + 32, work + 8, dataLen);
  std::memcpy(pucBuf + 32 + dataLen, pstDec->m_aucAudioBuf, audioLen);
  return 0;
}
