// Ordinary samples back to private frames: Annex B units, parameter sets in
// front of key frames, private SEI units kept in front of them, audio behind.
#include <cstring>
#include <initializer_list>

#include "base/log.h"
#include "stream/start_codes.h"
#include "inspect/private_layout.h"
#include "play/reader.h"

namespace {

constexpr uint32_t kModeH264 = 21;
constexpr uint32_t kModeH265 = 23;
using vnx::kStartCode;

// Pattern F0/F1 of the mode: start code, SEI NAL header, payload type.
uint32_t sei_pattern(uint32_t mode, uint8_t type, uint8_t* out) {
  std::memcpy(out, kStartCode, 4);
  if (mode == kModeH265) {
    out[4] = 0x4E;
    out[5] = 0x01;
    out[6] = type;
    return 7;
  }
  out[4] = 0x06;
  out[5] = type;
  return 6;
}

// With bPrefix the first four bytes are a length prefix, read as if they
// were a start code.
bool has_pattern(const uint8_t* p, uint64_t len, uint32_t mode, uint8_t type, uint32_t* plen, bool bPrefix = false) {
  uint8_t pat[7];
  uint32_t n = sei_pattern(mode, type, pat);
  *plen = n;
  if (len < n) return false;
  return bPrefix ? std::memcmp(p + 4, pat + 4, n - 4) == 0 : std::memcmp(p, pat, n) == 0;
}

// The SEI size field: 0xFF bytes each add 255, a last byte below 0xFF adds
// its value; at most five bytes are looked at. False when it does not end.
bool read_sei_size(const uint8_t* p, uint64_t len, uint32_t* size, uint32_t* nbytes) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 5 && i < len; ++i) {
    v += p[i];
    if (p[i] != 0xFF) {
      *size = v;
      *nbytes = i + 1;
      return true;
    }
  }
  return false;
}

// Emulation-prevention triples 00 00 03 in a span that grows by one byte
// for every triple found.
uint32_t count_emulation_bytes(const uint8_t* p, uint64_t avail, uint64_t span) {
  uint32_t count = 0;
  for (uint64_t i = 0; i + 2 < span && i + 2 < avail; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 3) {
      ++count;
      ++span;
      i += 2;
    }
  }
  return count;
}

// Encoded length of the private SEI unit at p (0 when it is none):
// pattern + size bytes + payload + trailing byte + emulation bytes.
uint64_t sei_length(const uint8_t* p, uint64_t len, uint32_t mode, uint8_t type, uint32_t minSize,
                    uint32_t maxSize, bool bBelowRemain, bool bPrefix = false) {
  uint32_t plen = 0;
  if (!has_pattern(p, len, mode, type, &plen, bPrefix)) return 0;
  uint32_t size = 0;
  uint32_t nbytes = 0;
  if (!read_sei_size(p + plen, len - plen, &size, &nbytes)) return 0;
  if (size <= minSize || size > maxSize) return 0;
  if (bBelowRemain && size >= len) return 0;
  uint64_t start = plen + nbytes;
  uint64_t span = type == 0xF0 ? static_cast<uint64_t>(size) + 1 : size;
  uint32_t emu = start <= len ? count_emulation_bytes(p + start, len - start, span) : 0;
  return start + size + 1 + emu;
}

bool is_sei_header(uint8_t b) { return b == 0x06 || ((b & 0x7F) >> 1) == 39; }

}  // namespace

uint32_t Inner_GetNALUSize(const uint8_t* puc) {
  if (puc == nullptr) return 0;
  return ConvertSortInt(puc);
}

bool IsPrivateSEI(const uint8_t* puc, uint32_t uiLen, uint32_t uiMode) {
  if (puc == nullptr) return false;
  for (uint8_t type : {uint8_t{0xF0}, uint8_t{0xF1}}) {
    uint32_t plen = 0;
    if (!has_pattern(puc, uiLen, uiMode, type, &plen)) continue;
    uint32_t size = 0;
    uint32_t nbytes = 0;
    if (!read_sei_size(puc + plen, uiLen - plen, &size, &nbytes)) return false;
    uint64_t at = static_cast<uint64_t>(plen) + nbytes;
    return at + 4 <= uiLen && std::memcmp(puc + at, "ZQST", 4) == 0;
  }
  return false;
}

