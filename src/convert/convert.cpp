#include "convert/convert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "CommonCode/Sievo/CLS_SievoApi.h"
#include "base/byte_order.h"
#include "base/log.h"
#include "loaders/CLS_TrelmApi.h"
#include "record/mp4_manager.h"
#include "record/recording.h"
#include "record/settings.h"

namespace vnx::convert {

namespace {

constexpr int kOpenParamSize = 424;
constexpr int kOpenPathOffset = 4;
constexpr int kOpenFlagOffset = 400;
constexpr int kStreamInfoSize = 88;
constexpr int kFrameInfoSize = 32;
constexpr int kFrameBufSize = 0x300000;
constexpr int kPathFieldSize = 512;  // m_cMP4FilePath

MP4_PreConvertSdvToMp4Fn g_MP4PreConverSdvToMp4 = nullptr;
void* g_MP4PreConverSdvToMp4UserData = nullptr;

SDVFileHead head_from_info(const unsigned char* info) {
  SDVFileHead h{};
  h.FrameRate = vnx::get_le16(info + 4);
  h.Width = vnx::get_le16(info + 8);
  h.Height = vnx::get_le16(info + 12);
  h.Mode = vnx::get_le16(info + 16);
  h.FrameCount = vnx::get_le32(info + 24);
  h.AChannels = info[64];
  h.BitsPerSample = info[68];
  h.AudioSample = vnx::get_le32(info + 72);
  return h;
}

MP4Manager* manager_of(void* recording) { return vnx::record::manager_from_handle(recording); }

bool split_on(void* recording) {
  const MP4Manager* m = manager_of(recording);
  return m != nullptr && m->m_bSplitWithVideoParam == 1;
}

}  // namespace

void set_convert_callback(MP4_PreConvertSdvToMp4Fn fn) { g_MP4PreConverSdvToMp4 = fn; }
void set_convert_user_data(void* user_data) { g_MP4PreConverSdvToMp4UserData = user_data; }

int Inner_CreateNewMp4File(void** recording) {
  if (recording == nullptr) return -1;
  MP4Manager* cur = manager_of(*recording);
  if (cur == nullptr) return -1;
  const int index = cur->m_iSplitIndex + 1;
  char path[kPathFieldSize];
  if (next_split_file_name(cur->m_cMP4FilePath, index, path, sizeof path) != 0) {
    VNX_ERROR(" GetNewLocalFileName faild %s", cur->m_cMP4FilePath);
    return -1;
  }
  void* fresh = vnx::record::open_recording(path);
  MP4Manager* next = manager_of(fresh);
  if (next == nullptr) {
    VNX_ERROR(" NULL == pstMP4MgrNew  %s", path);
    return -1;
  }
  (void)vnx::record::set_bulk_output(next);
  next->m_iSplitIndex = index;
  vnx::record::copy_settings(*cur, next);
  char finished[kPathFieldSize];
  std::memcpy(finished, cur->m_cMP4FilePath, sizeof finished);
  const bool closed = vnx::record::close_recording(*recording) == 0;
  *recording = fresh;
  if (!closed) {
    // Its last samples or its movie box could not be written (disk full, I/O error).
    VNX_ERROR(" the file %s could not be finished", finished);
    return -1;
  }
  return 0;
}

namespace {

// A frame counts as written when its video went in (its audio may be lost).
void count_frame(int result, uint32_t* frames, bool* audio_lost) {
  if (result == 0 || result == MP4_RES_AUDIO_LOST) ++*frames;
  if (result == MP4_RES_AUDIO_LOST) *audio_lost = true;
}

}  // namespace

int Inner_SdvConvertToMp4(void* filter, void** recording) {
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kFrameBufSize]);
  if (!buf) {
    VNX_ERROR("malloc frame buffer failed, size=%d.", kFrameBufSize);
    return -1;
  }
  CLS_SievoApi& sievo = CLS_SievoApi::Instance();
  unsigned char info[kFrameInfoSize];
  int result = 0;
  bool decrypt_failed = false;
  bool damaged = false;     // the filter library found the file damaged or cut off
  bool audio_lost = false;  // some frame's audio could not be written
  uint32_t frames = 0;      // frames the recording took
  bool split_failed = false;
  for (;;) {
    std::memset(info, 0, sizeof info);
    vnx::put_le32(info, kFrameInfoSize);
    const int len = sievo.SievoGetData(filter, 1, buf.get(), kFrameBufSize, info);
    if (len < 1) {
      VNX_ERROR("SievoGetData iReadLen=%d.", len);
      if (len < 0) {
        damaged = true;
        VNX_ERROR("the SDV data is damaged or cut off after %u frames: the frames before were written", frames);
      }
      break;
    }
    if (len > kFrameBufSize) {
      // the filter library claims more than the buffer it was given
      VNX_ERROR("SievoGetData iReadLen=%d.", len);
      result = -1;
      break;
    }
    // A frame that changes the codec or the picture height of a split recording starts the next
    // file and is written once more, into that file. The frame buffer still holds the frame as the
    // filter library gave it (the writer decrypts into its own copy): decrypted once again, not twice.
    for (bool into_next_file = false;; into_next_file = true) {
      result = vnx::record::write_recording(*recording, buf.get(), len);
      if (result == MP4_RES_DECRYPT_FAILED) {
        VNX_ERROR("Decrypt Faild ,Please set real password");
        decrypt_failed = true;
        break;
      }
      count_frame(result, &frames, &audio_lost);
      // The result first: the split setting is looked up (through the handle registry) only for
      // the frames that could start a new file.
      if (into_next_file || (result != MP4_RES_CODEC_CHANGED && result != MP4_RES_HEIGHT_CHANGED) ||
          !split_on(*recording)) {
        break;
      }
      if (Inner_CreateNewMp4File(recording) != 0) {
        // The frames from here on have no file to go to: the conversion is not complete.
        VNX_ERROR("the next file of the split could not be made");
        result = -1;
        split_failed = true;
        break;
      }
    }
    if (decrypt_failed || split_failed) break;
  }
  const MP4Manager* cur = manager_of(*recording);
  if (!decrypt_failed && !split_failed && cur != nullptr && cur->m_bSplitWithVideoParam == 1) {
    result = cur->m_iSplitIndex + 1;
    VNX_MESSAGE("Split File Count = %d", result);
  }
  // A partial conversion must not look like a complete one: damage wins over the file count,
  // lost audio over a last frame written whole.
  if (!decrypt_failed && damaged) {
    result = MP4_RES_INPUT_DAMAGED;
  } else if (!decrypt_failed && audio_lost && (result == 0 || result == MP4_RES_AUDIO_LOST)) {
    result = MP4_RES_AUDIO_LOST;
  }
  // The close writes the last samples and the movie box: a file it could not finish is no
  // complete conversion.
  if (vnx::record::close_recording(*recording) != 0 && result >= 0) result = -1;
  *recording = nullptr;
  return result;
}

