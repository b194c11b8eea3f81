// Inspection and maintenance entry points.
#include "varnex/varnex.h"

extern "C" {

VARNEX_API int32_t MP4_IsMP4Format(const char* pcFilePath) { return 0; }
VARNEX_API int32_t MP4_IsMP4FormatEx(const char* pcFilePath, uint32_t uiMode) { return 0; }
VARNEX_API int32_t MP4_GetLogicSdvInfo(const char* pcFilePath, TLogicSdvInfo* pstInfo) { return -1; }
VARNEX_API int32_t MP4_GetSignInfo(void* pvHandle, uint32_t uiSignKind, uint32_t** ppuiFrameIds, uint32_t* puiLen) {
  return -1;
}
VARNEX_API int32_t MP4_RepairFile(const char* pcSrcFilePath, const char* pcDstFilePath) { return -1; }
VARNEX_API int32_t MP4_CopyMP4FileNoAudio(const char* pcSrcFilePath, const char* pcDstFilePath) { return 0; }

}  // extern "C"
