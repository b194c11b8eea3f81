// What both roads of a read share: the frame header, the audio behind a
// frame, the room checks, the frame number and the per-sample records.
#include "play/frame_common.h"

#include <algorithm>

#include "base/log.h"
#include "inspect/private_layout.h"
#include "play/audio.h"
#include "play/open.h"
#include "play/timeline.h"

// Holds the steps that turn the sample at m_uiVCurrSampleId into a numbered, timed frame with
// audio. Inner_UpdateSdvID subtracts the SEI and skipped samples from that id, so sample 10 after
// 2 SEI and 1 skipped sample is frame 7; it must run before the id moves on. collect_frame_audio
// expects the id already moved on, since it knows the last frame by an id past the sample count.
// It also fills the audio counts in the header, which Inner_PackFrameHeader then needs for the
// frame size.
int Inner_UpdateSdvID(TMP4DecVideo* pstVideo) {
  if (pstVideo == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  if (pstVideo->m_uiVCurrSampleId >= 1 && pstVideo->m_uiVCurrSampleId <= pstVideo->m_uiVNumberOfSamples) {
    pstVideo->m_uiVCurrSdvId = pstVideo->m_uiVCurrSampleId - pstVideo->m_uiVCurrSEICount - pstVideo->m_uiVSkipCount;
    // Once a frame: one look at the level for the three lines, not three.
    if (vnx::log::level_on(vnx::log::kDebugLevel)) {
      vnx::log::debug_line(" m_uiVCurrSampleId=%d", static_cast<int>(pstVideo->m_uiVCurrSampleId));
      vnx::log::debug_line(" m_uiVCurrSEICount=%d", static_cast<int>(pstVideo->m_uiVCurrSEICount));
      vnx::log::debug_line(" m_uiVCurrSdvId=%d", static_cast<int>(pstVideo->m_uiVCurrSdvId));
    }
    return 0;
  }
  VNX_ERROR(" _pTMP4DecVideo->m_uiVCurrSampleId=%d invalid", static_cast<int>(pstVideo->m_uiVCurrSampleId));
  return -1;
}

// Road 0 writes the frame number; other roads leave u32FrameNO as it is and mark reserved only for
// encrypted frames. Fields not written keep their contents, so the header must be prepared
// beforehand.
int Inner_PackFrameHeader(S_FrameHeader* pstHead, uint8_t u8Sync, uint32_t uiFrameNo, uint64_t ulTimeMs,
                          uint32_t uiVideoLen, int iRoad, uint32_t uiEncrypt, uint32_t uiAudioInVideo) {
  if (pstHead == nullptr) return -1;
  pstHead->u32FrameID = MP4_FRAME_ID;
  pstHead->u8FrameType = u8Sync ? 0 : 1;
  // Keeps the low 32 bits, so the stamp wraps after about 49.7 days.
  pstHead->u32TimeStamp = static_cast<uint32_t>(ulTimeMs);
  pstHead->u32VStreamLen = uiVideoLen;
  if (iRoad == 0) {
    pstHead->u32FrameNO = uiFrameNo;
  } else if (uiEncrypt != 0) {
    pstHead->reserved =
        uiAudioInVideo == 1 ? MP4_FRAME_RESERVED_ENCRYPTED_AUDIO_IN_VIDEO : MP4_FRAME_RESERVED_ENCRYPTED;
  }
  // Video, audio and the 32-byte header: 1000 bytes of video with 2 audio frames of 160 give 1352.
  pstHead->u32FrameSize = uiVideoLen + static_cast<uint32_t>(pstHead->u16AFrames) * pstHead->u16AFrameSize + 32;
  return 0;
}

// Narrows the search to one position when the ids are sorted or an order table exists, and
// otherwise scans them all. The outputs start as kNoRecordValue and stay so when no record
// matches.
bool Inner_GetSampleExtInfo(const TMP4DecVideo* pstVideo, uint32_t uiSampleId, uint32_t* puiEncrypt,
                            uint32_t* puiAudioInVideo, uint32_t* puiAFrames, uint32_t* puiAFrameSize) {
  *puiEncrypt = *puiAudioInVideo = *puiAFrames = *puiAFrameSize = kNoRecordValue;
  if (!pstVideo->m_puiExtSampleId) return false;
  const uint32_t* ids = pstVideo->m_puiExtSampleId.get();
  const uint32_t n = pstVideo->m_uiExtInfoNumber;
  uint32_t from = 0;
  uint32_t to = n;
  if (pstVideo->m_bExtSorted) {
    const uint32_t* at = std::lower_bound(ids, ids + n, uiSampleId);
    if (at == ids + n || *at != uiSampleId) return false;
    from = static_cast<uint32_t>(at - ids);
    to = from + 1;
  } else if (pstVideo->m_puiExtOrder) {
    const uint32_t* order = pstVideo->m_puiExtOrder.get();
    // The order table holds positions sorted by the id they point to. With ids 30, 10, 20 and
    // order 1, 2, 0, a search for 20 stops at position 2.
    const uint32_t* at =
        std::lower_bound(order, order + n, uiSampleId, [ids](uint32_t pos, uint32_t id) { return ids[pos] < id; });
    if (at == order + n || ids[*at] != uiSampleId) return false;
    from = *at;
    to = from + 1;
  }
  for (uint32_t i = from; i < to; ++i) {
    if (ids[i] != uiSampleId) continue;
    // Each column may be absent on its own; its output then keeps kNoRecordValue although the
    // record was found.
    if (pstVideo->m_puiExtEncrypt) *puiEncrypt = pstVideo->m_puiExtEncrypt[i];
    if (pstVideo->m_puiExtAudioInVideo) *puiAudioInVideo = pstVideo->m_puiExtAudioInVideo[i];
    if (pstVideo->m_puiExtAFrames) *puiAFrames = pstVideo->m_puiExtAFrames[i];
    if (pstVideo->m_puiExtAFrameSize) *puiAFrameSize = pstVideo->m_puiExtAFrameSize[i];
    return true;
  }
  return false;
}

namespace vnx::play {

uint32_t collect_frame_audio(TMP4Dec* pstDec, uint64_t timeMs, S_FrameHeader* head, uint32_t uiDescramble) {
  // A file without an audio track has nothing to collect: no error per frame.
  if (pstDec->m_stMP4DecAudio.m_uiATrackId == 0) return 0;
  // The last frame takes the audio after its time too, as far as it fits.
  const TMP4DecVideo& v = pstDec->m_stMP4DecVideo;
  // With 100 samples the id is 101 once the last frame was read, which lifts the time limit.
  const uint64_t until = v.m_uiVCurrSampleId > v.m_uiVNumberOfSamples ? UINT64_MAX : timeMs;
  if (Inner_GetAudioSamples(pstDec, until, pstDec->m_aucAudioBuf, kAudioFrameBufSize, head, uiDescramble) == 0) {
    return static_cast<uint32_t>(head->u16AFrames) * head->u16AFrameSize;
  }
  VNX_MESSAGE(" Inner_GetAudioSamples error!");
  // Clearing the counts keeps the frame size in step with the audio length of 0 returned here, so
  // the frame can go out without sound.
  head->u16AFrames = 0;
  head->u16AFrameSize = 0;
  head->u8ACoder = 0;
  return 0;
}

// UINT64_MAX from movie_ms becomes 0; passed on as a time, it would make collect_frame_audio take
// audio without a time limit.
uint64_t video_frame_ms(TMP4DecVideo* v, MP4FileHandle h, uint32_t id) {
  const uint64_t ms = movie_ms(h, v->m_uiVTrackId, id, v->m_llVTimeOffset, Inner_GetVideoTimeScale(v));
  return ms == UINT64_MAX ? 0 : ms;
}

// left is the room behind the 32-byte header, and total is video plus audio in 64 bits, so the sum
// cannot wrap. A total equal to left fits, but one equal to the limit is refused.
bool frame_fits(const TMP4Dec* pstDec, uint32_t left, uint64_t total) {
  if (left < total) {
    VNX_ERROR("_bufLen is too short ! ");
    return false;
  }
  // The working buffer and the audio buffer bound every frame of this file.
  const uint64_t limit = std::max<uint64_t>(
      kFrameLimit, static_cast<uint64_t>(pstDec->m_stMP4DecVideo.m_uiVFrameBufSize) + kAudioFrameBufSize);
  if (total >= limit) {
    VNX_ERROR("the length has beyond limit!");
    return false;
  }
  return true;
}

}  // namespace vnx::play
