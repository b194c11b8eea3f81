// The audio of a frame: every audio sample that starts at or before the
// frame's time and was not given out yet, in private-stream form.
#include <cstring>

#include "base/audio_scramble.h"
#include "base/log.h"
#include "play/reader.h"

namespace {

constexpr uint32_t kAdtsHeaderSize = 7;
constexpr uint32_t kNormalHeaderSize = 4;

// A sample that is already a whole ADTS frame of its own length (older
// recorders stored them so). Returns the header length, 0 when not.
uint32_t adts_frame_header(const uint8_t* p, uint32_t len) {
  if (len < kAdtsHeaderSize || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;
  uint32_t frameLen = (static_cast<uint32_t>(p[3] & 3) << 11) | (static_cast<uint32_t>(p[4]) << 3) | (p[5] >> 5);
  if (frameLen != len) return 0;
  uint32_t hlen = (p[1] & 1) ? 7 : 9;  // protection_absent 0: a CRC follows
  return hlen <= len ? hlen : 0;
}

uint64_t sample_ms(MP4FileHandle h, MP4TrackId track, MP4SampleId id, uint32_t scale) {
  MP4Timestamp t = MP4GetSampleTime(h, track, id);
  if (t == MP4_INVALID_TIMESTAMP) return UINT64_MAX;
  return t * 1000 / scale;
}

// Reads sample id into buf behind out bytes already given and hdr bytes of
// room for its header; dst and len say where it landed.
bool read_behind_header(MP4FileHandle h, MP4TrackId track, MP4SampleId id, uint8_t* buf, uint32_t cap,
                        uint32_t out, uint32_t hdr, uint8_t** dst, uint32_t* len) {
  *dst = buf + out + hdr;
  *len = cap - out - hdr;
  uint8_t* p = *dst;
  MP4Timestamp start = 0;
  MP4Duration duration = 0;
  MP4Duration offset = 0;
  bool sync = false;
  if (MP4ReadSample(h, track, id, &p, len, &start, &duration, &offset, &sync)) return true;
  VNX_ERROR("Read MP4_file_audio failed!");
  return false;
}

}  // namespace

uint32_t Inner_AacSampleRateIndex(uint32_t uiSampleRate) {
  static const uint32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                      24000, 22050, 16000, 2000,  11025, 8000};
  for (uint32_t i = 0; i < 12; ++i) {
    if (kRates[i] == uiSampleRate) return i;
  }
  return 11;
}

int Inner_BuildAACHeader(uint32_t uiSampleRate, uint32_t uiFrameLen, uint32_t uiChannels, uint8_t* pucHeader) {
  if (pucHeader == nullptr) {
    VNX_ERROR("invalid AAC_Header");
    return -1;
  }
  uint32_t idx = Inner_AacSampleRateIndex(uiSampleRate);
  uint32_t ch = uiChannels == 1 ? 1 : 2;
  pucHeader[0] = 0xFF;
  pucHeader[1] = 0xF1;
  pucHeader[2] = static_cast<uint8_t>(0x40 + idx * 4);
  pucHeader[3] = static_cast<uint8_t>((ch << 6) + ((uiFrameLen >> 11) & 3));
  pucHeader[4] = static_cast<uint8_t>((uiFrameLen >> 3) & 0xFF);
  pucHeader[5] = static_cast<uint8_t>(((uiFrameLen & 7) << 5) + 0x1F);
  pucHeader[6] = 0xFC;
  return 0;
}

