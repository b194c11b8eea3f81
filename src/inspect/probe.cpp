/*
 * Finds a recording's encryption state and audio type. Both start in read_first_free, which opens
 * the file by name and asks Inner_GetInfoFromFirstFree for one value under a key. The encryption
 * state ends there, with 0 used when the value cannot be read. The audio type goes on to the
 * tracks of the open container when the value is unreadable or 0: Inner_FindAudioTrack then takes
 * the first track for which Inner_GetTrackAudioType gives a type.
 */
#include "inspect/probe.h"

#include <cstdio>
#include <cstring>

#include "base/file_access.h"
#include "base/file_names.h"
#include "base/log.h"
#include "inspect/private_layout.h"
#include "varnex/varnex.h"

namespace {

constexpr int kNameSize = 1024;

// The name to open. The registered operations get it unchanged; so does
// the C runtime here, since a Linux name is the caller's own bytes (turning
// it into another code page would name another file).
bool open_name(const char* path, bool /*bTable*/, char* out, int outSize) {
  std::snprintf(out, outSize, "%s", path);
  return true;
}

// Opens the file at position 0 and reads one first-`free` value.
int read_first_free(const char* path, bool bTable, uint32_t uiFlag, const char* key, uint32_t* value,
                    bool* pbKeyFailed) {
  char name[kNameSize];
  open_name(path, bTable, name, sizeof name);
  void* fp = zq_mp4_fopen(name, "rb", uiFlag);
  if (fp == nullptr) {
    VNX_ERROR(" zq_mp4_fopen failed!");
    return -1;
  }
  int64_t orgPos = zq_mp4_ftell(fp, uiFlag);
  // ret tells only whether the file could be opened and positioned. A failed key read goes to
  // *pbKeyFailed instead, so a caller can still fall back. The flag is not written on the other
  // failures, so callers set it to false first.
  int ret = 0;
  if (zq_mp4_fseek(fp, 0, SEEK_SET, uiFlag) != 0) {
    VNX_ERROR(" zq_mp4_fseek failed! offsetPos=%llu. Error info[%s].\n", 0ULL, "");
    ret = -1;
  } else {
    *pbKeyFailed = Inner_GetInfoFromFirstFree(fp, key, value, uiFlag) != 0;
  }
  // A negative orgPos is no position to return to, so 0 is used. A failure here is only logged,
  // because the value has been read by then.
  if (zq_mp4_fseek(fp, orgPos < 0 ? 0 : orgPos, SEEK_SET, uiFlag) != 0) {
    VNX_ERROR(" zq_mp4_fseek failed! OrgPos=%llu. Error info[%s].\n", static_cast<unsigned long long>(orgPos), "");
  }
  zq_mp4_fclose(fp, uiFlag);
  return ret;
}

}  // namespace

