// The audio of a frame: every audio sample that starts at or before the
// frame's time and was not given out yet, in private-stream form: AAC behind
// ADTS headers built from the track's configuration, G.711 and ADPCM in
// prefixed sub-frames (one-byte PCM samples grouped by chunk).
#include <cstring>

#include "base/audio_scramble.h"
#include "base/log.h"
#include "play/audio.h"
#include "play/timeline.h"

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

// Reads sample id into buf behind out bytes already given and hdr bytes of
// room for its header; dst and len say where it landed.
bool read_behind_header(MP4FileHandle h, MP4TrackId track, MP4SampleId id, uint8_t* buf, uint32_t cap, uint32_t out,
                        uint32_t hdr, uint8_t** dst, uint32_t* len) {
  *dst = buf + out + hdr;
  *len = cap - out - hdr;
  uint8_t* p = *dst;
  // The bytes alone: times and flags would each cost a lookup in the sample tables.
  if (MP4ReadSample(h, track, id, &p, len, nullptr, nullptr, nullptr, nullptr)) return true;
  VNX_ERROR("Read MP4_file_audio failed!");
  return false;
}

// MSB-first bits of a decoder configuration; reading past its end clears ok.
struct ConfigBits {
  const uint8_t* p;
  uint32_t n;
  uint64_t pos = 0;
  bool ok = true;
  uint32_t get(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i, ++pos) {
      if (p == nullptr || pos / 8 >= n) {
        ok = false;
        return 0;
      }
      v = (v << 1) | ((p[pos / 8] >> (7 - pos % 8)) & 1u);
    }
    return v;
  }
};

constexpr uint32_t kAdtsMaxFrame = 0x1FFF;  // 13-bit frame length

// The 7-byte ADTS header of a frame of frameLen bytes, from the track's configuration.
void build_adts(const TMP4DecAudio& a, uint32_t frameLen, uint8_t* h) {
  h[0] = 0xFF;
  h[1] = 0xF1;  // MPEG-4, no CRC
  h[2] = static_cast<uint8_t>((a.m_ucAdtsProfile << 6) | (a.m_ucAdtsFreqIndex << 2) | (a.m_ucAdtsChannels >> 2));
  h[3] = static_cast<uint8_t>(((a.m_ucAdtsChannels & 3) << 6) | ((frameLen >> 11) & 3));
  h[4] = static_cast<uint8_t>((frameLen >> 3) & 0xFF);
  h[5] = static_cast<uint8_t>(((frameLen & 7) << 5) | 0x1F);
  h[6] = 0xFC;
}

// Writes the private stream's sub-frame prefix 00 01 L 00.
void put_prefix(uint8_t* hdr, uint32_t len) {
  hdr[0] = 0x00;
  hdr[1] = 0x01;
  hdr[2] = static_cast<uint8_t>((len / 2) & 0xFF);
  hdr[3] = 0x00;
}

// The movie time of sample id, in milliseconds.
uint64_t audio_ms(TMP4DecAudio* a, MP4FileHandle h, uint32_t id, uint32_t scale) {
  if (id == 0 || id != a->m_uiATimedId) {
    a->m_ullATimedMs = vnx::play::movie_ms(h, a->m_uiATrackId, id, a->m_llATimeOffset, scale);
    a->m_uiATimedId = id;
  }
  return a->m_ullATimedMs;
}

}  // namespace

uint32_t Inner_AacSampleRateIndex(uint32_t uiSampleRate) {
  static const uint32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 2000, 11025, 8000};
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

bool Inner_SetAdtsConfig(TMP4DecAudio* pstAudio, const uint8_t* pucConfig, uint32_t uiLen) {
  static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  ConfigBits b{pucConfig, uiLen};
  auto object_type = [&b] {
    uint32_t t = b.get(5);
    return t == 31 ? 32 + b.get(6) : t;
  };
  auto freq_index = [&b] {
    uint32_t i = b.get(4);
    if (i != 15) return i;
    uint32_t rate = b.get(24);  // an explicit rate ADTS can carry only as one of its indices
    for (uint32_t k = 0; k < 13; ++k) {
      if (kRates[k] == rate) return k;
    }
    return i;
  };
  uint32_t aot = object_type();
  uint32_t sfi = freq_index();
  uint32_t ch = b.get(4);
  if (aot == 5 || aot == 29) {
    // SBR / PS: ADTS carries the core coder at the core rate.
    (void)freq_index();
    aot = object_type();
  }
  if (!b.ok || aot < 1 || aot > 4 || sfi > 12 || ch < 1 || ch > 7) {
    VNX_ERROR(
        "the AAC configuration (object type %u, frequency index %u, channel configuration %u, %u bytes) "
        "cannot be framed as ADTS: no audio",
        aot, sfi, ch, uiLen);
    return false;
  }
  pstAudio->m_bAdtsFromConfig = true;
  pstAudio->m_ucAdtsProfile = static_cast<uint8_t>(aot - 1);
  pstAudio->m_ucAdtsFreqIndex = static_cast<uint8_t>(sfi);
  pstAudio->m_ucAdtsChannels = static_cast<uint8_t>(ch);
  return true;
}

