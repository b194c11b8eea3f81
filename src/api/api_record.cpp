// Real-time recording entry points.
#include "varnex/varnex.h"

extern "C" {

VARNEX_API void* MP4Rt_Open(const char* pcMp4FilePath) { return nullptr; }
VARNEX_API void MP4Rt_Close(void* pvFh) {}
VARNEX_API int32_t MP4Rt_SetStreamAttribute(void* pvFh, const void* pvPrivate) { return -1; }
VARNEX_API int32_t MP4Rt_SetHevcCodecTag(void* pvFh, int32_t iType) { return -1; }
VARNEX_API int32_t MP4Rt_SetCreationTime(void* pvFh, uint64_t ulTime) { return -1; }
VARNEX_API int32_t MP4Rt_Write(void* pvFh, const uint8_t* pucFrame, int32_t iLen, uint64_t ulReserved) {
  return -1;
}

}  // extern "C"
