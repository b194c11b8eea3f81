// Ordinary samples back to private frames: Annex B units, parameter sets in
// front of key frames, private SEI units kept in front of them, audio behind.
#include <cstring>
#include <initializer_list>

#include "base/log.h"
#include "stream/start_codes.h"
#include "inspect/private_layout.h"
#include "play/frame.h"
#include "play/frame_common.h"
#include "play/open.h"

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
uint64_t sei_length(const uint8_t* p, uint64_t len, uint32_t mode, uint8_t type, uint32_t minSize, uint32_t maxSize,
                    bool bBelowRemain, bool bPrefix = false) {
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

// The sample of len bytes at buf + at, its NAL units behind length fields of
// lengthSize (1 or 2) bytes, rewritten in place with start codes: it moves
// to the end of the buffer first, then grows forward (the buffer holds the
// grown sample, so the writing never reaches what is still to be read). A
// length that runs past the sample ends the units; the rest is kept as it is.
uint32_t expand_length_fields(uint8_t* buf, uint32_t cap, uint32_t at, uint32_t len, uint32_t lengthSize) {
  const uint32_t src = cap - len;
  std::memmove(buf + src, buf + at, len);
  uint64_t in = 0;
  uint64_t out = at;
  while (in + lengthSize <= len) {
    uint32_t unit = 0;
    for (uint32_t i = 0; i < lengthSize; ++i) unit = (unit << 8) | buf[src + in + i];
    if (unit == 0 || unit > len - in - lengthSize || out + 4 + unit > src + in + lengthSize + unit) break;
    std::memcpy(buf + out, kStartCode, 4);
    std::memmove(buf + out + 4, buf + src + in + lengthSize, unit);
    out += 4 + static_cast<uint64_t>(unit);
    in += lengthSize + static_cast<uint64_t>(unit);
  }
  if (in < len && out + (len - in) <= cap) {
    std::memmove(buf + out, buf + src + in, len - in);
    out += len - in;
  }
  return static_cast<uint32_t>(out - at);
}

// The parameter sets and length field size of a sample's own description.
struct SampleDesc {
  const uint8_t* sets;
  uint32_t len;
  uint32_t lengthSize;
  uint32_t index;
};

SampleDesc sample_desc(const TMP4Dec* d, uint32_t sampleId) {
  const TMP4DecVideo* v = &d->m_stMP4DecVideo;
  uint32_t index = 1;
  if (!v->m_vVOtherDescs.empty()) {
    index = MP4GetSampleDescriptionIndex(d->m_pMP4Handle, v->m_uiVTrackId, sampleId);
    if (index < 2 || index - 2 >= v->m_vVOtherDescs.size()) index = 1;
  }
  if (index == 1) return {v->m_pucVParameSet.get(), v->m_usVParameSetLen, v->m_uiVLengthSize, 1};
  const TMP4DecDesc& o = v->m_vVOtherDescs[index - 2];
  return {o.m_pucParameSet.get(), o.m_usParameSetLen, o.m_uiLengthSize, index};
}

// A sample that becomes its frame where it lies, read straight into the caller's buffer (no
// copy from the working buffer): units behind 4-byte lengths, which turn into start codes in
// place; nothing to put in front (no parameter sets: not a key frame, and the description of
// the frame before); not the old layout whose SEI samples are gathered into one frame.
bool reads_in_place(const TMP4Dec* d, uint32_t sampleId) {
  const TMP4DecVideo* v = &d->m_stMP4DecVideo;
  if (v->m_uiVersion == 0 && v->m_iSeiSampleMode == 1) return false;
  const SampleDesc desc = sample_desc(d, sampleId);
  if (desc.lengthSize != 4) return false;
  if (desc.len == 0) return true;
  if (v->m_uiVLastDesc != 0 && v->m_uiVLastDesc != desc.index) return false;
  return MP4GetSampleSync(d->m_pMP4Handle, v->m_uiVTrackId, sampleId) == 0;
}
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

int Inner_GetOnePrivateFrame_V2(TMP4Dec* pstDec, uint8_t* pucBuf, uint32_t uiBufLen) {
  TMP4DecVideo* v = &pstDec->m_stMP4DecVideo;
  MP4FileHandle h = pstDec->m_pMP4Handle;
  if (pucBuf == nullptr || v->m_uiVTrackId == 0 || h == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  // A file read for playback does not grow; the last id is never reached, so ids never wrap.
  const uint32_t n = v->m_uiVNumberOfSamples < UINT32_MAX ? v->m_uiVNumberOfSamples : UINT32_MAX - 1;
  const uint32_t p = v->m_usVParameSetRoom;  // kept in front of the sample for the largest sets
  if (v->m_uiVCurrSampleId == 0 || v->m_uiVCurrSampleId > n) {
    VNX_MESSAGE(" error! *_piCurVideoSampleId is %d, numSamples_vedio is %d", static_cast<int>(v->m_uiVCurrSampleId),
                static_cast<int>(n));
    return -1;
  }
  uint8_t* work = v->m_pucVFrameBuf.get();
  if (work == nullptr) {
    VNX_ERROR(" error! videoframe is NULL");
    return -1;
  }
  // The first non-empty sample that can be read; empty, oversized and
  // unreadable ones are skipped and not counted as frames.
  uint32_t len = 0;
  bool sync = false;
  bool inPlace = false;  // the sample lies at pucBuf + 32, not in the working buffer
  uint32_t skipped = 0;
  uint64_t skipped_bytes = 0;
  bool oversize_said = false;  // one line per read, however many samples are too large
  while (v->m_uiVCurrSampleId <= n) {
    if (skipped >= kMaxSkippedSamples || skipped_bytes >= kMaxSkippedBytes) {
      VNX_ERROR(" error! %u samples (%llu bytes) skipped up to sample %u: the next read goes on after them", skipped,
                static_cast<unsigned long long>(skipped_bytes), v->m_uiVCurrSampleId - 1);
      return -1;
    }
    uint32_t size = MP4GetSampleSize(h, v->m_uiVTrackId, v->m_uiVCurrSampleId);
    if (static_cast<uint64_t>(size) + p > v->m_uiVFrameBufSize) {
      if (!oversize_said) {
        VNX_ERROR(" error! sample_size_vedio is %d, uiDataBufPos is %d", static_cast<int>(size), static_cast<int>(p));
        VNX_ERROR(" video sample %u of %u bytes is damaged: passed over", v->m_uiVCurrSampleId, size);
      }
      oversize_said = true;
    } else if (size != 0) {
      inPlace = uiBufLen >= 32 && size <= uiBufLen - 32 && reads_in_place(pstDec, v->m_uiVCurrSampleId);
      uint32_t cap = inPlace ? uiBufLen - 32 : v->m_uiVFrameBufSize - p;
      if (Inner_ReadOneVideoSample(h, v->m_uiVTrackId, v->m_uiVCurrSampleId, inPlace ? pucBuf + 32 : work + p, &cap,
                                   nullptr, &sync) == 0 &&
          cap != 0) {
        len = cap;
        break;
      }
      inPlace = false;
      skipped_bytes += size;
    }
    ++v->m_uiVCurrSampleId;
    ++v->m_uiVSkipCount;
    ++skipped;
  }
  const SampleDesc desc = sample_desc(pstDec, v->m_uiVCurrSampleId);
  const uint32_t mode = v->m_uiVCodec == 2 ? kModeH265 : kModeH264;
  uint32_t seiEnd = 0;  // absolute offset in the working buffer
  if (len != 0) {
    if (v->m_iSeiSampleMode == -1)
      v->m_iSeiSampleMode = Inner_IsSeiOnlySample(mode, inPlace ? pucBuf + 32 : work + p, len);
    if (inPlace && ((v->m_uiVersion == 0 && v->m_iSeiSampleMode == 1) || desc.lengthSize != 4)) {
      // This very sample decided the old layout: it is gathered in the working buffer.
      std::memcpy(work + p, pucBuf + 32, len);
      inPlace = false;
    }
    if (inPlace) {
      uint32_t e = 0;
      (void)Inner_ProcessNALUHeader(pucBuf + 32, len, mode, &e);
      if (e > 0) seiEnd = p + e;  // as if in the working buffer, should it go there after all
    } else if (v->m_uiVersion == 0 && v->m_iSeiSampleMode == 1) {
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
            if (++skipped >= kMaxSkippedSamples) {
              VNX_ERROR(" error! %u empty samples skipped up to sample %u: the next read goes on after them", skipped,
                        v->m_uiVCurrSampleId);
              ++v->m_uiVCurrSampleId;
              return -1;
            }
            continue;
          }
          if (pos + size > v->m_uiVFrameBufSize) {
            VNX_ERROR(" error!");
            return -1;
          }
          uint32_t cap = static_cast<uint32_t>(v->m_uiVFrameBufSize - pos);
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
    } else if (desc.lengthSize != 4) {
      len = expand_length_fields(work, v->m_uiVFrameBufSize, p, len, desc.lengthSize);
    } else {
      uint32_t e = 0;
      (void)Inner_ProcessNALUHeader(work + p, len, mode, &e);
      if (e > 0) seiEnd = p + e;
    }
  }
  // The description's sets in front of key frames, and of the first frame after a change of
  // description.
  const bool sets = len != 0 && desc.len != 0 && (sync || (v->m_uiVLastDesc != 0 && v->m_uiVLastDesc != desc.index));
  if (inPlace && sets) {
    // Not foreseen by reads_in_place: the sets go in front as for any sample.
    std::memcpy(work + p, pucBuf + 32, len);
    inPlace = false;
  }
  uint32_t videoLen = len;
  if (sets) videoLen += desc.len;
  const uint64_t timeMs = vnx::play::video_frame_ms(v, h, v->m_uiVCurrSampleId);
  (void)Inner_UpdateSdvID(v);
  ++v->m_uiVCurrSampleId;
  if (uiBufLen < 32) {
    VNX_ERROR("_bufLen is too short ! ");
    return -1;
  }
  vnx::play::FrameHeaderOut headOut(pucBuf);
  S_FrameHeader* head = &headOut.head;
  std::memset(head, 0, 32);
  uint32_t left = uiBufLen - 32;
  uint32_t audioLen = vnx::play::collect_frame_audio(pstDec, timeMs, head, 0);
  if (videoLen == 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  Inner_PackFrameHeader(head, sync ? 1 : 0, v->m_uiVCurrSdvId, timeMs, videoLen, 0, 0, 0);
  if (!vnx::play::frame_fits(pstDec, left, static_cast<uint64_t>(videoLen) + audioLen)) return -1;
  uint8_t* out = pucBuf + 32;
  if (sets) {
    if (seiEnd > p) {
      uint32_t front = seiEnd - p;
      std::memcpy(out, work + p, front);
      std::memcpy(out + front, desc.sets, desc.len);
      std::memcpy(out + front + desc.len, work + seiEnd, len - front);
    } else {
      std::memcpy(out, desc.sets, desc.len);
      std::memcpy(out + desc.len, work + p, len);
    }
  } else if (!inPlace) {
    std::memcpy(out, work + p, len);
  }
  std::memcpy(out + videoLen, pstDec->m_aucAudioBuf, audioLen);
  v->m_uiVLastDesc = desc.index;
  return 0;
}
