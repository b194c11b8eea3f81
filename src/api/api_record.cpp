// Real-time recording entry points: argument and handle checks, then the
// recording module.
#include "base/log.h"
#include "record/mp4_manager.h"
#include "record/recording.h"
#include "varnex/varnex.h"

using vnx::record::manager_from_handle;

extern "C" {

VARNEX_API void* MP4Rt_Open(const char* pcMp4FilePath) { return vnx::record::open_recording(pcMp4FilePath); }

// The result of the close is dropped because this entry point returns void; a caller cannot learn
// here whether closing failed.
VARNEX_API void MP4Rt_Close(void* pvFh) { (void)vnx::record::close_recording(pvFh); }

// The raw handle is passed on, unlike in the two setters below, which turn it into a manager first
// and refuse it with -1 when that gives null.
VARNEX_API int32_t MP4Rt_SetStreamAttribute(void* pvFh, const void* pvPrivate) {
  return vnx::record::set_recording_attribute(pvFh, pvPrivate);
}

VARNEX_API int32_t MP4Rt_SetHevcCodecTag(void* pvFh, int32_t iType) {
  MP4Manager* mgr = manager_from_handle(pvFh);
  if (mgr == nullptr) {
    VNX_ERROR("_pvFh(%p) is invalid", pvFh);
    return -1;
  }
  return vnx::record::set_hevc_codec_tag(mgr, iType);
}

VARNEX_API int32_t MP4Rt_SetCreationTime(void* pvFh, uint64_t ulTime) {
  MP4Manager* mgr = manager_from_handle(pvFh);
  if (mgr == nullptr) {
    VNX_ERROR(" error!\n");
    return -1;
  }
  return vnx::record::set_creation_time(mgr, ulTime);
}

// The fourth parameter is unnamed and has no effect; it keeps its place in the exported signature.
// The signed iLen is passed on unchecked.
VARNEX_API int32_t MP4Rt_Write(void* pvFh, const uint8_t* pucFrame, int32_t iLen, uint64_t /*ulReserved*/) {
  return vnx::record::write_recording(pvFh, pucFrame, iLen);
}

}  // extern "C"
