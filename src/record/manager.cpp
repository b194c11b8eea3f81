// Recording handle: making and releasing the manager, the MP4 file and its
// metadata item, and the stream settings.
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/log.h"
#include "base/secure_zero.h"
#include "platform/host_options.h"
#include "record/mp4_manager.h"
#include "record/transe_aac.h"
#include "record/os_service.h"
#include "record/video_writer.h"

namespace vnx::record {

namespace {

constexpr char kMetaValue[] = "veltrosa";
// Counts the characters without the terminating zero; the search and the copy in MP4_AddMetaData
// both rely on it matching the text above.
constexpr uint32_t kMetaValueLen = 8;

}  // namespace

// The plain cast holds because register_handle was given the MP4Manager pointer itself.
MP4Manager* manager_from_handle(void* handle) {
  if (!handle_has_tag(handle, kRecordingHandleTag)) return nullptr;
  return static_cast<MP4Manager*>(handle);
}

// Makes everything the recording needs up front. *out is written only on success, so a failing
// call leaves the caller's pointer as it was.
int Inner_InitMP4Mgr(MP4Manager** out) {
  MP4Manager* mgr = new (std::nothrow) MP4Manager();
  if (mgr == nullptr) {
    VNX_ERROR("malloc failed!");
    return -1;
  }
  mgr->m_hMP4Metadata = MP4ItmfItemAlloc("", 1);
  // Not fatal: the pointer stays null, and MP4_AddMetaData then returns -1, which open_recording
  // merely logs.
  if (mgr->m_hMP4Metadata == nullptr) VNX_ERROR("MP4ItmfItemAlloc failed!");
  try {
    mgr->m_pcMP4SameBuf.allocate(kSameBufSize);
    mgr->m_iMP4SameBufSize = kSameBufSize;
    mgr->m_pcMP4SameBufWithSei.allocate(kSameBufSize);
    mgr->m_iMP4SameBufWithSeiSize = kSameBufSize;
    mgr->m_vecNals.resize(256);
    mgr->m_vecSilence.assign(65536, 0);
  } catch (const std::bad_alloc&) {
    VNX_ERROR("malloc failed!");
    // The item is held by a raw pointer that deleting the manager would not free; the buffers and
    // vectors release themselves.
    if (mgr->m_hMP4Metadata != nullptr) MP4ItmfItemFree(mgr->m_hMP4Metadata);
    delete mgr;
    return -1;
  }
  if (load_os_service() != 0) VNX_MESSAGE("LoadOSSDK Faild!");
  VNX_DEBUG("iThisFunRes is %d successed!", 0);
  *out = mgr;
  return 0;
}

// Frees neither the metadata item nor the MP4 handle, so Inner_UninitMp4File must have run before;
// after the delete nothing could reach them.
int Inner_UninitMP4Mgr(MP4Manager* mgr) {
  if (mgr == nullptr) {
    VNX_ERROR("_pvMP4Mgr(%p) is invalid\n", static_cast<void*>(mgr));
    return -1;
  }
  uninit_transe_aac(mgr);
  // The key must not outlive the recording in freed memory.
  secure_zero(mgr->ucDecryptKey, sizeof(mgr->ucDecryptKey));
  mgr->iDecryptKeyLen = 0;
  // Decrypted frames are no secret of the caller's, but the copy goes too.
  if (!mgr->m_vecDecryptBuf.empty()) secure_zero(mgr->m_vecDecryptBuf.data(), mgr->m_vecDecryptBuf.size());
  mgr->m_uiKindTag = kClosedHandleTag;
  delete mgr;
  return 0;
}

// Needs m_cMP4FilePath filled in. On failure m_MP4Handle is null, which lets Inner_UninitMp4File
// skip the close.
int Inner_InitMp4File(MP4Manager* mgr) {
  if (mgr == nullptr) {
    VNX_ERROR(" error!\n");
    return -1;
  }
  // Paths are handed on as the caller's bytes: on this platform the system
  // code page is UTF-8 already.
  mgr->m_MP4Handle =
      MP4CreateWE(mgr->m_cMP4FilePath, MP4_CREATE_64BIT_DATA | MP4_CREATE_64BIT_TIME, 1, 1, nullptr, 1, nullptr, 1, 0);
  if (mgr->m_MP4Handle == nullptr) {
    VNX_ERROR(" pstMP4Mgr->m_MP4Handle(%p)", mgr->m_MP4Handle);
    VNX_ERROR(" pstMP4Mgr->m_cMP4FilePath=%s", mgr->m_cMP4FilePath);
    return -1;
  }
  // Sets 90000 ticks per second; kLongFrameTicks, 108000, is thus 108000 / 90000 = 1.2 s.
  MP4SetTimeScale(mgr->m_MP4Handle, kVideoTimeScale);
  return 0;
}

// Returns 0 as soon as staging is on. The write-back starter and the write queue are extras: their
// results are ignored, and a host without them changes nothing in the result.
int set_bulk_output(MP4Manager* mgr) {
  // Where the buffer cannot be had, the recording goes on writing through.
  if (mgr == nullptr || !MP4SetBulkWrite(mgr->m_MP4Handle, true)) return -1;
  if (const platform::HostWriteBack starter = platform::host_write_back(); starter != nullptr)
    (void)MP4SetWriteBackStarter(mgr->m_MP4Handle, starter);
  if (platform::HostWriteQueue q{}; platform::host_write_queue(&q)) {
    // Being static, the table outlives every recording that is handed its address. The first call
    // to get here fills it; later calls reuse it.
    static const MP4WriteQueueCalls calls = {q.open, q.submit, q.wait, q.close};  // the same for the whole process
    (void)MP4SetWriteQueue(mgr->m_MP4Handle, &calls);
  }
  return 0;
}

// Releases the metadata item and closes the file. Both pointers are nulled afterwards, so a second
// call finds nothing to do and returns 0.
int Inner_UninitMp4File(MP4Manager* mgr) {
  if (mgr == nullptr) {
    VNX_ERROR(" error!\n");
    return -1;
  }
  if (mgr->m_hMP4Metadata != nullptr) {
    MP4ItmfDataList& list = mgr->m_hMP4Metadata->dataList;
    // The values are freed by hand, and nulled so that MP4ItmfItemFree finds nothing left to free
    // a second time.
    for (uint32_t i = 0; list.elements != nullptr && i < list.size; ++i) {
      std::free(list.elements[i].value);
      list.elements[i].value = nullptr;
      list.elements[i].valueSize = 0;
    }
    MP4ItmfItemFree(mgr->m_hMP4Metadata);
    mgr->m_hMP4Metadata = nullptr;
  }
  if (mgr->m_MP4Handle != nullptr) {
    const bool ok = MP4CloseChecked(mgr->m_MP4Handle, MP4_CLOSE_DO_NOT_COMPUTE_BITRATE);
    // Nulled before the result is looked at: a failed close must not be tried again on the same
    // handle.
    mgr->m_MP4Handle = nullptr;
    if (!ok) {
      // The records in the file still hold every sample written.
      VNX_ERROR("MP4Close failed: the file was not completed; MP4_RepairFile can rebuild it");
      log_container_failure();
      return -1;
    }
  }
  return 0;
}

// Adds the item once per file: if one of the file's items already carries the value, it returns 0
// without adding another.
int MP4_AddMetaData(MP4Manager* mgr) {
  if (mgr == nullptr) {
    VNX_ERROR("Function: MP4_AddMetaData, Error: _pstMP4Mgr is NULL!");
    return -1;
  }
  if (mgr->m_MP4Handle == nullptr) {
    VNX_ERROR("Function: MP4_AddMetaData, Error: pstMp4Mgr->m_MP4Handle is NULL!");
    return -1;
  }
  MP4ItmfItemList* items = MP4ItmfGetItems(mgr->m_MP4Handle);
  if (items == nullptr) {
    VNX_ERROR("Function: MP4_AddMetaData, MP4ItmfGetItems return is NULL\n");
    return -1;
  }
  bool found = false;
  for (uint32_t i = 0; i < items->size && !found; ++i) {
    const MP4ItmfDataList& dl = items->elements[i].dataList;
    // The size is tested before memcmp, which would otherwise read past a short value. It is a
    // prefix match: a 7-byte value is skipped, a 12-byte one starting with the 8 characters
    // counts.
    if (dl.size > 0 && dl.elements[0].value != nullptr && dl.elements[0].valueSize >= kMetaValueLen &&
        std::memcmp(dl.elements[0].value, kMetaValue, kMetaValueLen) == 0)
      found = true;
  }
  MP4ItmfItemListFree(items);
  if (found) {
    VNX_MESSAGE("MetaData %s already exist!", kMetaValue);
    return 0;
  }
  MP4ItmfItem* item = mgr->m_hMP4Metadata;
  if (item == nullptr || item->dataList.size == 0 || item->dataList.elements == nullptr) {
    VNX_ERROR("Function: MP4_AddMetaData, pstMp4Mgr->m_hMP4Metadata is NULL\n");
    return -1;
  }
  MP4ItmfData& data = item->dataList.elements[0];
  // Drops the value of an earlier call; freeing null does nothing.
  std::free(data.value);
  // Comes from calloc because Inner_UninitMp4File releases it with std::free. Nine bytes are
  // taken, eight characters and the terminator, while valueSize counts eight.
  data.value = static_cast<uint8_t*>(std::calloc(kMetaValueLen + 1, 1));
  if (data.value == nullptr) {
    VNX_ERROR("Function: malloc,(pstMP4Metadata->dataList).elements[0].value is NULL\n");
    return -1;
  }
  std::memcpy(data.value, kMetaValue, kMetaValueLen + 1);
  data.valueSize = kMetaValueLen;
  // The manager keeps the item afterwards; Inner_UninitMp4File frees it.
  if (!MP4ItmfAddItem(mgr->m_MP4Handle, item)) {
    VNX_ERROR("Function: MP4_AddMetaData, MP4ItmfAddItem return is fail\n");
    return -1;
  }
  return 0;
}

// Builds the manager, then the file, and sets *out only when both stand.
int Inner_InitLiveStreamConvert(MP4Manager** out, const char* path) {
  VNX_DEBUG("Begin");
  if (path == nullptr) {
    VNX_ERROR(" _pcDstFilePath(%p) is invalid", static_cast<const void*>(path));
    return -1;
  }
  VNX_DEBUG(" _pcDstFilePath=%s\n", path);
  MP4Manager* mgr = nullptr;
  if (Inner_InitMP4Mgr(&mgr) != 0) {
    VNX_ERROR("call Inner_InitMP4Mgr failed!");
    return -1;
  }
  std::strncpy(mgr->m_cMP4FilePath, path, sizeof(mgr->m_cMP4FilePath) - 1);
  // strncpy adds no terminator when the path fills its 511 bytes; a 600-byte path keeps its first
  // 511.
  mgr->m_cMP4FilePath[sizeof(mgr->m_cMP4FilePath) - 1] = '\0';
  VNX_DEBUG(" MP4 file path pstMP4Mgr->m_cMP4FilePath[%s]", mgr->m_cMP4FilePath);
  mgr->m_bLive = 1;
  if (Inner_InitMp4File(mgr) != 0) {
    VNX_ERROR(" call Inner_InitMp4File failed\n");
    VNX_ERROR("iThisFunRes is %d failed!", -1);
    // Already failing: both log their own failures.
    (void)Inner_UninitMp4File(mgr);
    (void)Inner_UninitMP4Mgr(mgr);
    return -1;
  }
  if (vnx::platform::host_asks_bulk_recording()) (void)set_bulk_output(mgr);
  VNX_DEBUG("iThisFunRes is %d successful!", 0);
  // Comes last, so that manager_from_handle accepts the handle only once the file is open.
  register_handle(mgr, kRecordingHandleTag);
  *out = mgr;
  return 0;
}

// Needs a non-null manager and frees it whatever the result. The order matters: the handle is
// refused first, the encoder's remaining audio is written while the file is open, the file is
// closed, and only then the manager goes.
int Inner_UninitLiveStreamConvert(MP4Manager* mgr) {
  VNX_DEBUG("begin!\n");
  unregister_handle(mgr);
  mgr->m_bLive = 0;
  flush_transe_aac(mgr);
  // A file not completed is logged where it happens.
  const int finished = Inner_UninitMp4File(mgr);
  (void)Inner_UninitMP4Mgr(mgr);
  VNX_DEBUG("end!\n");
  // Only the file's result counts.
  return finished == 0 ? 0 : -1;
}

// The header is copied into a local first, so head needs no alignment, just sizeof(SDVFileHead)
// readable bytes. A refused mode leaves the earlier attribute in place.
int set_stream_attribute(MP4Manager* mgr, const void* head) {
  SDVFileHead h;
  std::memcpy(&h, head, sizeof(h));
  if (h.Mode != MP4_MODE_H264 && h.Mode != MP4_MODE_H265) {
    VNX_ERROR("pstFileHeader->Mode(%d) is invalid", h.Mode);
    return -1;
  }
  mgr->m_stSDVFileHead = h;
  return 0;
}

// A refused type leaves the tag unchanged, which is HEVC_ENCODE_TYPE_HEV1 until a call sets it.
int set_hevc_codec_tag(MP4Manager* mgr, int32_t type) {
  if (type != HEVC_ENCODE_TYPE_HEV1 && type != HEVC_ENCODE_TYPE_HVC1) {
    VNX_ERROR("iType is invalid, must be HEVC_ENCODE_TYPE_HVC1 or HEVC_ENCODE_TYPE_HEV1");
    return -1;
  }
  mgr->m_uiHevcCodecTag = static_cast<uint32_t>(type);
  VNX_MESSAGE("MP4Rt_SetHevcCodecTag iType = %d (0:HEVC_ENCODE_TYPE_HEV1 1:HEVC_ENCODE_TYPE_HVC1)", type);
  return 0;
}

// Hands the time on unconverted and returns 0 in every case.
int set_creation_time(MP4Manager* mgr, uint64_t time) {
  MP4SetFlieCreateTime(mgr->m_MP4Handle, time);
  return 0;
}

}  // namespace vnx::record