// Returns -1 and leaves *puiState alone on null arguments, a name that cannot be completed, or a
// file that cannot be opened or positioned. An unreadable value still counts as success, with
// state 0.
int Inner_GetEncryptStat(const char* pcFilePath, uint32_t* puiState, uint32_t uiFlag) {
  VNX_DEBUG(" start!");
  if (pcFilePath == nullptr || puiState == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  char path[kPathSize];
  if (!vnx::complete_file_name(__func__, pcFilePath, path)) return -1;
  bool failed = false;
  uint32_t state = 0;
  int ret = read_first_free(path, vnx::file_operate_in_use(uiFlag), uiFlag, "enct", &state, &failed);
  if (ret == 0) {
    if (failed) {
      VNX_ERROR(" error!");
      state = 0;
    }
    *puiState = state;
    VNX_DEBUG("------------------->EncryptState is %d", static_cast<int>(state));
  }
  VNX_DEBUG("end!");
  return ret;
}

uint32_t Inner_GetTrackAudioType(MP4FileHandle hFile, MP4TrackId trackId) {
  const char* kind = MP4GetTrackType(hFile, trackId);
  const char* entry = MP4GetTrackMediaDataName(hFile, trackId);
  // The null tests must come before strcmp, which needs real strings.
  if (kind == nullptr || entry == nullptr || std::strcmp(kind, MP4_AUDIO_TRACK_TYPE) != 0) return 0;
  if (std::strcmp(entry, "alaw") == 0) return MP4_ACODER_ALAW;
  if (std::strcmp(entry, "ulaw") == 0) return MP4_ACODER_ULAW;
  if (std::strcmp(entry, "mp4a") != 0) return 0;
  // An "mp4a" entry can hold different codecs, so the object type decides: 0x67 gives
  // MP4_ACODER_AAC, while an unlisted type gives 0.
  switch (MP4GetTrackEsdsObjectTypeId(hFile, trackId)) {
    case MP4_MPEG4_AUDIO_TYPE:  // MPEG-4 AAC
    case 0x66:                  // MPEG-2 AAC Main
    case 0x67:                  // MPEG-2 AAC LC
      return MP4_ACODER_AAC;
    case MP4_PCM16_LITTLE_ENDIAN_AUDIO_TYPE:  // the recorders' private ADPCM type
      return MP4_ACODER_ADPCM;
    default: return 0;
  }
}

MP4TrackId Inner_FindAudioTrack(MP4FileHandle hFile, uint32_t* puiAudioType) {
  const uint32_t n = MP4GetNumberOfTracks(hFile, nullptr, 0);
  // The index parameter is 16 bits wide. The second limit keeps the cast from wrapping 0x10000
  // back to track 0.
  for (uint32_t i = 0; i < n && i <= 0xFFFF; ++i) {
    // The null type makes the index run over tracks of every kind, matching the count above. Video
    // tracks and unsupported audio get type 0 and are passed over.
    MP4TrackId id = MP4FindTrackId(hFile, static_cast<uint16_t>(i), nullptr, 0);
    uint32_t type = Inner_GetTrackAudioType(hFile, id);
    if (type != 0) {
      if (puiAudioType != nullptr) *puiAudioType = type;
      return id;
    }
  }
  return MP4_INVALID_TRACK_ID;
}

int Inner_GetAudioTypeFromOldMP4File_EX(MP4FileHandle hFile, uint32_t* puiAudioType, uint32_t /*uiFlag*/) {
  if (hFile == nullptr || puiAudioType == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  const char* name = MP4GetFilename(hFile);
  char* info = MP4Info(hFile, MP4_INVALID_TRACK_ID);
  if (info == nullptr) {
    VNX_ERROR("the file[%s] is not MP4 file,please cheak!", name != nullptr ? name : "");
    return -1;
  }
  VNX_MESSAGE("MP4_File[%s] info :\n%s\n", name != nullptr ? name : "", info);
  // The text belongs to the caller of MP4Info. Freeing it before the track search leaves the later
  // returns nothing to release.
  MP4Free(info);
  // The kind of the audio track playback takes, from its own sample entry:
  // the description text covers every track of the file.
  uint32_t type = 0;
  if (Inner_FindAudioTrack(hFile, &type) == MP4_INVALID_TRACK_ID) {
    VNX_ERROR("the audio type has not find or can't support!");
    return -1;
  }
  *puiAudioType = type;
  return 0;
}

// Works on a local type and writes *puiAudioType only at the end, so a failure leaves the caller's
// value unchanged.
int Inner_GetAudioType(MP4FileHandle hFile, uint32_t* puiAudioType, uint32_t uiFlag) {
  VNX_DEBUG(" start!");
  const char* name = hFile != nullptr ? MP4GetFilename(hFile) : nullptr;
  if (name == nullptr || puiAudioType == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  char path[kPathSize];
  if (!vnx::complete_file_name(__func__, name, path)) return -1;
  bool failed = false;
  uint32_t type = 0;
  // Whatever the flag, a complete table keeps the name unchanged.
  int ret = read_first_free(path, vnx::file_operate_registered(), uiFlag, "adet", &type, &failed);
  if (ret != 0) return -1;
  if (failed) {
    VNX_ERROR("the file is may be a old mp4 file!");
    if (Inner_GetAudioTypeFromOldMP4File_EX(hFile, &type, uiFlag) != 0) {
      VNX_ERROR(" error!");
      return -1;
    }
  }
  // A value that was read but is 0 names no type, so the tracks are asked here too. After a
  // successful fallback above, type is not 0 and this block is skipped.
  if (type == 0) {
    VNX_DEBUG(" ----------------------- Inner_GetAudioType 0 == *_piAudioTyp ");
    if (Inner_GetAudioTypeFromOldMP4File_EX(hFile, &type, uiFlag) != 0) {
      VNX_ERROR(" error!");
      return -1;
    }
  }
  *puiAudioType = type;
  VNX_DEBUG("------------------->AudioType is %d", static_cast<int>(type));
  VNX_DEBUG("end!");
  return 0;
}
