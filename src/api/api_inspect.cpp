// Inspection and maintenance entry points.
#include "base/file_names.h"
#include "base/log.h"
#include "inspect/format.h"
#include "inspect/repair.h"
#include "inspect/segments.h"
#include "inspect/signature.h"
#include "mp4v2/mp4v2.h"
#include "play/reader.h"
#include "varnex/varnex.h"

extern "C" {

// Same test as MP4_IsMP4FormatEx with uiMode 0. The path is not checked here, so a null name goes
// on to Inner_IsMP4Format as it is.
VARNEX_API int32_t MP4_IsMP4Format(const char* pcFilePath) { return Inner_IsMP4Format(pcFilePath, 0); }

VARNEX_API int32_t MP4_IsMP4FormatEx(const char* pcFilePath, uint32_t uiMode) {
  return Inner_IsMP4Format(pcFilePath, uiMode);
}

// Both pointers are tested before the call, and a null one gives -1 with *pstInfo untouched.
VARNEX_API int32_t MP4_GetLogicSdvInfo(const char* pcFilePath, TLogicSdvInfo* pstInfo) {
  if (pcFilePath == nullptr || pstInfo == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  return Inner_GetLogicSdvInfo(pcFilePath, pstInfo);
}

VARNEX_API int32_t MP4_GetSignInfo(void* pvHandle, uint32_t uiSignKind, uint32_t** ppuiFrameIds, uint32_t* puiLen) {
  TMP4Dec* d = vnx::play::reader_from_handle(pvHandle);
  // The order of these tests matters: d must be known non-null before d->m_pMP4Handle is read.
  // uiSignKind is passed on unchecked.
  if (d == nullptr || ppuiFrameIds == nullptr || puiLen == nullptr || d->m_pMP4Handle == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  return Inner_GetSignInfo(d->m_pMP4Handle, uiSignKind, ppuiFrameIds, puiLen);
}

// The damaged file first, the repaired copy second.
VARNEX_API int32_t MP4_RepairFile(const char* pcSrcFilePath, const char* pcDstFilePath) {
  // Runs the same repair as MP4_RepairFileEx, with options 0 and no place for a repair report.
  return vnx::inspect::repair_file(pcSrcFilePath, pcDstFilePath, 0, nullptr);
}

VARNEX_API int32_t MP4_RepairFileEx(const char* pcSrcFilePath, const char* pcDstFilePath, uint32_t uiOptions,
                                    TRepairInfo* pstInfo) {
  return vnx::inspect::repair_file(pcSrcFilePath, pcDstFilePath, uiOptions, pstInfo);
}

// Kept for callers that use it; it does no work.
VARNEX_API int32_t MP4_CopyMP4FileNoAudio(const char* pcSrcFilePath, const char* pcDstFilePath) {
  (void)pcSrcFilePath;
  (void)pcDstFilePath;
  VNX_DEBUG(" end");
  // The 0 comes back even for null names, so it does not tell a caller that a destination file
  // exists.
  return 0;
}

}  // extern "C"