int Inner_IsSeiOnlySample(uint32_t uiMode, const uint8_t* pucSample, uint32_t uiLen) {
  if (pucSample == nullptr || uiLen < 4) return -1;
  uint32_t plen = 0;
  if (has_pattern(pucSample, uiLen, uiMode, 0xF0, &plen, true)) {
    uint32_t size = 0;
    uint32_t nb = 0;
    if (!read_sei_size(pucSample + plen, uiLen - plen, &size, &nb) || size <= 8 || size > 1024) return -1;
    uint64_t f0 = sei_length(pucSample, uiLen, uiMode, 0xF0, 8, 1024, false, true);
    if (f0 == uiLen) return 1;
    if (f0 == 0 || f0 > uiLen) return 0;
    uint64_t f1 = sei_length(pucSample + f0, uiLen - f0, uiMode, 0xF1, 8, 10240, true);
    return (f1 != 0 && f0 + f1 == uiLen) ? 1 : 0;
  }
  if (has_pattern(pucSample, uiLen, uiMode, 0xF1, &plen, true)) {
    uint64_t f1 = sei_length(pucSample, uiLen, uiMode, 0xF1, 8, 10240, true, true);
    return (f1 != 0 && f1 == uiLen) ? 1 : 0;
  }
  return -1;
}

int Inner_ProcessNALUHeader(uint8_t* pucSample, uint32_t uiLen, uint32_t uiMode, uint32_t* puiSeiEnd) {
  if (pucSample == nullptr || uiLen < 4) {
    VNX_ERROR(" error!");
    return -1;
  }
  uint32_t seiEnd = 0;
  uint64_t off = 0;
  while (off + 4 <= uiLen) {
    uint32_t unit = Inner_GetNALUSize(pucSample + off);
    if (unit < 1 || unit > uiLen - off - 4) break;
    std::memcpy(pucSample + off, kStartCode, 4);
    if (is_sei_header(pucSample[off + 4]) && IsPrivateSEI(pucSample + off, unit + 4, uiMode)) {
      seiEnd = static_cast<uint32_t>(off + unit + 4);
    }
    off += static_cast<uint64_t>(unit) + 4;
  }
  if (puiSeiEnd != nullptr) *puiSeiEnd = seiEnd;
  return 0;
}

