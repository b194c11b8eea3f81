// MP4_SetFunctionConfig: settings of a recording, queries of a reader, and
// process-wide registrations. One small function per command; each handle
// kind has its own dispatch, so a command never reaches a handle of the
// other kind.
#include <cstring>

#include "base/file_access.h"
#include "base/handle_kind.h"
#include "base/log.h"
#include "inspect/digest.h"
#include "loaders/CLS_TrelmApi.h"
#include "play/file_query.h"
#include "play/reader.h"
#include "convert/convert.h"
#include "record/mp4_manager.h"
#include "record/settings.h"
#include "varnex/varnex.h"

namespace {

// Commands 0-2: a signed 32-bit value; a buffer of 1 to 3 bytes gives its
// bytes zero-extended (little-endian), any other length 4 bytes.
int32_t read_i32(const void* buf, int32_t len) {
  uint32_t v = 0;
  std::memcpy(&v, buf, (len >= 1 && len < 4) ? static_cast<size_t>(len) : sizeof(v));
  return static_cast<int32_t>(v);
}

// Up to four bytes, little-endian, into a value that starts at 0.
bool read_short_i32(const void* buf, int32_t len, int32_t* out) {
  if (len <= 0) return false;
  uint32_t v = 0;
  std::memcpy(&v, buf, static_cast<size_t>(len < 4 ? len : 4));
  *out = static_cast<int32_t>(v);
  return true;
}

enum class HandleKind { kNone, kRecording, kReader };

// The handle a command takes; kNone for the commands without handle and for
// numbers that are no command.
HandleKind handle_kind_of(int32_t cmd) {
  switch (cmd) {
    case MP4_CMD_USERDATA:
    case MP4_CMD_REPAIRFILE:
    case MP4_CMD_WRITE_AUDIO:
    case MP4_CMD_DECRYPT_KEY:
    case MP4_CMD_AUDIO_TRANSE_AAC:
    case MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM: return HandleKind::kRecording;
    case MP4_CMD_GET_FILE_SIZE:
    case MP4_CMD_GET_FILE_INFO: return HandleKind::kReader;
    default: return HandleKind::kNone;
  }
}

// ---- recording handle -----------------------------------------------------

int32_t cmd_userdata(MP4Manager* mgr, void* buf, int32_t len) {
  const int32_t v = read_i32(buf, len);
  vnx::record::set_write_user_data(mgr, static_cast<uint32_t>(v));
  VNX_MESSAGE("MP4_SetFunctionConfig MP4_CMD_USERDATA bWirteUserData = %d", static_cast<int>(v));
  return 0;
}

int32_t cmd_repair_file(MP4Manager* mgr, void* buf, int32_t len) {
  const int32_t v = read_i32(buf, len);
  vnx::record::set_write_moov_box(mgr, static_cast<uint32_t>(v));
  VNX_MESSAGE("MP4_SetFunctionConfig MP4_CMD_REPAIRFILE bWriteMoovBox = %d", static_cast<int>(v));
  return 0;
}

int32_t cmd_write_audio(MP4Manager* mgr, void* buf, int32_t len) {
  const int32_t v = read_i32(buf, len);
  vnx::record::set_write_audio(mgr, static_cast<uint32_t>(v));
  VNX_MESSAGE("MP4_SetFunctionConfig MP4_CMD_WRITE_AUDIO bWriteAudio = %d", static_cast<int>(v));
  return 0;
}

int32_t cmd_decrypt_key(MP4Manager* mgr, void* buf, int32_t len) {
  if (len < 0) {
    VNX_ERROR("MP4_SetFunctionConfig MP4_CMD_DECRYPT_KEY _iBufLen(%d) is invalid", len);
    return -1;
  }
  const int32_t n = vnx::record::set_decrypt_key(mgr, buf, len);
  VNX_MESSAGE("MP4_SetFunctionConfig MP4_CMD_DECRYPT_KEY iDecryptKeyLen = %d", n);
  return 0;
}

int32_t cmd_transe_aac(MP4Manager* mgr, void* buf, int32_t len) {
  int32_t v;
  if (!read_short_i32(buf, len, &v)) {
    VNX_ERROR("MP4_SetFunctionConfig MP4_CMD_AUDIO_TRANSE_AAC _iBufLen(%d) is invalid", len);
    return -1;
  }
  vnx::record::set_transe_aac(mgr, static_cast<uint32_t>(v));
  VNX_MESSAGE("MP4_SetFunctionConfig MP4_CMD_AUDIO_TRANSE_AAC iRet = %d", v);
  return 0;
}

int32_t cmd_split_with_video_param(MP4Manager* mgr, void* buf, int32_t len) {
  int32_t v;
  if (!read_short_i32(buf, len, &v)) {
    VNX_ERROR("MP4_SetFunctionConfig MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM _iBufLen(%d) is invalid", len);
    return -1;
  }
  vnx::record::set_split_with_video_param(mgr, static_cast<uint32_t>(v));
  VNX_MESSAGE("MP4_SetFunctionConfig MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM iRet = %d", v);
  return 0;
}

int32_t recording_command(MP4Manager* mgr, int32_t cmd, void* buf, int32_t len) {
  switch (cmd) {
    case MP4_CMD_USERDATA: return cmd_userdata(mgr, buf, len);
    case MP4_CMD_REPAIRFILE: return cmd_repair_file(mgr, buf, len);
    case MP4_CMD_WRITE_AUDIO: return cmd_write_audio(mgr, buf, len);
    case MP4_CMD_DECRYPT_KEY: return cmd_decrypt_key(mgr, buf, len);
    case MP4_CMD_AUDIO_TRANSE_AAC: return cmd_transe_aac(mgr, buf, len);
    case MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM: return cmd_split_with_video_param(mgr, buf, len);
    default: VNX_ERROR("MP4_SetFunctionConfig UnKnow cmd = %d", cmd); return -1;
  }
}

// ---- reader handle ----------------------------------------------------------

int32_t reader_command(TMP4Dec* reader, int32_t cmd, void* buf, int32_t len) {
  switch (cmd) {
    case MP4_CMD_GET_FILE_SIZE:
      if (len <= 0) {
        VNX_ERROR("MP4_SetFunctionConfig MP4_CMD_GET_FILE_SIZE _iBufLen(%d) is invalid", len);
        return -1;
      }
      return Inner_GetFileSize(reader, buf, len);
    case MP4_CMD_GET_FILE_INFO:
      if (len <= 0) {
        VNX_ERROR("MP4_SetFunctionConfig MP4_CMD_GET_FILE_INFO _iBufLen(%d) is invalid", len);
        return -1;
      }
      return Inner_GetFileInfo(reader, buf, len);
    default: VNX_ERROR("MP4_SetFunctionConfig UnKnow cmd = %d", cmd); return -1;
  }
}

// ---- no handle ---------------------------------------------------------------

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

// Commands 4 and 5: the conversion callback and its user data.
int32_t config_register_convert_callback(void* buf) {
  vnx::convert::set_convert_callback(reinterpret_cast<MP4_PreConvertSdvToMp4Fn>(buf));
  VNX_MESSAGE("MP4_SetFunctionConfig MP4_CMD_REG_CONVERT_CALLBACK g_MP4PreConverSdvToMp4 = %p", buf);
  return 0;
}

int32_t config_register_convert_user_data(void* buf) {
  vnx::convert::set_convert_user_data(buf);
  VNX_MESSAGE("MP4_SetFunctionConfig MP4_CMD_REG_CONVERT_CALLBACK_USERDATA g_MP4PreConverSdvToMp4UserData = %p", buf);
  return 0;
}

int32_t MP4_SetFunctionConfigWithNoHandle(int32_t cmd, void* buf, int32_t len) {
  // Registrations come before any file is named: load the log's library first, or their
  // lines would reach stderr as "missing function" notes of the loader.
  if (LoadOSSDK() != 0) VNX_MESSAGE("LoadOSSDK Faild!");
  if (buf == nullptr) {
    VNX_ERROR("MP4_SetFunctionConfigWithNoHandle _pBuf(%p) is invalid", buf);
    return -1;
  }
  switch (cmd) {
    case MP4_CMD_REG_FILE_OPERATE: return config_register_file_operate(buf, len);
    case MP4_CMD_REG_CONVERT_CALLBACK: return config_register_convert_callback(buf);
    case MP4_CMD_REG_CONVERT_CALLBACK_USERDATA: return config_register_convert_user_data(buf);
    case MP4_CMD_GET_FILE_MD5: return MP4_GetFileMD5(buf, len, 0);
    case MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE: return MP4_GetFileMD5(buf, len, kFileOperateFlag);
    default: VNX_ERROR("MP4_SetFunctionConfigWithNoHandle UnKnow cmd = %d", cmd); return -1;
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
  // Each command needs one kind of handle; the handle is looked up in the
  // registry of that kind before it is read.
  switch (handle_kind_of(iCmd)) {
    case HandleKind::kRecording:
      if (MP4Manager* mgr = vnx::record::manager_from_handle(pvFh)) return recording_command(mgr, iCmd, pBuf, iBufLen);
      VNX_ERROR("MP4_SetFunctionConfig cmd = %d needs an open recording, _pvFh(%p) is invalid", iCmd, pvFh);
      return -1;
    case HandleKind::kReader:
      if (TMP4Dec* reader = vnx::play::reader_from_handle(pvFh)) return reader_command(reader, iCmd, pBuf, iBufLen);
      VNX_ERROR("MP4_SetFunctionConfig cmd = %d needs an open reader, _pvFh(%p) is invalid", iCmd, pvFh);
      return -1;
    case HandleKind::kNone: break;
  }
  VNX_ERROR("MP4_SetFunctionConfig UnKnow cmd = %d", iCmd);
  return -1;
}

}  // extern "C"
