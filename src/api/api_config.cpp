// MP4_SetFunctionConfig: settings of a recording, queries of a reader, and
// process-wide registrations.
#include <cstdint>

#include "base/file_access.h"
#include "base/handle_kind.h"
#include "base/log.h"
#include "play/reader.h"
#include "varnex/varnex.h"

namespace {

// Reader queries: commands 7 and 9.
int32_t config_reader(TMP4Dec* d, int32_t iCmd, void* pBuf, int32_t iBufLen) {
  if (iCmd == MP4_CMD_GET_FILE_SIZE) return Inner_GetFileSize(d, pBuf, iBufLen);
  return Inner_GetFileInfo(d, pBuf, iBufLen);
}

// Command 8: the application's file operations.
int32_t config_register_file_operate(void* pBuf, int32_t iBufLen) {
  if (iBufLen < 0) {
    VNX_ERROR("MP4_SetFunctionConfig MP4_CMD_REG_FILE_OPERATE _iBufLen(%d) is invalid", iBufLen);
    return -1;
  }
  int32_t ret = vnx::register_file_operate(pBuf, iBufLen);
  VNX_MESSAGE("MP4_SetFunctionConfig MP4_CMD_REG_FILE_OPERATE _pBuf = %p _iBufLen = %d", pBuf, iBufLen);
  return ret;
}

int32_t MP4_SetFunctionConfigWithNoHandle(int32_t iCmd, void* pBuf, int32_t iBufLen) {
  if (pBuf == nullptr) {
    VNX_ERROR("MP4_SetFunctionConfigWithNoHandle _pBuf(%p) is invalid", pBuf);
    return -1;
  }
  switch (iCmd) {
    case MP4_CMD_REG_FILE_OPERATE:
      return config_register_file_operate(pBuf, iBufLen);
    default:
      VNX_ERROR("MP4_SetFunctionConfigWithNoHandle UnKnow cmd = %d", iCmd);
      return -1;
  }
}

}  // namespace

extern "C" {

VARNEX_API int32_t MP4_SetFunctionConfig(void* pvFh, int32_t iCmd, void* pBuf, int32_t iBufLen) {
  if (pvFh == nullptr) {
    if (MP4_SetFunctionConfigWithNoHandle(iCmd, pBuf, iBufLen) < 0) {
      VNX_ERROR("_pvFh(%p) is invalid", pvFh);
      return -1;
    }
    return 0;
  }
  if (pBuf == nullptr) {
    VNX_ERROR("_pBuf(%p) is invalid", pBuf);
    return -1;
  }
  if (vnx::handle_has_tag(pvFh, vnx::kReaderHandleTag) &&
      (iCmd == MP4_CMD_GET_FILE_SIZE || iCmd == MP4_CMD_GET_FILE_INFO)) {
    return config_reader(static_cast<TMP4Dec*>(pvFh), iCmd, pBuf, iBufLen);
  }
  VNX_ERROR("MP4_SetFunctionConfig UnKnow cmd = %d", iCmd);
  return -1;
}

}  // extern "C"
