// Real-time recording entry points: argument and handle checks, then the
// recording module.
#include "base/log.h"
#include "record/mp4_manager.h"
#include "record/os_service.h"
#include "varnex/varnex.h"

using vnx::record::manager_from_handle;

extern "C" {

VARNEX_API void* MP4Rt_Open(const char* pcMp4FilePath) {
  // The log goes through the OS service library: load it before the first
  // record, so even a refused call is logged.
  if (vnx::record::load_os_service() != 0) VNX_MESSAGE("LoadOSSDK Faild!");
  if (pcMp4FilePath == nullptr) {
    VNX_ERROR("_pcMp4FilePath(%p) is invalid", static_cast<const void*>(pcMp4FilePath));
    return nullptr;
  }
  MP4Manager* mgr = nullptr;
  if (vnx::record::Inner_InitLiveStreamConvert(&mgr, pcMp4FilePath) < 0) {
    VNX_ERROR("call Inner_InitLiveStreamConvert failed");
    return nullptr;
  }
  if (vnx::record::MP4_AddMetaData(mgr) != 0)
    VNX_ERROR("Call MP4_AddMetaData to add private data failed in MP4Rt_Open");
  return mgr;
}

VARNEX_API void MP4Rt_Close(void* pvFh) {
  MP4Manager* mgr = manager_from_handle(pvFh);
  if (mgr == nullptr) {
    VNX_ERROR("_pvFh(%p) is invalid", pvFh);
    return;
  }
  vnx::record::Inner_UninitLiveStreamConvert(mgr);
}

VARNEX_API int32_t MP4Rt_SetStreamAttribute(void* pvFh, const void* pvPrivate) {
  MP4Manager* mgr = manager_from_handle(pvFh);
  if (mgr == nullptr || pvPrivate == nullptr) {
    VNX_ERROR("_pvFh(%p) _pvPrivate(%p)is invalid", pvFh, pvPrivate);
    return -1;
  }
  return vnx::record::set_stream_attribute(mgr, pvPrivate);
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

VARNEX_API int32_t MP4Rt_Write(void* pvFh, const uint8_t* pucFrame, int32_t iLen, uint64_t /*ulReserved*/) {
  MP4Manager* mgr = manager_from_handle(pvFh);
  if (mgr == nullptr || pucFrame == nullptr || iLen < static_cast<int32_t>(sizeof(S_FrameHeader))) {
    VNX_ERROR("_pvFh(%p) _pvDataAddr(%p) _iDataLen(%d) is invalid", pvFh, static_cast<const void*>(pucFrame), iLen);
    return -1;
  }
  return vnx::record::write_frame(mgr, pucFrame, iLen);
}

}  // extern "C"