int Inner_GetAudioSamples(TMP4Dec* pstDec, uint64_t ulFrameTimeMs, uint8_t* pucAudioBuf, uint32_t uiCapacity,
                          S_FrameHeader* pstHead, uint32_t uiDescramble) {
  TMP4DecAudio* a = pstDec != nullptr ? &pstDec->m_stMP4DecAudio : nullptr;
  MP4FileHandle h = pstDec != nullptr ? pstDec->m_pMP4Handle : nullptr;
  uint32_t track = a != nullptr ? a->m_uiATrackId : 0;
  if (h == nullptr || track == 0 || pucAudioBuf == nullptr || pstHead == nullptr) {
    VNX_ERROR("invalid _pMP4fp(%p) _AudioTrackId(%u) _puiAudioSampleId(%p) _pucAudiobuf(%p) _pstFrameheader(%p)", h,
              track, a != nullptr ? static_cast<void*>(&a->m_uiACurrSampleId) : nullptr,
              static_cast<void*>(pucAudioBuf), static_cast<void*>(pstHead));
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
  uint64_t t = audio_ms(a, h, next, scale);
  uint32_t out = 0;
  if (type == MP4_ACODER_AAC) {
    while (t <= ulFrameTimeMs && next <= n) {
      uint32_t size = MP4GetSampleSize(h, track, next);
      if (size + kAdtsHeaderSize > kAdtsMaxFrame) {
        VNX_ERROR("the AAC sample %u of %u bytes is too long for an ADTS frame", next, size);
        ++next;
        break;
      }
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
        if (a->m_bAdtsFromConfig) {
          build_adts(*a, len + kAdtsHeaderSize, pucAudioBuf + out);
        } else if (Inner_BuildAACHeader(scale, len + kAdtsHeaderSize, a->m_uiAChannels, pucAudioBuf + out) != 0) {
          VNX_ERROR("Inner_BuildAACHeader failed!");
          ++next;
          break;
        }
        if (uiDescramble != 0 && len != 0) dst[0] ^= vnx::kAacScrambleByte;
        out += kAdtsHeaderSize + len;
      }
      ++next;
      t = audio_ms(a, h, next, scale);
    }
    if (out > 0xFFFF) return -1;  // cannot happen with a 20,480-byte buffer
    pstHead->u16AFrames = 1;
    pstHead->u16AFrameSize = static_cast<uint16_t>(out);
  } else if (a->m_bByteSamples && (type == MP4_ACODER_ALAW || type == MP4_ACODER_ULAW)) {
    // One-byte samples: a chunk is a run of audio, given out whole or, when
    // longer than a sub-frame may be, in even pieces.
    uint32_t frames = 0;
    uint32_t frameSize = 0;
    const uint32_t most = a->m_uiSubFrameMax != 0 ? a->m_uiSubFrameMax : 1;
    while (t <= ulFrameTimeMs && next <= n) {
      uint32_t rest = MP4GetSampleChunkRest(h, track, next);
      if (rest == 0) {
        ++next;
        break;
      }
      // A chunk within a sub-frame is one piece (the usual case: no division).
      uint32_t pieces = rest <= most ? 1 : (rest - 1) / most + 1;
      uint32_t len = pieces == 1 ? rest : (rest - 1) / pieces + 1;
      if (frameSize != 0 && len + kNormalHeaderSize != frameSize) break;  // it starts the next frame
      if (static_cast<uint64_t>(out) + kNormalHeaderSize + len > uiCapacity) {
        VNX_MESSAGE("the data sum is %d, _uiAudioLen is %u", static_cast<int>(out + kNormalHeaderSize + len),
                    uiCapacity);
        break;
      }
      uint32_t got = len;
      if (!MP4ReadSampleRun(h, track, next, len, pucAudioBuf + out + kNormalHeaderSize, &got) || got != len) {
        VNX_ERROR("Read MP4_file_audio failed!");
        next += len;
        break;
      }
      put_prefix(pucAudioBuf + out, len);
      if (frameSize == 0) frameSize = len + kNormalHeaderSize;
      out += kNormalHeaderSize + len;
      ++frames;
      next += len;
      t = audio_ms(a, h, next, scale);
      if (frames == 0xFFFF || frameSize > 0xFFFF) break;
    }
    pstHead->u16AFrames = static_cast<uint16_t>(frames);
    pstHead->u16AFrameSize = static_cast<uint16_t>(frameSize);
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
      put_prefix(pucAudioBuf + out, len);
      if (frameSize == 0) frameSize = len + kNormalHeaderSize;
      out += kNormalHeaderSize + len;
      ++frames;
      ++next;
      t = audio_ms(a, h, next, scale);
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
