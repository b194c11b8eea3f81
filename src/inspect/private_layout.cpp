/*
 * Reads the recorders' private data from MP4 files: a sample index, and values kept in free boxes.
 * The index is reached either through the MP4 library, as the last video sample, or by plain file
 * reads that follow an offset stored near the end of the file. Both ways end in parse_index_frame,
 * which checks counts and tail before it copies into the caller's buffers. Numbers inside the
 * index frame are little-endian; the offset, the length before the frame and the free box values
 * are big-endian.
 */
#include "inspect/private_layout.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/file_access.h"
#include "base/file_names.h"
#include "base/log.h"
#include "varnex/varnex.h"

namespace {

constexpr uint32_t kIndexFrameIdOffset = 0;

// Leaves a null block and a capacity of 0, from which parse_index_frame can allocate anew. The
// block must be null or come from malloc.
void release_units(uint8_t** ppucUnits, uint32_t* puiUnitsCap) {
  if (ppucUnits != nullptr) {
    std::free(*ppucUnits);
    *ppucUnits = nullptr;
  }
  if (puiUnitsCap != nullptr) *puiUnitsCap = 0;
}

// Parses an index frame of len bytes (from its frame header on) into the
// caller's buffers. bAllowHi3535 also accepts the tail 4 bytes later.
int parse_index_frame(const uint8_t* frame, uint64_t len, uint8_t* pucHead, uint8_t* pucTail, uint8_t** ppucUnits,
                      uint32_t* puiUnitsCap, bool bAllowHi3535, const char* pcAllocError) {
  // Head and tail are written only once the tail flag is found, so a frame refused before that
  // leaves both as they were. If the units cannot be allocated afterwards, -1 is returned with
  // both already filled.
  if (len < kSampleIndexHeadSize || vnx::get_le32(frame + kIndexFrameIdOffset) != MP4_FRAME_ID) {
    VNX_ERROR(" error!");
    return -1;
  }
  int32_t num = static_cast<int32_t>(vnx::get_le32(frame + 32));
  int32_t size = static_cast<int32_t>(vnx::get_le32(frame + 36));
  // Signed counts from the file: a negative one describes no index.
  if (num < 0 || size < 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  // With 10 units of 16 bytes the tail is looked for at 140 + 11 * 16 + 72 = 388, while the units
  // take 160 bytes and end at 300.
  int64_t tail = vnx::sample_index_tail_offset(num, size);
  const uint64_t units = static_cast<uint64_t>(num) * static_cast<uint64_t>(size);
  if (tail < 0 || kSampleIndexHeadSize + units > static_cast<uint64_t>(tail)) {
    VNX_ERROR(" error!");
    return -1;
  }
  uint32_t flag = 0;
  bool found = false;
  if (tail >= 0 && static_cast<uint64_t>(tail) + kSampleIndexTailSize <= len) {
    flag = vnx::get_le32(frame + tail);
    found = flag == kSampleIndexFlag;
  }
  if (bAllowHi3535) {
    // The usual place wins; the later one is tried only when the flag is missing there. For a tail
    // expected at 388 this reads at 392 and needs a frame of at least 400 bytes.
    if (!found && tail >= 0 && static_cast<uint64_t>(tail) + 4 + kSampleIndexTailSize <= len) {
      uint32_t later = vnx::get_le32(frame + tail + 4);
      if (later == kSampleIndexFlag) {
        VNX_DEBUG(" is HI3535");
        tail += 4;
        flag = later;
        found = true;
      }
    } else if (found) {
      VNX_DEBUG(" is not HI3535");
    }
  }
  if (!found) {
    VNX_ERROR(" error!m_iFlag is %x", flag);
    return -1;
  }
  std::memcpy(pucHead, frame, kSampleIndexHeadSize);
  std::memcpy(pucTail, frame + tail, kSampleIndexTailSize);
  const uint64_t need = units;
  // An index without units succeeds and leaves the block and its capacity untouched, so the number
  // of units must be taken from the head, not from the block.
  if (need == 0) return 0;
  // 140 + need <= T and T + 8 <= len: the units lie inside the frame.
  if (need > UINT32_MAX) {
    VNX_ERROR("%s", pcAllocError);
    return -1;
  }
  // A block that is large enough is reused: for a need of 160 bytes a capacity of 200 is kept and
  // one of 100 is replaced. The old units are not wanted, so nothing is carried over.
  if (*puiUnitsCap < need || *ppucUnits == nullptr) {
    std::free(*ppucUnits);
    *ppucUnits = static_cast<uint8_t*>(std::malloc(need));
    if (*ppucUnits == nullptr) {
      *puiUnitsCap = 0;
      VNX_ERROR("%s", pcAllocError);
      return -1;
    }
    *puiUnitsCap = static_cast<uint32_t>(need);
    VNX_DEBUG("  , malloc = %d", static_cast<int>(need));
  }
  std::memcpy(*ppucUnits, frame + kSampleIndexHeadSize, need);
  return 0;
}

// Reads the last video sample of an open file whole into a heap block.
int read_index_sample(MP4FileHandle h, MP4TrackId track, MP4SampleId id, std::vector<uint8_t>& out, bool bLogSize) {
  uint32_t size = MP4GetSampleSize(h, track, id);
  if (size == 0) {
    if (bLogSize) {
      VNX_ERROR("virframe size is %d", 0);
    } else {
      VNX_ERROR(" error!");
    }
    return -1;
  }
  // The size comes from the file: never allocate more than the file holds.
  uint64_t file_size = 0;
  if (Mp4GetExtraInfo(h, 0, MP4_EXTRA_INFO_FILE_SIZE, reinterpret_cast<uint8_t*>(&file_size), sizeof file_size) != 0 ||
      size > file_size) {
    VNX_ERROR(" error!");
    return -1;
  }
  try {
    // The extra 1024 bytes are slack for the read. The real length comes back in cap, and the
    // vector is cut to it below, so the parser's length checks cover only bytes that were read.
    out.resize(static_cast<size_t>(size) + 1024);
  } catch (...) {
    VNX_ERROR(" error!");
    return -1;
  }
  uint32_t cap = static_cast<uint32_t>(out.size());
  if (Inner_ReadOneVideoSample(h, track, id, out.data(), &cap, nullptr, nullptr) != 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  out.resize(cap);
  return 0;
}

// Index frame inside a stored sample: 4-byte length, one NAL header byte.
int parse_index_sample(const std::vector<uint8_t>& sample, uint8_t* pucHead, uint8_t* pucTail, uint8_t** ppucUnits,
                       uint32_t* puiUnitsCap, bool bAllowHi3535) {
  // A sample of 605 bytes gives parse_index_frame 600. One of exactly 5 passes here with a length
  // of 0 and is refused there by the head size test.
  if (sample.size() < 5) {
    VNX_ERROR(" error!");
    return -1;
  }
  return parse_index_frame(sample.data() + 5, sample.size() - 5, pucHead, pucTail, ppucUnits, puiUnitsCap, bAllowHi3535,
                           " error!");
}

// The index kept as the last video sample of an open file. With the path
// (the form by name) the sample size is logged and the tail must stand at its
// place; on a handle the HI3535 tail is also taken.
int read_index_of(MP4FileHandle h, const char* path, uint8_t* pucHead, uint8_t* pucTail, uint8_t** ppucUnits,
                  uint32_t* puiUnitsCap) {
  uint32_t track = 0;
  if (MP4_GetTrackId_V2(h, &track, MP4_VIDEO_TRACK_TYPE) != 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  // Sample ids count from 1, so the number of samples is also the id of the last one, which holds
  // the index.
  MP4SampleId n = MP4GetTrackNumberOfSamples(h, track);
  if (path != nullptr) {
    VNX_MESSAGE("FILE[%s]------------------------<<<<numSamples_vedio is %d, iMP4IndexSampleId is %d>>>>", path,
                static_cast<int>(n), static_cast<int>(n));
  } else {
    VNX_MESSAGE(" numSamples_vedio is %d, iMP4IndexSampleId is %d", static_cast<int>(n), static_cast<int>(n));
  }
  std::vector<uint8_t> sample;
  if (read_index_sample(h, track, n, sample, path != nullptr) != 0) return -1;
  return parse_index_sample(sample, pucHead, pucTail, ppucUnits, puiUnitsCap, path == nullptr);
}

// The index readers' arguments: the file and every buffer given, else the
// caller's " error!".
bool index_arguments_given(const char* func, const void* file, const uint8_t* pucHead, const uint8_t* pucTail,
                           uint8_t* const* ppucUnits, const uint32_t* puiUnitsCap) {
  if (file != nullptr && pucHead != nullptr && pucTail != nullptr && ppucUnits != nullptr && puiUnitsCap != nullptr) {
    return true;
  }
  VNX_ERROR_IN(func, " error!");
  return false;
}

// Puts a file opened by name back where it was (logged under the caller's
// name when that fails) and closes it.
void restore_and_close(const char* func, void* fp, int64_t orgPos) {
  // orgPos is negative when the position could not be told; the start of the file is used then. A
  // failed seek is only logged, and the file is closed either way.
  if (zq_mp4_fseek(fp, orgPos < 0 ? 0 : orgPos, SEEK_SET, 0) != 0) {
    VNX_ERROR_IN(func, " zq_mp4_fseek failed! OrgPos=%llu. Error info[%s].\n", static_cast<unsigned long long>(orgPos),
                 std::strerror(errno));
  }
  zq_mp4_fclose(fp, 0);
}

}  // namespace

namespace vnx {

// Without units the tail stands at 212, whatever the size. The product is made in 64 bits, where
// even the largest 32-bit count and size stay below 2^62 and cannot overflow.
int64_t sample_index_tail_offset(int32_t num, int32_t size) {
  if (num <= 0) return 140 + 72;
  if (size < 0) return -1;
  // m_iNum + 1 unit sizes lie before the 72 unread bytes.
  return 140 + (static_cast<int64_t>(num) + 1) * size + 72;
}

}  // namespace vnx

uint64_t ConvertSortLong(const uint8_t* puc) { return vnx::get_be64(puc); }

uint32_t ConvertSortInt(const uint8_t* puc) { return vnx::get_be32(puc); }

namespace {
// The private free box reaches past its last record (offset 48, 4 bytes).
constexpr uint32_t kPrivateBoxMinSize = 52 - 24;
}  // namespace

// Works on an open file and tries to put its position back on success and failure alike. A key
// other than the three compared is not refused: it reads offset 44. When only the final seek
// fails, -1 is returned although puiValue has been set.
int Inner_GetInfoFromFirstFree(void* pvFile, const char* pcKey, uint32_t* puiValue, uint32_t uiFlag) {
  if (pcKey == nullptr || puiValue == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  int offset = 44;
  if (std::strcmp(pcKey, "enct") == 0) {
    offset = 36;
  } else if (std::strcmp(pcKey, "adet") == 0) {
    offset = 40;
  } else if (std::strcmp(pcKey, "videoencode") == 0) {
    offset = 48;
  }
  int64_t orgPos = zq_mp4_ftell(pvFile, uiFlag);
  int ret = -1;
  do {
    // The recorder's free box follows its 24-byte ftyp; anything else at 24
    // (another producer's mdat or free header) holds no private record.
    if (zq_mp4_fseek(pvFile, 24, SEEK_SET, uiFlag) != 0) {
      VNX_ERROR(" zq_mp4_fseek failed! pos=24. Error info[%s].\n", std::strerror(errno));
      break;
    }
    // One read covers the box header and the version: size at file offset 24, type at 28, version
    // at 32. The size must be at least 28, so that the last record, bytes 48 to 51, lies inside
    // the box.
    uint8_t box[12] = {};
    size_t n = zq_mp4_fread(box, 1, sizeof box, pvFile, uiFlag);
    if (n != sizeof box || std::memcmp(box + 4, "free", 4) != 0 || ConvertSortInt(box) < kPrivateBoxMinSize) {
      VNX_ERROR(" error! no private free box at offset 24");
      break;
    }
    uint8_t b[4] = {box[8], box[9], box[10], box[11]};
    uint32_t version = ConvertSortInt(b);
    n = 4;
    if (version != 1) {
      VNX_ERROR(" error! uiReadLen is %d, Version is %d", static_cast<int>(n), static_cast<int>(version));
      break;
    }
    if (zq_mp4_fseek(pvFile, offset, SEEK_SET, uiFlag) != 0) {
      VNX_ERROR(" zq_mp4_fseek failed! uiReadPos=%d. Error info[%s].\n", offset, std::strerror(errno));
      break;
    }
    n = zq_mp4_fread(b, 1, 4, pvFile, uiFlag);
    if (n != 4) {
      VNX_ERROR(" error! uiReadLen is %d\n", static_cast<int>(n));
      break;
    }
    *puiValue = ConvertSortInt(b);
    ret = 0;
  } while (false);
  if (zq_mp4_fseek(pvFile, orgPos < 0 ? 0 : orgPos, SEEK_SET, uiFlag) != 0) {
    VNX_ERROR(" zq_mp4_fseek failed! OrgPos=%lld. Error info[%s].\n", static_cast<long long>(orgPos),
              std::strerror(errno));
    ret = -1;
  }
  return ret;
}

// iWhich 1 reads at byte 32, the version field that Inner_GetInfoFromFirstFree tests; 2 reads 128
// bytes before the end, which is 872 in a file of 1000 bytes.
int MP4_GetMP4FreeVerSion(const char* pcFilePath, int iWhich, uint32_t* puiVersion) {
  if (pcFilePath == nullptr || puiVersion == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  char path[kPathSize];
  if (!vnx::complete_file_name(__func__, pcFilePath, path)) return -1;
  void* fp = zq_mp4_fopen(path, "rb", 0);
  if (fp == nullptr) {
    VNX_ERROR(" zq_mp4_fopen failed!");
    return -1;
  }
  int64_t orgPos = zq_mp4_ftell(fp, 0);
  int ret = -1;
  int64_t pos = 0;
  int seek = -1;
  if (iWhich == 1) {
    pos = 32;
    seek = zq_mp4_fseek(fp, 32, SEEK_SET, 0);
  } else if (iWhich == 2) {
    pos = -128;
    seek = zq_mp4_fseek(fp, -128, SEEK_END, 0);
  }
  // Tested before seek, which is still -1 for an unknown iWhich, so that this case is not logged
  // as a failed seek.
  if (iWhich != 1 && iWhich != 2) {
    VNX_ERROR(" error! Free[%d] Not Exit!", iWhich);
  } else if (seek != 0) {
    VNX_ERROR(" zq_mp4_fseek failed! iReadPos=%lld. Error info[%s].\n", static_cast<long long>(pos),
              std::strerror(errno));
  } else {
    uint8_t b[4] = {0, 0, 0, 0};
    (void)zq_mp4_fread(b, 1, 4, fp, 0);
    *puiVersion = ConvertSortInt(b);
    VNX_DEBUG(" ============>>>>>>>>>>>>Cur MP4 Version is %u", *puiVersion);
    ret = 0;
  }
  restore_and_close(__func__, fp, orgPos);
  return ret;
}

int Inner_ReadOneVideoSample(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId, uint8_t* pucBuf,
                             uint32_t* puiSize, MP4Duration* pDuration, bool* pbSync) {
  if (hFile == nullptr || pucBuf == nullptr || puiSize == nullptr) return -1;
  // A pointer that is not null makes MP4ReadSample fill the caller's buffer instead of allocating
  // one.
  uint8_t* p = pucBuf;
  // Only what the caller asks for: each value is a lookup in the sample tables.
  if (!MP4ReadSample(hFile, trackId, sampleId, &p, puiSize, nullptr, pDuration, nullptr, pbSync)) {
    VNX_ERROR("Read MP4_file_video failed!");
    return -1;
  }
  return 0;
}

// puiTrackId is read as well as written: a value other than 0 is accepted as it stands, without
// asking the file, and only 0 starts the search. When no track matches it stays 0 and the call
// fails.
int MP4_GetTrackId_V2(MP4FileHandle hFile, uint32_t* puiTrackId, const char* pcTrackType) {
  if (hFile == nullptr || puiTrackId == nullptr || pcTrackType == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  if (*puiTrackId == 0) {
    uint32_t n = MP4GetNumberOfTracks(hFile, nullptr, 0);
    // The index is passed in 16 bits, so the loop stops at 0xFFFF: 65536 would wrap to 0 and
    // repeat the search from the start.
    for (uint32_t i = 0; i < n && i <= 0xFFFF; ++i) {
      MP4TrackId id = MP4FindTrackId(hFile, static_cast<uint16_t>(i), pcTrackType, 0);
      if (id != MP4_INVALID_TRACK_ID) {
        *puiTrackId = id;
        break;
      }
    }
  }
  if (*puiTrackId == 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  return 0;
}

int MP4_GetTrackId(const char* pcFilePath, uint32_t* puiTrackId, const char* pcTrackType) {
  if (pcFilePath == nullptr || puiTrackId == nullptr || pcTrackType == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  char path[kPathSize];
  if (!vnx::complete_file_name(__func__, pcFilePath, path)) return -1;
  MP4FileHandle h = MP4Read(path);
  if (h == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  int ret = MP4_GetTrackId_V2(h, puiTrackId, pcTrackType);
  MP4Close(h, 0);
  return ret;
}

// A refused argument or name leaves the caller's units block alone; from the open on, any failure
// frees it.
int MP4_ReadSampleIndex(const char* pcFilePath, uint8_t* pucHead, uint8_t* pucTail, uint8_t** ppucUnits,
                        uint32_t* puiUnitsCap) {
  char path[kPathSize];
  if (!index_arguments_given(__func__, pcFilePath, pucHead, pucTail, ppucUnits, puiUnitsCap) ||
      !vnx::complete_file_name(__func__, pcFilePath, path)) {
    return -1;
  }
  MP4FileHandle h = MP4Read(path);
  if (h == nullptr) {
    VNX_ERROR(" error!");
    release_units(ppucUnits, puiUnitsCap);
    return -1;
  }
  int ret = read_index_of(h, path, pucHead, pucTail, ppucUnits, puiUnitsCap);
  MP4Close(h, 0);
  if (ret != 0) release_units(ppucUnits, puiUnitsCap);
  return ret;
}

int MP4_ReadSampleIndex_V2(MP4FileHandle hFile, uint8_t* pucHead, uint8_t* pucTail, uint8_t** ppucUnits,
                           uint32_t* puiUnitsCap) {
  if (!index_arguments_given(__func__, hFile, pucHead, pucTail, ppucUnits, puiUnitsCap)) return -1;
  int ret = read_index_of(hFile, nullptr, pucHead, pucTail, ppucUnits, puiUnitsCap);
  if (ret != 0) release_units(ppucUnits, puiUnitsCap);
  return ret;
}

int MP4_ReadSampleIndex_V3(const char* pcFilePath, uint8_t* pucHead, uint8_t* pucTail, uint8_t** ppucUnits,
                           uint32_t* puiUnitsCap) {
  char path[kPathSize];
  if (!index_arguments_given(__func__, pcFilePath, pucHead, pucTail, ppucUnits, puiUnitsCap) ||
      !vnx::complete_file_name(__func__, pcFilePath, path)) {
    return -1;
  }
  void* fp = zq_mp4_fopen(path, "rb", 0);
  if (fp == nullptr) {
    VNX_ERROR(" zq_mp4_fopen failed!");
    release_units(ppucUnits, puiUnitsCap);
    return -1;
  }
  int64_t orgPos = zq_mp4_ftell(fp, 0);
  int ret = -1;
  std::vector<uint8_t> frame;
  do {
    // These 8 bytes give the file offset of the length field in front of the index frame; in a
    // file of 10000 bytes they are read at 9892.
    if (zq_mp4_fseek(fp, -108, SEEK_END, 0) != 0) {
      VNX_ERROR(" zq_mp4_fseek failed!");
      break;
    }
    uint8_t b[8];
    if (zq_mp4_fread(b, 1, 8, fp, 0) != 8) {
      VNX_ERROR(" error!");
      break;
    }
    uint64_t pos = ConvertSortLong(b);
    VNX_DEBUG(" after ConvertSortLong is %lld!", static_cast<long long>(pos));
    // Seek offsets are signed: a value above INT64_MAX would turn negative in the cast.
    if (pos > static_cast<uint64_t>(INT64_MAX) || zq_mp4_fseek(fp, static_cast<int64_t>(pos), SEEK_SET, 0) != 0) {
      VNX_ERROR(" zq_mp4_fseek failed!");
      break;
    }
    if (zq_mp4_fread(b, 1, 4, fp, 0) != 4) {
      VNX_ERROR(" error!");
      break;
    }
    uint64_t len = ConvertSortInt(b);
    // The NAL header byte, the index head and the tail at the least.
    if (len < 1 + kSampleIndexHeadSize + kSampleIndexTailSize) {
      VNX_ERROR(" error!");
      break;
    }
    // The length comes from the file: it must fit in what the file still holds.
    int64_t here = zq_mp4_ftell(fp, 0);
    int64_t end = -1;
    if (here >= 0 && zq_mp4_fseek(fp, 0, SEEK_END, 0) == 0) end = zq_mp4_ftell(fp, 0);
    // The signs are settled before end - here is cast to unsigned, where a negative difference
    // would look like plenty of room. With here at 5004 and end at 5604, a len of 600 fits and 601
    // does not. The last seek returns to the frame after the trip to the end.
    if (end < here || here < 0 || len > static_cast<uint64_t>(end - here) || zq_mp4_fseek(fp, here, SEEK_SET, 0) != 0) {
      VNX_ERROR(" error! ullVirFrameLen is %llu, because[%s]", static_cast<unsigned long long>(len),
                "length beyond the end of the file");
      break;
    }
    try {
      frame.resize(len);
    } catch (...) {
      VNX_ERROR(" error! ullVirFrameLen is %llu, because[%s]", static_cast<unsigned long long>(len),
                std::strerror(ENOMEM));
      break;
    }
    if (zq_mp4_fread(frame.data(), 1, len, fp, 0) != len) {
      VNX_ERROR(" error!");
      break;
    }
    // The length field was read separately, so only the NAL header byte is skipped here, where
    // parse_index_sample skips 5 bytes.
    ret = parse_index_frame(frame.data() + 1, len - 1, pucHead, pucTail, ppucUnits, puiUnitsCap, false, "the error!");
  } while (false);
  restore_and_close(__func__, fp, orgPos);
  if (ret != 0) release_units(ppucUnits, puiUnitsCap);
  return ret;
}
