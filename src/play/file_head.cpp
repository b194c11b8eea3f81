// An SDV stream header for an MP4 file, so that a player of the recorder's
// stream can play it like a recorder file.
#include "play/file_head.h"

#include <cstring>

#include "base/frame.h"
#include "base/log.h"

namespace {

// Builds a recorder stream header from what the open container says about its tracks.
// Inner_GetFileHead checks its arguments, lets Inner_PackFileHead fill the caller's struct and
// hands the result to Inner_ShowSDVFileHeadInfo. Video fields are filled first, then audio, taken
// from an audio track or, without one, from values stored with the video track. Nothing here
// clears the struct, so the video fields keep the caller's contents when there is no video track.
// Packing also sets m_uiMP4Format in the decoder state.
constexpr uint16_t kUnknownField = 0xFFFF;
constexpr uint16_t kHeadReserved = 36;
constexpr uint8_t kBitsPerSample = 16;
constexpr uint32_t kDefaultSampleRate = 48000;

// Copies the letters without a terminator and without a length check, so word must fit in
// cCovWord. Clearing the whole field first leaves zeros behind a shorter word.
void set_cover_word(SDVFileHead* h, const char* word) {
  std::memset(h->cCovWord, 0, sizeof h->cCovWord);
  std::memcpy(h->cCovWord, word, std::strlen(word));
}

}  // namespace

int Inner_PackFileHead(TMP4Dec* pstDec, SDVFileHead* pstHead) {
  if (pstDec == nullptr || pstHead == nullptr || pstDec->m_pMP4Handle == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  MP4FileHandle h = pstDec->m_pMP4Handle;
  TMP4DecVideo* v = &pstDec->m_stMP4DecVideo;
  TMP4DecAudio* a = &pstDec->m_stMP4DecAudio;
  // The library allocates this text for the caller, so it goes back through MP4Free; it only feeds
  // the log, and a null result is no error.
  char* info = MP4Info(h, MP4_INVALID_TRACK_ID);
  if (info != nullptr) {
    VNX_ERROR(" pInfo=%s", info);
    MP4Free(info);
  }
  const uint32_t tracks = MP4GetNumberOfTracks(h, nullptr, 0);
  if (tracks < 1) {
    VNX_ERROR(" error numTracks=%d", static_cast<int>(tracks));
    return -1;
  }
  if (v->m_uiVTrackId != 0) {
    uint16_t rate = Mp4GetSampleExtraInfoFrameRate(h, v->m_uiVTrackId);
    // A stored rate outside 1 to 100 counts as not set, and the track's own rate is used instead.
    if (rate == 0 || rate > 100) {
      // Whole frames per second of the track's own rate (29.97 gives 29).
      const double r = MP4GetTrackVideoFrameRate(h, v->m_uiVTrackId) * 10.0;
      // The upper bound keeps the result within 16 bits, as 655350 / 10 would be 65535; zero,
      // negative or NaN rates fail the comparisons and give 0.
      rate = r > 0.0 && r < 655350.0 ? static_cast<uint16_t>(static_cast<uint32_t>(r) / 10) : 0;
    }
    pstHead->FrameRate = rate;
    pstHead->Width = MP4GetTrackVideoWidth(h, v->m_uiVTrackId);
    pstHead->Height = MP4GetTrackVideoHeight(h, v->m_uiVTrackId);
    if (v->m_uiVCodec == 1) {
      pstHead->Mode = MP4_MODE_H264;
      set_cover_word(pstHead, "S MULTI-MEDIA STREAM (H.264)");
    } else if (v->m_uiVCodec == 2) {
      pstHead->Mode = MP4_MODE_H265;
      set_cover_word(pstHead, "S MULTI-MEDIA STREAM (H.265)");
    }
    pstHead->FrameCount = v->m_uiVNumberOfSamples;
    pstHead->m_uiFrameNoDiff = v->m_uiVNumberOfSamples;
  }
  if (a->m_uiATrackId != 0) {
    pstHead->bAudio = 1;
    pstHead->AChannels = static_cast<uint8_t>(MP4GetTrackAudioChannels(h, a->m_uiATrackId) & 0xFF);
    pstHead->BitsPerSample = kBitsPerSample;
    pstHead->AudioSample = MP4GetTrackTimeScale(h, a->m_uiATrackId);
  } else {
    pstHead->bAudio = 0;
    if (v->m_uiVersion > 1) {
      // No audio track: what the recorder noted of its audio.
      pstHead->AChannels = 1;
      // The defaults go in before the lookups and the lookups write to locals, so a failed lookup
      // leaves one channel or 48000 Hz standing.
      pstHead->BitsPerSample = kBitsPerSample;
      pstHead->AudioSample = kDefaultSampleRate;
      uint8_t channels = pstHead->AChannels;
      if (Mp4GetExtraInfo(h, v->m_uiVTrackId, MP4_EXTRA_INFO_AUDIO_CHANNELS, &channels, 1) == 0) {
        pstHead->AChannels = channels;
      }
      uint32_t sampleRate = pstHead->AudioSample;
      if (Mp4GetExtraInfo(h, v->m_uiVTrackId, MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE, reinterpret_cast<uint8_t*>(&sampleRate),
                          4) == 0) {
        pstHead->AudioSample = sampleRate;
      }
      // As the defaults are not zero, bAudio stays 0 here only when both lookups succeed and both
      // return 0.
      if (pstHead->AChannels != 0 || pstHead->AudioSample != 0) pstHead->bAudio = 1;
    }
  }
  pstHead->Year = pstHead->Month = pstHead->Day = kUnknownField;
  pstHead->Hour = pstHead->Minute = pstHead->Second = kUnknownField;
  pstHead->CoverMask = kUnknownField;
  pstHead->TriggerHigh = 0;
  pstHead->TriggerLow = 0;
  pstHead->reserved = kHeadReserved;
  pstHead->TotalSize = 0xFFFFFFFFu;
  pstDec->m_uiMP4Format = MP4FORMAT_OTHER;
  return 0;
}

int Inner_GetFileHead(TMP4Dec* pstDec, SDVFileHead* pstHead) {
  if (pstDec == nullptr || pstHead == nullptr || pstDec->m_pMP4Handle == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  VNX_DEBUG(" get MP4FORMAT_OTHER");
  int ret = 0;
  // A failure does not return at once: the header is still shown, as far as it was filled, and -1
  // follows afterwards.
  if (Inner_PackFileHead(pstDec, pstHead) != 0) {
    VNX_ERROR(" Inner_PackFileHead failed!");
    ret = -1;
  }
  Inner_ShowSDVFileHeadInfo(pstHead, static_cast<int>(sizeof *pstHead));
  return ret;
}

// Either sign is enough: at least one per-sample record, or m_iVEncrypt of 1 or more; zero and
// negative values of the latter do not count. pstDec must not be null.
uint32_t Inner_GetEncryptState(const TMP4Dec* pstDec) {
  const TMP4DecVideo& v = pstDec->m_stMP4DecVideo;
  return v.m_uiExtInfoNumber > 0 || v.m_iVEncrypt >= 1 ? 1 : 0;
}
