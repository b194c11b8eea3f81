// Playback entry points: open, read, close; argument and handle checks only.
#include <cstdlib>
#include <cstring>

#include "base/file_access.h"
#include "base/file_names.h"
#include "base/handle_kind.h"
#include "base/log.h"
#include "play/file_head.h"
#include "play/file_provider.h"
#include "play/open.h"
#include "play/read.h"
#include "play/reader.h"
#include "play/seek.h"
#include "varnex/varnex.h"

namespace {

// Only open readers are used: a closed handle or a foreign pointer is refused unread.
TMP4Dec* reader_of(void* h) { return vnx::play::reader_from_handle(h); }

// Shared by MP4_Open and MP4_OpenEx; a null provider means that no file provider was chosen. Each
// failure is logged here and ends in a null handle.
void* open_reader(const char* fileName, const MP4FileProvider* provider) {
  if (fileName == nullptr) {
    VNX_ERROR(" invalid _pcFileName!");
    return nullptr;
  }
  char path[kPathSize];
  // The call serves as a check and for its side effect: it refuses names over 511 characters and
  // tries to load the library. The copy in path is then dropped, and the reader gets the caller's
  // own string.
  if (Inner_CompleteFileName(fileName, path, sizeof path) != 0) {
    VNX_ERROR(" error!");
    return nullptr;
  }
  TMP4Dec* d = Inner_MallocTMP4Dec(fileName, provider);
  if (d == nullptr) {
    VNX_ERROR(" Inner_MallocTMP4Dec failed!");
    return nullptr;
  }
  return d;
}

}  // namespace