int Inner_GetAudioSamples(TMP4Dec* pstDec, uint64_t ulFrameTimeMs, uint8_t* pucAudioBuf, uint32_t uiCapacity,
                          S_FrameHeader* pstHead, uint32_t uiDescramble) {
  TMP4DecAudio* a = pstDec != nullptr ? &pstDec->m_stMP4DecAudio : nullptr;
  MP4FileHandle h = pstDec != nullptr ? pstDec->m_pMP4Handle : nullptr;
  uint32_t track = a != nullptr ? a->m_uiATrackId : 0;
  if (h == nullptr || track == 0 || pucAudioBuf == nullptr || pstHead == nullptr) {
    VNX_ERROR("invalid _pMP4fp(%p) _AudioTrackId(%u) _puiAudioSampleId(%p) _pucAudiobuf(%p) _pstFrameheader(%p)", h,
              track, a != nullptr ? static_cast<void*>(&a->m_uiACurrSampleId) : nullptr, pucAudioBuf,
              static_cast<void*>(pstHead));
    return -1;
  }
  uint32_t& next = a->m_uiACurrSampleId;
  if (next == 0) {
    VNX_ERROR("*_puiAudioSampleId(%u)", next);
    return -1;
  }
  const uint32_t n = a->m_uiANumberOfSamples;
  const uint32_t scale = MP4GetTrackTimeScale(h, track);
  pstHead->u16AFrames = 0;
  pstHead->u16AFrameSize = 0;
  if (scale == 0) return -1;  // no way to time the samples: no audio
  const uint32_t type = a->m_uiAudioType;
  uint64_t t = sample_ms(h, track, next, scale);
  uint32_t out = 0;
  if (type == MP4_ACODER_AAC) {
    while (t <= ulFrameTimeMs && next <= n) {
      uint32_t size = MP4GetSampleSize(h, track, next);
      if (static_cast<uint64_t>(out) + kAdtsHeaderSize + size > uiCapacity) {
        // It waits for the next frame, unless it could never fit at all.
        if (out == 0) ++next;
        break;
      }
      uint8_t* dst = nullptr;
      uint32_t len = 0;
      if (!read_behind_header(h, track, next, pucAudioBuf, uiCapacity, out, kAdtsHeaderSize, &dst, &len)) {
        ++next;
        break;
      }
      uint32_t adts = adts_frame_header(dst, len);
      if (adts != 0) {
        // Already a whole ADTS frame: pass it on as it is.
        std::memmove(pucAudioBuf + out, dst, len);
        if (uiDescramble != 0 && len > adts) pucAudioBuf[out + adts] ^= vnx::kAacScrambleByte;
        out += len;
      } else {
        if (Inner_BuildAACHeader(scale, len + kAdtsHeaderSize, a->m_uiAChannels, pucAudioBuf + out) != 0) {
          VNX_ERROR("Inner_BuildAACHeader failed!");
          ++next;
          break;
        }
        if (uiDescramble != 0 && len != 0) dst[0] ^= vnx::kAacScrambleByte;
        out += kAdtsHeaderSize + len;
      }
      ++next;
      t = sample_ms(h, track, next, scale);
    }
    if (out > 0xFFFF) return -1;  // cannot happen with a 20,480-byte buffer
    pstHead->u16AFrames = 1;
    pstHead->u16AFrameSize = static_cast<uint16_t>(out);
  } else if (type == MP4_ACODER_ALAW || type == MP4_ACODER_ULAW || type == MP4_ACODER_ADPCM) {
    uint32_t frames = 0;
    uint32_t frameSize = 0;
    while (t <= ulFrameTimeMs && next <= n) {
      uint32_t size = MP4GetSampleSize(h, track, next);
      if (frameSize != 0 && size + kNormalHeaderSize != frameSize) {
        // A sample of another size starts the next frame.
        break;
      }
      if (static_cast<uint64_t>(out) + kNormalHeaderSize + size > uiCapacity) {
        VNX_MESSAGE("the data sum is %d, _uiAudioLen is %u", static_cast<int>(out + kNormalHeaderSize + size),
                    uiCapacity);
        if (out == 0) ++next;
        break;
      }
      uint8_t* dst = nullptr;
      uint32_t len = 0;
      if (!read_behind_header(h, track, next, pucAudioBuf, uiCapacity, out, kNormalHeaderSize, &dst, &len)) {
        ++next;
        break;
      }
      uint8_t* hdr = pucAudioBuf + out;
      hdr[0] = 0x00;
      hdr[1] = 0x01;
      hdr[2] = static_cast<uint8_t>((len / 2) & 0xFF);
      hdr[3] = 0x00;
      if (frameSize == 0) frameSize = len + kNormalHeaderSize;
      out += kNormalHeaderSize + len;
      ++frames;
      ++next;
      t = sample_ms(h, track, next, scale);
      if (frames == 0xFFFF || frameSize > 0xFFFF) break;
    }
    pstHead->u16AFrames = static_cast<uint16_t>(frames);
    pstHead->u16AFrameSize = static_cast<uint16_t>(frameSize);
  } else {
    VNX_ERROR("error! the audio type [%d] is not support!", static_cast<int>(type));
    return -1;
  }
  pstHead->u8ACoder = static_cast<uint8_t>(type);
  return 0;
}
