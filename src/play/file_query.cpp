// The two file queries a reader handle answers through MP4_SetFunctionConfig.
#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "play/file_query.h"

// Answers two queries, the file size alone or a summary of size and tracks, by copying the result
// into the caller's buffer. Both return -1 without writing when an argument or the handle is
// missing or the length is not positive. Otherwise the return value is that of the file size
// lookup, and the buffer is written even if that lookup fails. A short buffer receives just the
// leading bytes, and a longer one keeps its tail unchanged.
int Inner_GetFileSize(TMP4Dec* pstDec, void* pvBuf, int32_t iBufLen) {
  if (pstDec == nullptr || pvBuf == nullptr || iBufLen <= 0 || pstDec->m_pMP4Handle == nullptr) return -1;
  uint64_t size = 0;
  int ret = Mp4GetExtraInfo(pstDec->m_pMP4Handle, 0, MP4_EXTRA_INFO_FILE_SIZE, reinterpret_cast<uint8_t*>(&size), 8);
  std::memcpy(pvBuf, &size, std::min<size_t>(static_cast<size_t>(iBufLen), 8));
  VNX_MESSAGE("MP4_GetFileSize iRet = %lld", static_cast<long long>(size));
  return ret;
}

int Inner_GetFileInfo(TMP4Dec* pstDec, void* pvBuf, int32_t iBufLen) {
  if (pstDec == nullptr || pvBuf == nullptr || iBufLen <= 0 || pstDec->m_pMP4Handle == nullptr) return -1;
  MP4FileHandle h = pstDec->m_pMP4Handle;
  // Zeroed so that fields of a missing audio or video track read as 0.
  S_MP4FileInfo info{};
  int ret = Mp4GetExtraInfo(h, 0, MP4_EXTRA_INFO_FILE_SIZE, reinterpret_cast<uint8_t*>(&info.ulFileSize), 8);
  uint32_t n = MP4GetNumberOfTracks(h, nullptr, 0);
  // MP4FindTrackId takes a 16-bit index; without the second bound, index 65536 would wrap to 0 and
  // visit the first tracks again. With several tracks of one type, the last one visited wins.
  for (uint32_t i = 0; i < n && i <= 0xFFFF; ++i) {
    MP4TrackId id = MP4FindTrackId(h, static_cast<uint16_t>(i), nullptr, 0);
    const char* type = MP4GetTrackType(h, id);
    if (type == nullptr) continue;
    if (std::strcmp(type, MP4_AUDIO_TRACK_TYPE) == 0) {
      // Bits per second rounded to the nearest thousand: 127600 + 500 gives 128100, reported as
      // 128.
      info.uiABitRate = (MP4GetTrackBitRate(h, id) + 500) / 1000;
      info.uiASampleRate = MP4GetTrackTimeScale(h, id);
    } else if (std::strcmp(type, MP4_VIDEO_TRACK_TYPE) == 0) {
      // The track duration is in time scale units; 1000 asks for milliseconds.
      info.ulDuration = MP4ConvertFromTrackDuration(h, id, MP4GetTrackDuration(h, id), 1000);
      info.uiVBitRate = (MP4GetTrackBitRate(h, id) + 500) / 1000;
      info.uiWidth = MP4GetTrackVideoWidth(h, id);
      info.uiHeight = MP4GetTrackVideoHeight(h, id);
      info.dFrameRate = MP4GetTrackVideoFrameRate(h, id);
    }
  }
  std::memcpy(pvBuf, &info, std::min<size_t>(static_cast<size_t>(iBufLen), sizeof info));
  VNX_MESSAGE(
      "MP4_GetFileInfo ulFileSize = %lld ulDuration = %lld uiVBitRate = %u\t\t\t\tdFrameRate = %.3f uiWidth = %u "
      "uiHeight = %u uiABitRate = %u uiASampleRate = %u",
      static_cast<long long>(info.ulFileSize), static_cast<long long>(info.ulDuration), info.uiVBitRate,
      info.dFrameRate, info.uiWidth, info.uiHeight, info.uiABitRate, info.uiASampleRate);
  return ret;
}
