// Audio writers: AAC (raw access units), G.711 A-law and µ-law, ADPCM. Each
// sample lasts as long as its own audio; silence of the track's coder keeps
// the track within one audio frame of the frames' time stamps.
#include <cstring>

#include "base/frame.h"
#include "base/log.h"
#include "base/audio_scramble.h"
#include "record/mp4_manager.h"
#include "stream/adts.h"

namespace vnx::record {

namespace {

constexpr uint32_t kAacSamplesPerFrame = 1024;
constexpr uint32_t kMaxFillSeconds = 5;  // a fill never covers more than this gap
constexpr uint32_t kSubFramePrefix = 4;

// Raw AAC LC frames of digital silence as FFmpeg's encoder makes them; their
// bytes do not depend on the sample rate.
constexpr uint8_t kAacSilenceMono[] = {0x01, 0x18, 0x20, 0x07};
constexpr uint8_t kAacSilenceStereo[] = {0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c};

constexpr uint8_t kAlawSilence = 0xD5;
constexpr uint8_t kUlawSilence = 0xFF;

bool write_audio_sample(MP4Manager* mgr, const uint8_t* bytes, uint32_t len, uint64_t duration, uint64_t offset) {
  if (MP4WriteSample(mgr->m_MP4Handle, mgr->m_AudioTrackID, bytes, len, duration, offset, true, false, 1, 0, nullptr)) {
    return true;
  }
  mgr->m_bAudioLost = 1;  // the frame's result says so
  return false;
}

// Audio of another coder than the track's would play as noise.
bool coder_matches_track(MP4Manager* mgr, uint8_t coder) {
  if (mgr->m_AudioTrackID == 0 || mgr->m_u8AudioTrackCoder == coder) return true;
  VNX_ERROR("audio coder %d does not match the audio track's coder %d, audio dropped", coder, mgr->m_u8AudioTrackCoder);
  return false;
}

void track_made(MP4Manager* mgr, MP4TrackId track, uint32_t time_scale, uint8_t coder) {
  mgr->m_AudioTrackID = track;
  mgr->m_uiAudioTimeScale = time_scale;
  mgr->m_u8AudioTrackCoder = coder;
}

// Ticks of silence the track needs ahead of new audio whose frames last
// frame_ticks each: how far the frame clock has run ahead of the audio
// written so far, when that is more than one audio frame (capped).
uint64_t fill_ticks(const MP4Manager* mgr, uint64_t frame_ticks) {
  const uint64_t rate = mgr->m_uiAudioTimeScale;
  const uint64_t target = mgr->m_ullFrameClockMs * rate / 1000;
  const uint64_t written = mgr->m_AudioTotalDuration;
  if (target <= written || target - written <= frame_ticks) return 0;
  const uint64_t cap = kMaxFillSeconds * rate;
  return target - written < cap ? target - written : cap;
}

bool write_counted(MP4Manager* mgr, const uint8_t* bytes, uint32_t len, uint64_t duration, uint64_t offset) {
  if (!write_audio_sample(mgr, bytes, len, duration, offset)) {
    VNX_ERROR("call MP4WriteSample failed!");
    return false;
  }
  mgr->m_uiAudioSampleCount += 1;
  mgr->m_AudioTotalDuration += duration;
  return true;
}

// Silent raw AAC frames over the part of the frame clock the track has not
// reached; whole frames only, the rest stays within one frame.
int Inner_WriteAACAudioSilenceSample(MP4Manager* mgr, uint64_t frame_ticks) {
  if (mgr == nullptr) {
    VNX_ERROR("_ucAudioSilenceSample is NULL");
    return -1;
  }
  if (mgr->m_u8AacChannels != 1 && mgr->m_u8AacChannels != 2) return 0;  // no silent frame for this layout
  const uint8_t* silence = mgr->m_u8AacChannels == 2 ? kAacSilenceStereo : kAacSilenceMono;
  const uint32_t silence_len = mgr->m_u8AacChannels == 2 ? sizeof(kAacSilenceStereo) : sizeof(kAacSilenceMono);
  // The encoder of the transcoded path holds back up to one frame besides its
  // priming frame: that much is not late.
  const bool transcoded = mgr->m_bTranseAAC == 1 && mgr->m_iStreamEncID >= 0;
  const uint64_t n = fill_ticks(mgr, transcoded ? 2 * frame_ticks : frame_ticks) / kAacSamplesPerFrame;
  for (uint64_t i = 0; i < n; ++i) {
    if (!write_counted(mgr, silence, silence_len, kAacSamplesPerFrame, 1)) return -1;
  }
  return 0;
}

// Silent G.711 / ADPCM samples of the current sub-frame size over the part
// of the frame clock the track has not reached. G.711 fills it exactly (one
// tick a byte); ADPCM in whole blocks of `block_ticks`.
int Inner_WriteNormalAudioSilenceSample(MP4Manager* mgr, uint32_t block_ticks) {
  if (mgr == nullptr) {
    VNX_ERROR("_ucAudioSilenceSample is NULL");
    return -1;
  }
  const uint32_t f = static_cast<uint32_t>(mgr->m_stSDVFrameHead.u16AFrameSize) - kSubFramePrefix;
  if (f > mgr->m_vecSilence.size() || block_ticks == 0) return -1;  // the caller has checked the size
  uint8_t* silence = mgr->m_vecSilence.data();
  const bool g711 = mgr->m_u8AudioTrackCoder == MP4_ACODER_ALAW || mgr->m_u8AudioTrackCoder == MP4_ACODER_ULAW;
  switch (mgr->m_u8AudioTrackCoder) {
    case MP4_ACODER_ALAW: std::memset(silence, kAlawSilence, f); break;
    case MP4_ACODER_ULAW: std::memset(silence, kUlawSilence, f); break;
    default: std::memset(silence, 0, f); break;  // IMA block: predictor 0, step index 0, zero nibbles
  }
  uint64_t gap = fill_ticks(mgr, block_ticks);
  if (!g711) gap -= gap % block_ticks;
  while (gap > 0) {
    const uint32_t len = g711 && gap < f ? static_cast<uint32_t>(gap) : f;
    const uint32_t ticks = g711 ? len : block_ticks;
    if (!write_counted(mgr, silence, len, ticks, 0)) return -1;
    gap -= ticks;
  }
  return 0;
}

// Samples an IMA ADPCM block of n bytes decodes to: the header's own sample
// and two a byte after it.
uint32_t adpcm_block_ticks(uint32_t n) { return n > 4 ? 1 + 2 * (n - 4) : 1; }

// The sub-frames of a G.711 or ADPCM payload, prefixes left out; each lasts
// as long as the audio it holds.
int write_sub_frames(MP4Manager* mgr, const uint8_t* data, int32_t len, bool alaw_message) {
  const S_FrameHeader& fr = mgr->m_stSDVFrameHead;
  const uint32_t size = fr.u16AFrameSize;
  const uint32_t payload = size - kSubFramePrefix;
  const uint32_t ticks = mgr->m_u8AudioTrackCoder == MP4_ACODER_ADPCM ? adpcm_block_ticks(payload) : payload;
  if (fill_ticks(mgr, ticks) != 0) {
    if (alaw_message) VNX_MESSAGE("Inner_GetOneNormalAudioSilenceSample Begin!\n");
    if (Inner_WriteNormalAudioSilenceSample(mgr, ticks) != 0) {
      VNX_ERROR("Inner_GetOneNormalAudioSilenceSample failed!");
      return -1;
    }
  }
  for (uint32_t i = 0; i < fr.u16AFrames; ++i) {
    uint64_t at = static_cast<uint64_t>(i) * size;
    if (at + size > static_cast<uint64_t>(len)) break;  // never past the data given
    if (!write_counted(mgr, data + at + kSubFramePrefix, payload, ticks, 0)) return -1;
  }
  return 0;
}

int write_g711(MP4Manager* mgr, const uint8_t* data, int32_t len, uint8_t coder) {
  const bool alaw = coder == MP4_ACODER_ALAW;
  if (mgr == nullptr || data == nullptr) {
    if (alaw)
      VNX_ERROR("pstMP4Mgr(%p) _pG711Adata(%p) is invalid", static_cast<void*>(mgr), static_cast<const void*>(data));
    else
      VNX_ERROR("Input parameters is error!\n");
    return -1;
  }
  const S_FrameHeader& fr = mgr->m_stSDVFrameHead;
  if (static_cast<int64_t>(len) != static_cast<int64_t>(fr.u16AFrames) * fr.u16AFrameSize) {
    if (alaw)
      VNX_ERROR("invalid _iDatasize is %d, u16AFrames is %d, u16AFrameSize is %d", len, fr.u16AFrames,
                fr.u16AFrameSize);
    else
      VNX_ERROR("error!_iDatasize is %d, u16AFrames is %d, u16AFrameSize is %d", len, fr.u16AFrames, fr.u16AFrameSize);
    return -1;
  }
  if (!coder_matches_track(mgr, coder)) return -1;
  if (mgr->m_AudioTrackID == 0) {
    uint32_t rate = mgr->m_stSDVFileHead.AudioSample;
    MP4TrackId track = rate == 0 ? MP4_INVALID_TRACK_ID
                       : alaw    ? MP4AddALawAudioTrack(mgr->m_MP4Handle, rate)
                                 : MP4AddULawAudioTrack(mgr->m_MP4Handle, rate);
    if (track == MP4_INVALID_TRACK_ID) {
      if (alaw)
        VNX_ERROR("pstMP4Mgr->m_AudioTrackID(%d) is invalid!", track);
      else
        VNX_ERROR("pstMP4Mgr->m_AudioTrackID(%d) is invalid", track);
      return -1;
    }
    track_made(mgr, track, rate, coder);
    MP4SetAudioProfileLevel(mgr->m_MP4Handle, 2);
  }
  if (fr.u16AFrameSize < kSubFramePrefix + 1) {
    if (alaw)
      VNX_ERROR("pstMP4Mgr->m_stSDVFrameHead.u16AFrameSize(%d) is invalid", fr.u16AFrameSize);
    else
      VNX_ERROR("pstMP4Mgr->m_stSDVFrameHead.u16AFrameSize(%u) is invalid", fr.u16AFrameSize);
    return -1;
  }
  return write_sub_frames(mgr, data, len, alaw);
}

}  // namespace

int Inner_WriteAlaw(MP4Manager* mgr, const uint8_t* data, int32_t len) {
  return write_g711(mgr, data, len, MP4_ACODER_ALAW);
}

int Inner_WriteUlaw(MP4Manager* mgr, const uint8_t* data, int32_t len) {
  return write_g711(mgr, data, len, MP4_ACODER_ULAW);
}

int Inner_WriteAdpcm(MP4Manager* mgr, const uint8_t* data, int32_t len) {
  if (mgr == nullptr) {
    VNX_ERROR("pstMP4Mgr(%p)is invalid", static_cast<void*>(mgr));
    return -1;
  }
  if (mgr->m_MP4Handle == nullptr || data == nullptr || len < 1) {
    VNX_ERROR(" pstMP4Mgr->m_MP4Handle(%p) _pucAdpcmData(%p) _iAudioDataSize(%d) is invalid", mgr->m_MP4Handle,
              static_cast<const void*>(data), len);
    return -1;
  }
  if (!coder_matches_track(mgr, MP4_ACODER_ADPCM)) return -1;
  const S_FrameHeader& fr = mgr->m_stSDVFrameHead;
  if (mgr->m_AudioTrackID == 0) {
    uint32_t rate = mgr->m_stSDVFileHead.AudioSample;
    uint32_t fps = mgr->m_stSDVFileHead.FrameRate != 0 ? mgr->m_stSDVFileHead.FrameRate : 25;
    MP4TrackId track = rate == 0
                           ? MP4_INVALID_TRACK_ID
                           : MP4AddAudioTrack(mgr->m_MP4Handle, rate, 1000 / fps, MP4_PCM16_LITTLE_ENDIAN_AUDIO_TYPE);
    if (track == MP4_INVALID_TRACK_ID) {
      VNX_ERROR("Call MP4AddAudioTrack failed!\n");
      return -1;
    }
    track_made(mgr, track, rate, MP4_ACODER_ADPCM);
  }
  if (fr.u16AFrameSize < kSubFramePrefix + 1) {
    VNX_ERROR("pstMP4Mgr->m_stSDVFrameHead.u16AFrameSize(%d) is invalid", fr.u16AFrameSize);
    return -1;
  }
  VNX_DEBUG_IF(debug_on(mgr), "pstMP4Mgr->m_stSDVFrameHead.u16AFrames is %d, iTmpAudioDuration is %d", fr.u16AFrames,
               static_cast<int>(mgr->m_AudioDuration));
  return write_sub_frames(mgr, data, len, false);
}

int Inner_WriteAac(MP4Manager* mgr, const uint8_t* data, int32_t len) {
  if (mgr == nullptr || mgr->m_MP4Handle == nullptr || data == nullptr || len < 1) {
    VNX_ERROR("pstMP4Mgr(%p) pstMP4Mgr(%p) _pucAacData(%p) _iAacDataSize(%d) is invalid", static_cast<void*>(mgr),
              static_cast<void*>(mgr), static_cast<const void*>(data), len);
    return -1;
  }
  if (!coder_matches_track(mgr, MP4_ACODER_AAC)) return -1;
  if (mgr->m_AudioTrackID == 0) {
    int rate = Inner_GetAacAudioSample(data, len);
    if (rate <= 0) {
      VNX_ERROR("Call Inner_GetAacAudioSample failed!\n");
      return -1;
    }
    S_AdtsHead head;
    if (Inner_AnalyzeAdtsHead(&head, data, len) != 0) {
      VNX_ERROR("call Inner_AnalyzeAdtsHead failed!");
      return -1;
    }
    mgr->m_stSDVFileHead.AudioSample = static_cast<uint32_t>(rate);
    MP4TrackId track =
        MP4AddAudioTrack(mgr->m_MP4Handle, static_cast<uint32_t>(rate), kAacSamplesPerFrame, MP4_MPEG4_AUDIO_TYPE);
    if (track == MP4_INVALID_TRACK_ID) {
      VNX_ERROR("Call MP4AddAudioTrack failed!\n");
      return -1;
    }
    track_made(mgr, track, static_cast<uint32_t>(rate), MP4_ACODER_AAC);
    mgr->m_u8AacChannels = head.channel_configuration;
    MP4SetAudioProfileLevel(mgr->m_MP4Handle, 2);
    if (!MP4SetTrackDurationPerChunk(mgr->m_MP4Handle, track, kAacSamplesPerFrame)) {
      VNX_ERROR("Call MP4SetTrackDurationPerChunk failed!\n");
      return -1;
    }
    if (!MP4SetTrackLanguage(mgr->m_MP4Handle, track, "eng")) {
      VNX_ERROR("Call MP4SetTrackLanguage failed!\n");
      return -1;
    }
    VNX_ERROR("the aac stHeader.channel_configuration %x!", head.channel_configuration);
    uint8_t config[2] = {0x11, 0x88};
    Inner_GetAacSpecificConfig(&head, config, 2);
    if (!MP4SetTrackESConfiguration(mgr->m_MP4Handle, track, config, 2)) {
      VNX_ERROR("Call MP4SetTrackESConfiguration failed!\n");
      return -1;
    }
  }
  int count = Inner_GetAacFrameCount(data, len);
  if (count <= 0) {
    VNX_ERROR("the aac framecount is %d , error!", count);
    return -1;
  }
  if (Inner_WriteAACAudioSilenceSample(mgr, kAacSamplesPerFrame) != 0) {
    VNX_ERROR("Inner_GetOneNormalAudioSilenceSample failed!");
    return -1;
  }
  const bool encrypted = frame::is_encrypted(mgr->m_stSDVFrameHead);
  const uint8_t* cur = data;
  size_t remaining = static_cast<size_t>(len);
  for (int i = 0; i < count; ++i) {
    S_AdtsHead head;
    if (Inner_AnalyzeAdtsHead(&head, cur, static_cast<int>(remaining)) != 0) {
      VNX_ERROR("call Inner_AnalyzeAdtsHead failed!");
      return -1;
    }
    AdtsFrameSpan span;
    if (head.aac_frame_length < 1 || adts_frame_span(head, remaining, &span) != 0) {
      VNX_ERROR("the aac len is [%d] too short!error!", head.aac_frame_length);
      return -1;
    }
    if (span.truncated) {
      // A frame cut off by the end of the payload cannot be decoded.
      VNX_ERROR("the aac len is [%d] past the payload [%zu], dropped", head.aac_frame_length, remaining);
      return 0;
    }
    // The sample is the raw access unit; the header stays out.
    const uint8_t* raw = cur + span.header_length;
    uint32_t raw_len = span.frame_length - span.header_length;
    if (encrypted && raw_len > 0) {
      // Scramble a copy: the caller's frame stays as it was.
      std::memcpy(mgr->m_pcMP4SameBuf.data(), raw, raw_len);
      mgr->m_pcMP4SameBuf[0] ^= kAacScrambleByte;
      raw = mgr->m_pcMP4SameBuf.data();
    }
    // Each raw data block of the frame is 1024 samples.
    const uint64_t duration = kAacSamplesPerFrame * (head.number_of_raw_data_blocks_in_frame + 1ull);
    if (!write_audio_sample(mgr, raw, raw_len, duration, 1)) {
      VNX_ERROR("Call MP4WriteSample m_AudioTrackID[%u] aac_frame_length[%d]\n", mgr->m_AudioTrackID,
                head.aac_frame_length);
      return -1;
    }
    mgr->m_uiAudioSampleCount += 1;
    mgr->m_AudioTotalDuration += duration;
    cur += span.frame_length;
    remaining -= span.frame_length;
  }
  return 0;
}

}  // namespace vnx::record