int32_t convert_sdv_to_mp4(const char* sdv_path, const char* mp4_path) {
  // the log's back end, so that what happens before the recording opens is not lost
  if (LoadOSSDK() != 0) VNX_MESSAGE("LoadOSSDK Faild!");
  if (sdv_path == nullptr || mp4_path == nullptr) {
    VNX_ERROR(" Input parameters is error!\n");
    return -1;
  }
  const std::size_t sdv_len = std::strlen(sdv_path);
  if (sdv_len >= static_cast<std::size_t>(kOpenFlagOffset - kOpenPathOffset)) {
    VNX_ERROR("SDV path of %zu bytes does not fit the filter library's open parameters, file=%s.\n", sdv_len, sdv_path);
    return -1;
  }
  CLS_SievoApi& sievo = CLS_SievoApi::Instance();
  sievo.Start();
  unsigned char open[kOpenParamSize] = {};
  vnx::put_le32(open, kOpenParamSize);
  std::memcpy(open + kOpenPathOffset, sdv_path, sdv_len + 1);
  vnx::put_le32(open + kOpenFlagOffset, 1);
  int result = 0;
  void* filter = sievo.SievoCreate(0, open, kOpenParamSize);
  if (filter == nullptr) {
    VNX_ERROR("SievoCreate failed, file=%s.\n", sdv_path);
    result = -1;
  } else {
    unsigned char info[kStreamInfoSize] = {};
    const int r = sievo.SievoGetInfo(filter, 1, info, kStreamInfoSize);
    if (r != 0) {
      VNX_ERROR("SievoGetInfo failed, file=%s.\n", sdv_path);
      result = r;
    } else {
      const SDVFileHead head = head_from_info(info);
      void* recording = vnx::record::open_recording(mp4_path);
      if (recording == nullptr) {
        VNX_ERROR("StartConvertToMp4 failed, file=%s.\n", mp4_path);
        result = -1;
      } else {
        // A conversion can be run again: its output is staged (one file's bytes either way).
        (void)vnx::record::set_bulk_output(manager_of(recording));
        if (g_MP4PreConverSdvToMp4 != nullptr) g_MP4PreConverSdvToMp4(recording, g_MP4PreConverSdvToMp4UserData);
        // A refused head is logged there, and every frame written after it fails with its own result.
        (void)vnx::record::set_recording_attribute(recording, &head);
        result = Inner_SdvConvertToMp4(filter, &recording);
        if (result < 0) VNX_ERROR("Inner_SdvConvertToMp4 failed, file=%s.\n", mp4_path);
        if (recording != nullptr)
          (void)vnx::record::close_recording(recording);  // only when the frame buffer was not made
      }
    }
  }
  if (filter != nullptr) sievo.SievoDestroy(filter);
  sievo.CleanUp();
  return result;
}

}  // namespace vnx::convert