extern "C" {

VARNEX_API void* MP4_Open(const char* fileName) { return open_reader(fileName, nullptr); }

VARNEX_API void* MP4_OpenEx(const char* fileName, const void* pvOption, uint32_t uiOptionLen) {
  int option = 0;
  // At most 4 bytes are copied, into an int that starts at 0, so a shorter option leaves the
  // remaining bytes zero: length 1 with the byte 01 gives 1 on a little-endian machine. memcpy
  // also lets pvOption be unaligned.
  if (pvOption != nullptr) std::memcpy(&option, pvOption, uiOptionLen < 4 ? uiOptionLen : 4);
  MP4FileProvider provider{};
  // The provider is asked for only when the option matches. If none is available, the open goes on
  // with a null provider, just as MP4_Open does, and no error is reported for that. The struct
  // lives on this stack frame, so its address is valid only until the return.
  bool useProvider = option == MP4_OPEN_WITH_FILE_OPERATE && vnx::play::get_file_provider(&provider);
  return open_reader(fileName, useProvider ? &provider : nullptr);
}

VARNEX_API int32_t MP4_Close(void* pvHandle) {
  // Null gets its own message, apart from the one for a handle that is not an open reader.
  if (pvHandle == nullptr) {
    VNX_ERROR(" NULL == _pMP4fh!");
    return -1;
  }
  TMP4Dec* d = reader_of(pvHandle);
  // d comes from the handle lookup and may be null, so it is tested before its field is read.
  if (d == nullptr || d->m_pMP4Handle == nullptr) {
    VNX_ERROR(" invalid m_pMP4Handle!");
    return -1;
  }
  return Inner_FreeTMP4Dec(d);
}

// For memory that came from the malloc family, since it ends in std::free. Null is accepted
// silently; a reader handle belongs to MP4_Close instead.
VARNEX_API void MP4_Free(void* pAddr) {
  if (pAddr == nullptr) return;
  VNX_DEBUG(" free _pAddr=%p", pAddr);
  std::free(pAddr);
}

// uiBufLen is passed on unchecked, a length of 0 included; only the handle and the buffer pointer
// are tested here.
VARNEX_API int32_t MP4_Read(void* pvHandle, uint8_t* pucBuf, uint32_t uiBufLen) {
  TMP4Dec* d = reader_of(pvHandle);
  if (d == nullptr || pucBuf == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  return Inner_ReadFrame(d, pucBuf, uiBufLen);
}

VARNEX_API uint32_t MP4_GetMaxPrivateFrameSize(void* pvHandle) {
  TMP4Dec* d = reader_of(pvHandle);
  if (d == nullptr) {
    VNX_ERROR("invalid _pMP4fh(%p)", pvHandle);
    // The result is unsigned, so 0 rather than -1 reports a bad handle.
    return 0;
  }
  return Inner_GetMaxPrivateFrameSize(d);
}

VARNEX_API int32_t MP4_Seek(void* pvHandle, uint64_t ulFrames, int32_t iOps) {
  TMP4Dec* d = reader_of(pvHandle);
  if (d == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  // The last argument tells Inner_Seek the unit of the position: false for frames, true for
  // milliseconds as in MP4_SeekByTime. iOps goes through unchecked in both.
  return Inner_Seek(d, ulFrames, iOps, false);
}

VARNEX_API int32_t MP4_SeekByTime(void* pvHandle, uint64_t ulMilliseconds, int32_t iOps) {
  TMP4Dec* d = reader_of(pvHandle);
  if (d == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  return Inner_Seek(d, ulMilliseconds, iOps, true);
}

VARNEX_API uint32_t MP4_GetVideoSampleIdByTime(void* pvHandle, uint64_t ulMilliseconds) {
  TMP4Dec* d = reader_of(pvHandle);
  if (d == nullptr) {
    VNX_ERROR(" error!");
    // Sample id 0 stands for failure, as the unsigned result has no room for -1.
    return 0;
  }
  return Inner_GetVideoSampleIdByTime(d, ulMilliseconds);
}

VARNEX_API int32_t MP4_GetStartSampleTime(void* pvHandle, uint64_t* pulTime) {
  TMP4Dec* d = reader_of(pvHandle);
  if (d == nullptr || pulTime == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  // The flag picks the end of the recording to measure: false the start, true the end, as
  // MP4_GetEndSampleTime passes it.
  return Inner_GetSampleTimeMs(d, false, pulTime);
}

VARNEX_API int32_t MP4_GetEndSampleTime(void* pvHandle, uint64_t* pulTime) {
  TMP4Dec* d = reader_of(pvHandle);
  if (d == nullptr || pulTime == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  return Inner_GetSampleTimeMs(d, true, pulTime);
}

// These two only check their arguments; they neither read nor write.
VARNEX_API int32_t MP4_GetSdvVirtualFrameData(void* pvHandle, void* pvData, void* pvLen) {
  if (reader_of(pvHandle) == nullptr || pvData == nullptr || pvLen == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  return 0;
}

VARNEX_API int32_t MP4_GetSdvFrameIdByPos(void* pvHandle, uint32_t* puiFrameId, int32_t iPos) {
  // Position 0 is accepted and -1 refused. On success *puiFrameId keeps whatever the caller had
  // put there.
  if (reader_of(pvHandle) == nullptr || puiFrameId == nullptr || iPos < 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  return 0;
}

VARNEX_API int32_t MP4_GetFileHead(void* pvHandle, SDVFileHead* pstHead) {
  TMP4Dec* d = reader_of(pvHandle);
  // Besides a known reader, the head needs its container handle, so both are required before
  // Inner_GetFileHead runs.
  if (d == nullptr || pstHead == nullptr || d->m_pMP4Handle == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  return Inner_GetFileHead(d, pstHead);
}

// The state goes out through puiStat, so the return value tells only whether the arguments were
// accepted.
VARNEX_API int32_t MP4_GetEncryptStat(void* pvHandle, uint32_t* puiStat) {
  TMP4Dec* d = reader_of(pvHandle);
  if (d == nullptr || puiStat == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  *puiStat = Inner_GetEncryptState(d);
  return 0;
}

}  // extern "C"
