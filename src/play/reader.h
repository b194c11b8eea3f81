// The reader context behind a playback handle: its tracks, buffers and
// per-sample records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mp4v2/mp4v2.h"
#include "varnex/varnex.h"

inline constexpr uint32_t kVideoFrameBufSize = 0x300000;  // one assembled frame, at least
// A video sample above this is damaged (MP4_GetMaxPrivateFrameSize says so too).
inline constexpr uint32_t kMaxVideoSampleSize = 64u << 20;
inline constexpr uint32_t kAudioFrameBufSize = 20480;  // audio a frame may carry
inline constexpr uint32_t kFrameLimit = 0x10A000;      // video + audio of one frame
inline constexpr uint32_t kAudioSampleBufSize = 1024;
inline constexpr uint32_t kParamSetMaxUnit = 508;  // longer units are passed over
inline constexpr uint32_t kNoRecordValue = 0xFFFFFFFFu;
// A read passes over at most this many empty, oversized or unreadable samples (or this many
// bytes of them) before it gives up with -1 and one log line; the next read goes on after them.
inline constexpr uint32_t kMaxSkippedSamples = 4096;
inline constexpr uint64_t kMaxSkippedBytes = 64u << 20;
// Samples between two counts of the empty video samples before them (the frame number after a seek).
inline constexpr uint32_t kEmptyCountStep = 1024;

// The parameter sets (Annex B) and NAL length field size of one sample description.
struct TMP4DecDesc {
  std::unique_ptr<uint8_t[]> m_pucParameSet;  // m_usParameSetLen bytes
  uint16_t m_usParameSetLen;
  uint32_t m_uiLengthSize;  // 1, 2 or 4
};

struct TMP4DecVideo {
  const char* m_pcVTrackType;
  std::unique_ptr<uint8_t[]> m_pucVFrameBuf;  // m_uiVFrameBufSize bytes
  uint32_t m_uiVFrameBufSize;                 // at least kVideoFrameBufSize
  uint32_t m_uiVLengthSize;                   // bytes of a NAL length field: 1, 2 or 4
  uint32_t m_uiVTrackId;
  uint32_t m_uiVCodec;  // 1 H.264, 2 H.265
  uint16_t m_usFrameRate;
  uint32_t m_uiVNumberOfSamples;
  uint32_t m_uiVCurrSampleId;
  uint32_t m_uiVCurrSEICount;
  uint32_t m_uiVCurrSdvId;
  std::unique_ptr<uint8_t[]> m_pucVParameSet;  // m_usVParameSetLen bytes
  uint16_t m_usVParameSetLen;
  // Descriptions 2, 3, ... of a track with several (description 1 is the fields above), and
  // the room a frame keeps for the largest one's parameter sets.
  std::vector<TMP4DecDesc> m_vVOtherDescs;
  uint16_t m_usVParameSetRoom;
  uint32_t m_uiVLastDesc;  // description of the last frame given out, 0 before the first
  int32_t m_iVEncrypt;
  std::unique_ptr<uint32_t[]> m_puiExtSampleId;
  uint32_t m_uiExtInfoNumber;
  std::unique_ptr<uint32_t[]> m_puiExtEncrypt;
  std::unique_ptr<uint32_t[]> m_puiExtAudioInVideo;
  std::unique_ptr<uint32_t[]> m_puiExtAFrames;
  std::unique_ptr<uint32_t[]> m_puiExtAFrameSize;
  // Positions of the records ordered by sample id (the first record of an id first), made at
  // open: a read finds its record by binary search, not by a walk over all of them. Not made
  // when the records are stored in that order already (m_bExtSorted: searched as they are).
  std::unique_ptr<uint32_t[]> m_puiExtOrder;
  bool m_bExtSorted = false;
  uint32_t m_uiVSkipCount;
  // Empty samples among the first k * kEmptyCountStep, for k = 0, 1, ...; counted as far as the seeks
  // so far needed, and only in a track that holds empty samples (m_iVEmptyKind 2; 0 none, 1 all, -1
  // not looked at yet).
  std::vector<uint32_t> m_vecVEmptyBefore;
  int32_t m_iVEmptyKind = -1;
  uint32_t m_uiVersion;
  int32_t m_iSeiSampleMode;
  uint32_t m_uiVTimeScale;
  // Ticks that put the track's presentation times on the movie timeline (its edit list).
  int64_t m_llVTimeOffset;
};

struct TMP4DecAudio {
  const char* m_pcATrackType;
  uint32_t m_uiATrackId;
  uint32_t m_uiAudioType;
  uint32_t m_uiANumberOfSamples;
  uint32_t m_uiACurrSampleId;
  uint32_t m_uiAChannels;  // 1 or 2, for the rebuilt ADTS header of a track without a configuration
  // ADTS fields from the track's AudioSpecificConfig, when it has one.
  bool m_bAdtsFromConfig;
  uint8_t m_ucAdtsProfile;    // object type - 1
  uint8_t m_ucAdtsFreqIndex;  // sampling frequency index
  uint8_t m_ucAdtsChannels;   // channel configuration
  // PCM stored as one-byte samples (a chunk holds a run of audio): given out
  // in sub-frames of at most this many samples.
  bool m_bByteSamples;
  uint32_t m_uiSubFrameMax;
  int64_t m_llATimeOffset;  // as m_llVTimeOffset
  // The movie time last worked out (milliseconds) and its sample: a read ends by timing the
  // sample the next one starts from.
  uint32_t m_uiATimedId = 0;
  uint64_t m_ullATimedMs = 0;
};

struct TMP4Dec {
  uint32_t m_uiKindTag;  // vnx::kReaderHandleTag while open
  MP4FileHandle m_pMP4Handle;
  uint32_t m_uiMP4Format;  // 0, MP4FORMAT_PRIVATE, MP4FORMAT_OTHER
  TMP4DecVideo m_stMP4DecVideo;
  int32_t m_iAudioInVideo;
  TMP4DecAudio m_stMP4DecAudio;
  MP4FileProvider m_stProvider;  // kept for the life of a provider-opened file
  uint8_t m_aucAudioBuf[kAudioFrameBufSize];
  // The last read stopped inside the audio after the last picture, at samples it could not
  // read: the reading has not passed the last frame, so moves still work.
  bool m_bAudioTailCut;
};

namespace vnx::play {

// Registry of open readers: a closed handle or a foreign pointer is refused
// without being read.
TMP4Dec* reader_from_handle(void* handle);

}  // namespace vnx::play
