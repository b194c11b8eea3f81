#include "record/transe_aac.h"

#include <cstdlib>

#include "base/frame.h"
#include "base/log.h"
#include "loaders/CLS_StreamEncApi.h"
#include "record/mp4_manager.h"
#include "record/video_writer.h"

namespace vnx::record {

namespace {

constexpr int kEncoderType = 1;
constexpr int kEncoderDrain = 2;
constexpr uint64_t kAacSamplesPerFrame = 1024;
constexpr int32_t kFirstAacBufSize = 1024;
// No ADTS output of one frame comes near this; a larger request is a broken encoder.
constexpr int32_t kMaxAacBufSize = 16 << 20;
constexpr int kTransBufferSmall = -3;
constexpr int kTransNoOutput = 1;  // the encoder keeps the audio and gives it out later

struct EncoderParam {
  int32_t iBitsPerSample;
  int32_t iSampleRate;
  int32_t iChannels;
};

// The writer stores such a frame whole as one private sample, its audio inside.
bool stored_whole(const MP4Manager* mgr) {
  const bool audio_inside = mgr->m_bAudioInVideo != 0 || frame::audio_in_video(mgr->m_stSDVFrameHead);
  return frame_goes_private(mgr) && audio_inside;
}

// 0 with bytes in m_pucAacBuf; -3 with the size needed; other: failure.
int trans_once(MP4Manager* mgr, const uint8_t* frame, int32_t frame_len, int32_t* size) {
  *size = static_cast<int32_t>(mgr->m_iAacBufSize);
  return CLS_StreamEncApi::Instance().SE_TransEncode(mgr->m_iStreamEncID, frame ? kEncoderType : kEncoderDrain, frame,
                                                     frame_len, mgr->m_pucAacBuf, size);
}

// Whole ADTS frames in the encoder's output (each 1024 samples of AAC LC).
uint64_t adts_frames(const uint8_t* p, int32_t len) {
  uint64_t n = 0;
  for (int32_t pos = 0; pos + 7 <= len;) {
    if (p[pos] != 0xFF || (p[pos + 1] & 0xF0) != 0xF0) break;
    const int32_t flen = ((p[pos + 3] & 3) << 11) | (p[pos + 4] << 3) | (p[pos + 5] >> 5);
    if (flen < 7 || flen > len - pos) break;
    ++n;
    pos += flen;
  }
  return n;
}

bool took_aac(MP4Manager* mgr, int r, int32_t size, const uint8_t** audio, int32_t* audio_len) {
  // the library's size is trusted only inside the buffer it was given
  if (r != 0 || size < 1 || static_cast<uint32_t>(size) > mgr->m_iAacBufSize) return false;
  *audio = mgr->m_pucAacBuf;
  *audio_len = size;
  mgr->m_stSDVFrameHead.u8ACoder = MP4_ACODER_AAC;
  mgr->m_stSDVFrameHead.u16AFrames = 1;
  return true;
}

}  // namespace

int InitTranseAAC(MP4Manager* mgr) {
  if (mgr == nullptr) return -1;
  // id 0 is an encoder like any other
  if (mgr->m_iStreamEncID >= 0) return 0;
  CLS_StreamEncApi& api = CLS_StreamEncApi::Instance();
  if (api.Load() != 0) return -1;
  api.SE_Startup(1);
  EncoderParam prm{mgr->m_stSDVFileHead.BitsPerSample, static_cast<int32_t>(mgr->m_stSDVFileHead.AudioSample),
                   mgr->m_stSDVFileHead.AChannels};
  const int id = api.SE_CreateEncoder(1, &prm);
  if (id < 0) {
    VNX_ERROR("CreateEncoder failed..");
    // this recording keeps a reference only while it holds an encoder
    api.Release();
    return -1;
  }
  mgr->m_iStreamEncID = id;
  VNX_MESSAGE("CreateEncoder success m_iStreamEncID = %d", id);
  return 0;
}

namespace {

// What a transcode gave: AAC, nothing yet (the encoder keeps the audio for later output), or a
// failure (the frame's audio is gone).
enum class Transcoded { kAac, kNothingYet, kFailed };

// The encoder holds what it could not hand out; one that asks for more than the buffer may
// grow to would hold it, and all audio behind it, for ever: it is replaced by a new one at the
// next frame.
void drop_encoder(MP4Manager* mgr, int32_t wanted) {
  VNX_ERROR("Inner_TranseAudioAAC the encoder asks for %d bytes (at most %d): its audio is dropped", wanted,
            kMaxAacBufSize);
  CLS_StreamEncApi& api = CLS_StreamEncApi::Instance();
  api.SE_DestroyEncoder(mgr->m_iStreamEncID, 1);
  api.Release();
  mgr->m_iStreamEncID = -1;
}

Transcoded transcode(MP4Manager* mgr, const uint8_t* frame, int32_t frame_len, const uint8_t** audio,
                     int32_t* audio_len) {
  if (mgr->m_pucAacBuf == nullptr) {
    mgr->m_pucAacBuf = static_cast<uint8_t*>(std::malloc(kFirstAacBufSize));
    if (mgr->m_pucAacBuf == nullptr) return Transcoded::kFailed;
    mgr->m_iAacBufSize = kFirstAacBufSize;
  }
  int32_t size = 0;
  int r = trans_once(mgr, frame, frame_len, &size);
  if (took_aac(mgr, r, size, audio, audio_len)) return Transcoded::kAac;
  if (r == kTransNoOutput) return Transcoded::kNothingYet;
  if (r != kTransBufferSmall) return Transcoded::kFailed;
  if (size < 1 || size > kMaxAacBufSize) {
    drop_encoder(mgr, size);
    return Transcoded::kFailed;
  }
  std::free(mgr->m_pucAacBuf);
  mgr->m_pucAacBuf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  mgr->m_iAacBufSize = 0;
  if (mgr->m_pucAacBuf == nullptr) return Transcoded::kFailed;
  mgr->m_iAacBufSize = static_cast<uint32_t>(size);
  r = trans_once(mgr, frame, frame_len, &size);
  if (took_aac(mgr, r, size, audio, audio_len)) return Transcoded::kAac;
  return r == kTransNoOutput ? Transcoded::kNothingYet : Transcoded::kFailed;
}

}  // namespace

int Inner_TranseAudioAAC(MP4Manager* mgr, const uint8_t* frame, int32_t frame_len, const uint8_t** audio,
                         int32_t* audio_len) {
  if (mgr == nullptr || audio == nullptr || audio_len == nullptr) return -1;
  if (mgr->m_iStreamEncID < 0) {
    VNX_ERROR("Inner_TranseAudioAAC iStreamEncID < 0 will not Transe Audio");
    return -1;
  }
  return transcode(mgr, frame, frame_len, audio, audio_len) == Transcoded::kAac ? 0 : -1;
}

bool transe_frame_audio(MP4Manager* mgr, const uint8_t* frame, int32_t frame_len, const uint8_t** audio,
                        int32_t* audio_len) {
  if (mgr == nullptr || mgr->m_bTranseAAC != 1) return true;
  (void)InitTranseAAC(mgr);  // a failed start leaves no encoder, checked next
  if (mgr->m_iStreamEncID < 0 || *audio_len < 1 || stored_whole(mgr)) return true;
  const int32_t taken = *audio_len;
  *audio = nullptr;
  *audio_len = 0;
  const Transcoded got = transcode(mgr, frame, frame_len, audio, audio_len);
  if (got != Transcoded::kAac || *audio == nullptr || *audio_len == 0) {
    *audio = nullptr;
    *audio_len = 0;
    mgr->m_stSDVFrameHead.u16AFrames = 0;
    mgr->m_stSDVFrameHead.u16AFrameSize = 0;
    if (got != Transcoded::kFailed) return true;
    VNX_ERROR("Inner_TranseAudioAAC u32FrameNO(0x%x) %d bytes of audio could not be transcoded: dropped",
              mgr->m_stSDVFrameHead.u32FrameNO, taken);
    return false;
  }
  // The encoder gives out audio in whole frames, some calls later than it came: the time since
  // the last frame with audio is not what these frames last.
  mgr->m_AudioDuration = adts_frames(*audio, *audio_len) * kAacSamplesPerFrame;
  return true;
}

void flush_transe_aac(MP4Manager* mgr) {
  if (mgr == nullptr || mgr->m_iStreamEncID < 0 || mgr->m_pucAacBuf == nullptr || mgr->m_AudioTrackID == 0 ||
      mgr->m_u8AudioTrackCoder != MP4_ACODER_AAC)
    return;
  const uint8_t* audio = nullptr;
  int32_t audio_len = 0;
  if (Inner_TranseAudioAAC(mgr, nullptr, 0, &audio, &audio_len) != 0 || audio == nullptr) return;
  mgr->m_AudioDuration = adts_frames(audio, audio_len) * kAacSamplesPerFrame;
  if (mgr->bWriteAudio != 0 && Inner_WriteAac(mgr, audio, audio_len) != 0)
    VNX_ERROR("the encoder's last AAC frames were not written");
}

void uninit_transe_aac(MP4Manager* mgr) {
  if (mgr == nullptr) return;
  std::free(mgr->m_pucAacBuf);
  mgr->m_pucAacBuf = nullptr;
  mgr->m_iAacBufSize = 0;
  if (mgr->m_iStreamEncID >= 0) {
    CLS_StreamEncApi& api = CLS_StreamEncApi::Instance();
    api.SE_DestroyEncoder(mgr->m_iStreamEncID, 1);
    api.Release();
    mgr->m_iStreamEncID = -1;
  }
}

}  // namespace vnx::record
