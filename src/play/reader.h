// The reader context behind a playback handle, and the steps of playback
// shared by its source files.
#pragma once

#include <cstdint>

#include "mp4v2/mp4v2.h"
#include "varnex/varnex.h"

inline constexpr uint32_t kVideoFrameBufSize = 0x300000;  // one assembled frame
inline constexpr uint32_t kAudioFrameBufSize = 20480;     // audio a frame may carry
inline constexpr uint32_t kFrameLimit = 0x10A000;         // video + audio of one frame
inline constexpr uint32_t kAudioSampleBufSize = 1024;
inline constexpr uint32_t kParamSetMaxUnit = 508;         // longer units are passed over
inline constexpr uint32_t kNoRecordValue = 0xFFFFFFFFu;

struct TMP4DecVideo {
  const char* m_pcVTrackType;
  uint8_t* m_pucVFrameBuf;
  uint32_t m_uiVTrackId;
  uint32_t m_uiVCodec;  // 1 H.264, 2 H.265
  uint16_t m_usFrameRate;
  uint32_t m_uiVNumberOfSamples;
  uint32_t m_uiVCurrSampleId;
  uint32_t m_uiVCurrSEICount;
  uint32_t m_uiVCurrSdvId;
  uint8_t* m_pucVParameSet;
  uint16_t m_usVParameSetLen;
  int32_t m_iVEncrypt;
  uint32_t* m_puiExtSampleId;
  uint32_t m_uiExtInfoNumber;
  uint32_t* m_puiExtEncrypt;
  uint32_t* m_puiExtAudioInVideo;
  uint32_t* m_puiExtAFrames;
  uint32_t* m_puiExtAFrameSize;
  uint32_t m_uiVSkipCount;
  uint32_t m_uiVersion;
  int32_t m_iSeiSampleMode;
  uint32_t m_uiVTimeScale;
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
};

// ---- open / close ----
TMP4Dec* Inner_MallocTMP4Dec(const char* pcFileName, const MP4FileProvider* pstProvider);
int Inner_InitTMP4DecVideo(TMP4Dec* pstDec, bool bProvider);
int Inner_InitTMP4DecAudio(TMP4Dec* pstDec);
int Inner_JudgeMP4Format(TMP4Dec* pstDec);
int Inner_GetParameSet(MP4FileHandle hFile, TMP4DecVideo* pstVideo);
int Inner_FreeTMP4Dec(TMP4Dec* pstDec);
uint32_t Inner_GetVideoTimeScale(TMP4DecVideo* pstVideo);

// ---- file queries (MP4_CMD_GET_FILE_SIZE, MP4_CMD_GET_FILE_INFO) ----
int Inner_GetFileSize(TMP4Dec* pstDec, void* pvBuf, int32_t iBufLen);
int Inner_GetFileInfo(TMP4Dec* pstDec, void* pvBuf, int32_t iBufLen);

// ---- frames ----
int Inner_ReadFrame(TMP4Dec* pstDec, uint8_t* pucBuf, uint32_t uiBufLen);
bool Inner_GetSampleExtInfo(const TMP4DecVideo* pstVideo, uint32_t uiSampleId, uint32_t* puiEncrypt,
                            uint32_t* puiAudioInVideo, uint32_t* puiAFrames, uint32_t* puiAFrameSize);
int Inner_GetOnePrivateFrame_V2(TMP4Dec* pstDec, uint8_t* pucBuf, uint32_t uiBufLen);
int Inner_GetOneEncryptPrivateFrame(TMP4Dec* pstDec, uint8_t* pucBuf, uint32_t uiBufLen, uint32_t uiEncrypt,
                                    uint32_t uiAudioInVideo, uint16_t usAFrames, uint16_t usAFrameSize);
int Inner_PackFrameHeader(S_FrameHeader* pstHead, uint8_t u8Sync, uint32_t uiFrameNo, uint64_t ulTimeMs,
                          uint32_t uiVideoLen, int iRoad, uint32_t uiEncrypt, uint32_t uiAudioInVideo);
int Inner_UpdateSdvID(TMP4DecVideo* pstVideo);
uint32_t Inner_GetMaxPrivateFrameSize(TMP4Dec* pstDec);

// ---- NAL and private SEI ----
int Inner_ProcessNALUHeader(uint8_t* pucSample, uint32_t uiLen, uint32_t uiMode, uint32_t* puiSeiEnd);
uint32_t Inner_GetNALUSize(const uint8_t* puc);
bool IsPrivateSEI(const uint8_t* puc, uint32_t uiLen, uint32_t uiMode);
int Inner_IsSeiOnlySample(uint32_t uiMode, const uint8_t* pucSample, uint32_t uiLen);

// ---- audio ----
int Inner_GetAudioSamples(TMP4Dec* pstDec, uint64_t ulFrameTimeMs, uint8_t* pucAudioBuf, uint32_t uiCapacity,
                          S_FrameHeader* pstHead, uint32_t uiDescramble);
int Inner_BuildAACHeader(uint32_t uiSampleRate, uint32_t uiFrameLen, uint32_t uiChannels, uint8_t* pucHeader);
// The ADTS fields of an AudioSpecificConfig into the audio state; false (with
// an error line) when ADTS cannot express it.
bool Inner_SetAdtsConfig(TMP4DecAudio* pstAudio, const uint8_t* pucConfig, uint32_t uiLen);
uint32_t Inner_AacSampleRateIndex(uint32_t uiSampleRate);

namespace vnx::play {

// Registry of open readers: a closed handle or a foreign pointer is refused
// without being read.
TMP4Dec* reader_from_handle(void* handle);

// The audio of the frame at timeMs into the reader's audio buffer, described
// in head (cleared when collecting fails); its length, 0 without audio.
uint32_t collect_frame_audio(TMP4Dec* pstDec, uint64_t timeMs, S_FrameHeader* head, uint32_t uiDescramble);

// Whether total bytes fit the left room and the frame limit (logged when not).
bool frame_fits(uint32_t left, uint64_t total);

}  // namespace vnx::play
