// Playback entry points: open, read, seek, file head.
#include "varnex/varnex.h"

extern "C" {

VARNEX_API void* MP4_Open(const char* fileName) { return nullptr; }
VARNEX_API void* MP4_OpenEx(const char* fileName, const void* pvOption, uint32_t uiOptionLen) { return nullptr; }
VARNEX_API int32_t MP4_Close(void* pvHandle) { return -1; }
VARNEX_API void MP4_Free(void* pAddr) {}
VARNEX_API int32_t MP4_Read(void* pvHandle, uint8_t* pucBuf, uint32_t uiBufLen) { return -1; }
VARNEX_API uint32_t MP4_GetMaxPrivateFrameSize(void* pvHandle) { return 0; }
VARNEX_API int32_t MP4_Seek(void* pvHandle, uint64_t ulFrames, int32_t iOps) { return -1; }
VARNEX_API int32_t MP4_SeekByTime(void* pvHandle, uint64_t ulMilliseconds, int32_t iOps) { return -1; }
VARNEX_API uint32_t MP4_GetVideoSampleIdByTime(void* pvHandle, uint64_t ulMilliseconds) { return 0; }
VARNEX_API int32_t MP4_GetStartSampleTime(void* pvHandle, uint64_t* pulTime) { return -1; }
VARNEX_API int32_t MP4_GetEndSampleTime(void* pvHandle, uint64_t* pulTime) { return -1; }
VARNEX_API int32_t MP4_GetSdvVirtualFrameData(void* pvHandle, void* pvData, void* pvLen) { return -1; }
VARNEX_API int32_t MP4_GetSdvFrameIdByPos(void* pvHandle, uint32_t* puiFrameId, int32_t iPos) { return -1; }
VARNEX_API int32_t MP4_GetFileHead(void* pvHandle, SDVFileHead* pstHead) { return -1; }
VARNEX_API int32_t MP4_GetEncryptStat(void* pvHandle, uint32_t* puiStat) { return -1; }

}  // extern "C"