int Inner_UpdateSdvID(TMP4DecVideo* pstVideo) {
  if (pstVideo == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  if (pstVideo->m_uiVCurrSampleId >= 1 && pstVideo->m_uiVCurrSampleId <= pstVideo->m_uiVNumberOfSamples) {
    pstVideo->m_uiVCurrSdvId =
        pstVideo->m_uiVCurrSampleId - pstVideo->m_uiVCurrSEICount - pstVideo->m_uiVSkipCount;
    VNX_DEBUG(" m_uiVCurrSampleId=%d", static_cast<int>(pstVideo->m_uiVCurrSampleId));
    VNX_DEBUG(" m_uiVCurrSEICount=%d", static_cast<int>(pstVideo->m_uiVCurrSEICount));
    VNX_DEBUG(" m_uiVCurrSdvId=%d", static_cast<int>(pstVideo->m_uiVCurrSdvId));
    return 0;
  }
  VNX_ERROR(" _pTMP4DecVideo->m_uiVCurrSampleId=%d invalid", static_cast<int>(pstVideo->m_uiVCurrSampleId));
  return -1;
}

int Inner_PackFrameHeader(S_FrameHeader* pstHead, uint8_t u8Sync, uint32_t uiFrameNo, uint64_t ulTimeMs,
                          uint32_t uiVideoLen, int iRoad, uint32_t uiEncrypt, uint32_t uiAudioInVideo) {
  if (pstHead == nullptr) return -1;
  pstHead->u32FrameID = MP4_FRAME_ID;
  pstHead->u8FrameType = u8Sync ? 0 : 1;
  pstHead->u32TimeStamp = static_cast<uint32_t>(ulTimeMs);
  pstHead->u32VStreamLen = uiVideoLen;
  if (iRoad == 0) {
    pstHead->u32FrameNO = uiFrameNo;
  } else if (uiEncrypt != 0) {
    pstHead->reserved = uiAudioInVideo == 1 ? MP4_FRAME_RESERVED_ENCRYPTED_AUDIO_IN_VIDEO : MP4_FRAME_RESERVED_ENCRYPTED;
  }
  pstHead->u32FrameSize = uiVideoLen + static_cast<uint32_t>(pstHead->u16AFrames) * pstHead->u16AFrameSize + 32;
  return 0;
}

bool Inner_GetSampleExtInfo(const TMP4DecVideo* pstVideo, uint32_t uiSampleId, uint32_t* puiEncrypt,
                            uint32_t* puiAudioInVideo, uint32_t* puiAFrames, uint32_t* puiAFrameSize) {
  *puiEncrypt = *puiAudioInVideo = *puiAFrames = *puiAFrameSize = kNoRecordValue;
  if (pstVideo->m_puiExtSampleId == nullptr) return false;
  for (uint32_t i = 0; i < pstVideo->m_uiExtInfoNumber; ++i) {
    if (pstVideo->m_puiExtSampleId[i] != uiSampleId) continue;
    if (pstVideo->m_puiExtEncrypt != nullptr) *puiEncrypt = pstVideo->m_puiExtEncrypt[i];
    if (pstVideo->m_puiExtAudioInVideo != nullptr) *puiAudioInVideo = pstVideo->m_puiExtAudioInVideo[i];
    if (pstVideo->m_puiExtAFrames != nullptr) *puiAFrames = pstVideo->m_puiExtAFrames[i];
    if (pstVideo->m_puiExtAFrameSize != nullptr) *puiAFrameSize = pstVideo->m_puiExtAFrameSize[i];
    return true;
  }
  return false;
}

namespace {

// After the last video frame: the audio its frame could not carry, in
// frames without video. -1 once no audio is left.
int read_audio_only_frame(TMP4Dec* pstDec, uint8_t* pucBuf, uint32_t uiBufLen) {
  TMP4DecAudio* a = &pstDec->m_stMP4DecAudio;
  if (uiBufLen < 32) {
    VNX_ERROR("_bufLen is too short ! ");
    return -1;
  }
  auto* head = reinterpret_cast<S_FrameHeader*>(pucBuf);
  uint32_t audioLen = 0;
  uint64_t timeMs = 0;
  // A sample that cannot be read is passed over; the ids only go forward.
  while (audioLen == 0 && a->m_uiACurrSampleId != 0 && a->m_uiACurrSampleId <= a->m_uiANumberOfSamples) {
    std::memset(head, 0, 32);
    const MP4Timestamp t = MP4GetSampleTime(pstDec->m_pMP4Handle, a->m_uiATrackId, a->m_uiACurrSampleId);
    const uint32_t scale = MP4GetTrackTimeScale(pstDec->m_pMP4Handle, a->m_uiATrackId);
    if (t == MP4_INVALID_TIMESTAMP || scale == 0) return -1;
    timeMs = t * 1000 / scale;
    const uint32_t before = a->m_uiACurrSampleId;
    audioLen = vnx::play::collect_frame_audio(pstDec, timeMs, head, 0);
    if (audioLen == 0 && a->m_uiACurrSampleId == before) return -1;
  }
  if (audioLen == 0) return -1;
  const TMP4DecVideo* v = &pstDec->m_stMP4DecVideo;
  const uint64_t frameNo = timeMs * v->m_usFrameRate / 1000;
  Inner_PackFrameHeader(head, 0, frameNo > 0 && frameNo <= UINT32_MAX ? static_cast<uint32_t>(frameNo) : 1, timeMs,
                        0, 0, 0, 0);
  if (!vnx::play::frame_fits(uiBufLen - 32, audioLen)) return -1;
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
  if (Inner_GetOneEncryptPrivateFrame(pstDec, pucBuf, uiBufLen, encrypt, audioInVideo,
                                      static_cast<uint16_t>(aFrames), static_cast<uint16_t>(aFrameSize)) != 0) {
    VNX_ERROR(" Inner_GetOneEncryptPrivateFrame failed!");
    return -1;
  }
  return 0;
}

int Inner_GetOnePrivateFrame_V2(TMP4Dec* pstDec, uint8_t* pucBuf, uint32_t uiBufLen) {
  TMP4DecVideo* v = &pstDec->m_stMP4DecVideo;
  MP4FileHandle h = pstDec->m_pMP4Handle;
  if (pucBuf == nullptr || v->m_uiVTrackId == 0 || h == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  const uint32_t n = v->m_uiVNumberOfSamples;  // a file read for playback does not grow
  const uint32_t p = v->m_usVParameSetLen;
  if (v->m_uiVCurrSampleId == 0 || v->m_uiVCurrSampleId > n) {
    VNX_MESSAGE(" error! *_piCurVideoSampleId is %d, numSamples_vedio is %d", static_cast<int>(v->m_uiVCurrSampleId),
                static_cast<int>(n));
    return -1;
  }
  uint8_t* work = v->m_pucVFrameBuf;
  if (work == nullptr) {
    VNX_ERROR(" error! videoframe is NULL");
    return -1;
  }
  // The first non-empty sample that can be read; empty, oversized and
  // unreadable ones are skipped and not counted as frames.
  uint32_t len = 0;
  bool sync = false;
  while (v->m_uiVCurrSampleId <= n) {
    uint32_t size = MP4GetSampleSize(h, v->m_uiVTrackId, v->m_uiVCurrSampleId);
    if (static_cast<uint64_t>(size) + p > kVideoFrameBufSize) {
      VNX_ERROR(" error! sample_size_vedio is %d, uiDataBufPos is %d", static_cast<int>(size), static_cast<int>(p));
    } else if (size != 0) {
      uint32_t cap = kVideoFrameBufSize - p;
      if (Inner_ReadOneVideoSample(h, v->m_uiVTrackId, v->m_uiVCurrSampleId, work + p, &cap, nullptr, &sync) == 0 &&
          cap != 0) {
        len = cap;
        break;
      }
    }
    ++v->m_uiVCurrSampleId;
    ++v->m_uiVSkipCount;
  }
  const uint32_t mode = v->m_uiVCodec == 2 ? kModeH265 : kModeH264;
  uint32_t seiEnd = 0;  // absolute offset in the working buffer
  if (len != 0) {
    if (v->m_iSeiSampleMode == -1) v->m_iSeiSampleMode = Inner_IsSeiOnlySample(mode, work + p, len);
    if (v->m_uiVersion == 0 && v->m_iSeiSampleMode == 1) {
      // Old layout: each private SEI unit is a sample of its own; gather
      // them with the frame that follows.
      uint64_t pos = static_cast<uint64_t>(p) + len;
      uint64_t cur = p;  // start of the sample just read
      uint32_t curLen = len;
      while (curLen > 4 && is_sei_header(work[cur + 4])) {
        ++v->m_uiVCurrSEICount;
        if (v->m_uiVCurrSampleId > n) {
          VNX_ERROR(" error! *_piCurVideoSampleId is %d, numSamples_vedio is %d",
                    static_cast<int>(v->m_uiVCurrSampleId), static_cast<int>(n));
          return -1;
        }
        std::memcpy(work + cur, kStartCode, 4);
        if (IsPrivateSEI(work + cur, curLen, mode)) seiEnd = static_cast<uint32_t>(cur + curLen);
        uint32_t got = 0;
        while (v->m_uiVCurrSampleId < n) {
          ++v->m_uiVCurrSampleId;
          uint32_t size = MP4GetSampleSize(h, v->m_uiVTrackId, v->m_uiVCurrSampleId);
          if (size == 0) {
            ++v->m_uiVSkipCount;
            continue;
          }
          if (pos + size > kVideoFrameBufSize) {
            VNX_ERROR(" error!");
            return -1;
          }
          uint32_t cap = static_cast<uint32_t>(kVideoFrameBufSize - pos);
          if (Inner_ReadOneVideoSample(h, v->m_uiVTrackId, v->m_uiVCurrSampleId, work + pos, &cap, nullptr, &sync) !=
              0) {
            VNX_ERROR(" error!");
            return -1;
          }
          got = cap;
          break;
        }
        if (got == 0) break;  // ids ran out behind the SEI samples
        cur = pos;
        curLen = got;
        pos += got;
      }
      if (curLen >= 4) std::memcpy(work + cur, kStartCode, 4);
      len = static_cast<uint32_t>(pos - p);
    } else {
      uint32_t e = 0;
      (void)Inner_ProcessNALUHeader(work + p, len, mode, &e);
      if (e > 0) seiEnd = p + e;
    }
  }
  uint32_t videoLen = len;
  if (len != 0 && sync) videoLen += p;
  MP4Timestamp t = MP4GetSampleTime(h, v->m_uiVTrackId, v->m_uiVCurrSampleId);
  uint64_t timeMs = t == MP4_INVALID_TIMESTAMP ? 0 : t * 1000 / Inner_GetVideoTimeScale(v);
  (void)Inner_UpdateSdvID(v);
  ++v->m_uiVCurrSampleId;
  if (uiBufLen < 32) {
    VNX_ERROR("_bufLen is too short ! ");
    return -1;
  }
  auto* head = reinterpret_cast<S_FrameHeader*>(pucBuf);
  std::memset(head, 0, 32);
  uint32_t left = uiBufLen - 32;
  uint32_t audioLen = vnx::play::collect_frame_audio(pstDec, timeMs, head, 0);
  if (videoLen == 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  Inner_PackFrameHeader(head, sync ? 1 : 0, v->m_uiVCurrSdvId, timeMs, videoLen, 0, 0, 0);
  if (!vnx::play::frame_fits(left, static_cast<uint64_t>(videoLen) + audioLen)) return -1;
  uint8_t* out = pucBuf + 32;
  if (sync && p != 0) {
    if (seiEnd > p) {
      uint32_t front = seiEnd - p;
      std::memcpy(out, work + p, front);
      std::memcpy(out + front, v->m_pucVParameSet, p);
      std::memcpy(out + front + p, work + seiEnd, len - front);
    } else {
      std::memcpy(out, v->m_pucVParameSet, p);
      std::memcpy(out + p, work + p, len);
    }
  } else {
    std::memcpy(out, work + p, len);
  }
  std::memcpy(out + videoLen, pstDec->m_aucAudioBuf, audioLen);
  return 0;
}

uint32_t Inner_GetMaxPrivateFrameSize(TMP4Dec* pstDec) {
  uint64_t size = 0;
  if (pstDec->m_stMP4DecVideo.m_uiVTrackId != 0) {
    size = pstDec->m_stMP4DecVideo.m_usVParameSetLen +
           static_cast<uint64_t>(MP4GetTrackMaxSampleSize(pstDec->m_pMP4Handle, pstDec->m_stMP4DecVideo.m_uiVTrackId));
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

namespace vnx::play {

uint32_t collect_frame_audio(TMP4Dec* pstDec, uint64_t timeMs, S_FrameHeader* head, uint32_t uiDescramble) {
  // A file without an audio track has nothing to collect: no error per frame.
  if (pstDec->m_stMP4DecAudio.m_uiATrackId == 0) return 0;
  // The last frame takes the audio after its time too, as far as it fits.
  const TMP4DecVideo& v = pstDec->m_stMP4DecVideo;
  const uint64_t until = v.m_uiVCurrSampleId > v.m_uiVNumberOfSamples ? UINT64_MAX : timeMs;
  if (Inner_GetAudioSamples(pstDec, until, pstDec->m_aucAudioBuf, kAudioFrameBufSize, head, uiDescramble) == 0) {
    return static_cast<uint32_t>(head->u16AFrames) * head->u16AFrameSize;
  }
  VNX_MESSAGE(" Inner_GetAudioSamples error!");
  head->u16AFrames = 0;
  head->u16AFrameSize = 0;
  head->u8ACoder = 0;
  return 0;
}

bool frame_fits(uint32_t left, uint64_t total) {
  if (left < total) {
    VNX_ERROR("_bufLen is too short ! ");
    return false;
  }
  if (total >= kFrameLimit) {
    VNX_ERROR("the length has beyond limit!");
    return false;
  }
  return true;
}

}  // namespace vnx::play
