// The logs name the entry point the caller knows.
#include "record/recording.h"

#include "base/log.h"
#include "record/mp4_manager.h"
#include "record/os_service.h"

namespace vnx::record {

// Returns null when the path is null or the file cannot be opened; nothing is then left for the
// caller to close.
void* open_recording(const char* path) {
  // The log goes through the OS service library: load it before the first
  // record, so even a refused call is logged.
  if (load_os_service() != 0) VNX_MESSAGE("LoadOSSDK Faild!");
  if (path == nullptr) {
    VNX_ERROR_IN("MP4Rt_Open", "_pcMp4FilePath(%p) is invalid", static_cast<const void*>(path));
    return nullptr;
  }
  MP4Manager* mgr = nullptr;
  if (Inner_InitLiveStreamConvert(&mgr, path) < 0) {
    VNX_ERROR_IN("MP4Rt_Open", "call Inner_InitLiveStreamConvert failed");
    return nullptr;
  }
  // The recording goes on without the metadata item; only the log tells.
  if (MP4_AddMetaData(mgr) != 0)
    VNX_ERROR_IN("MP4Rt_Open", "Call MP4_AddMetaData to add private data failed in MP4Rt_Open");
  return mgr;
}

// Closing removes the handle from the registry, so closing it again is refused with -1. After a -1
// for an unfinished file the manager is gone too.
int32_t close_recording(void* handle) {
  MP4Manager* mgr = manager_from_handle(handle);
  if (mgr == nullptr) {
    VNX_ERROR_IN("MP4Rt_Close", "_pvFh(%p) is invalid", handle);
    return -1;
  }
  return Inner_UninitLiveStreamConvert(mgr);
}

// Both pointers are checked here because set_stream_attribute reads through them unchecked.
int32_t set_recording_attribute(void* handle, const void* head) {
  MP4Manager* mgr = manager_from_handle(handle);
  if (mgr == nullptr || head == nullptr) {
    VNX_ERROR_IN("MP4Rt_SetStreamAttribute", "_pvFh(%p) _pvPrivate(%p)is invalid", handle, head);
    return -1;
  }
  return set_stream_attribute(mgr, head);
}

// A frame must hold at least a whole S_FrameHeader; this also turns away zero and negative lengths
// before write_frame.
int32_t write_recording(void* handle, const uint8_t* frame, int32_t len) {
  MP4Manager* mgr = manager_from_handle(handle);
  if (mgr == nullptr || frame == nullptr || len < static_cast<int32_t>(sizeof(S_FrameHeader))) {
    VNX_ERROR_IN("MP4Rt_Write", "_pvFh(%p) _pvDataAddr(%p) _iDataLen(%d) is invalid", handle,
                 static_cast<const void*>(frame), len);
    return -1;
  }
  return write_frame(mgr, frame, len);
}

}  // namespace vnx::record
