/*
 * Works out the start and end times a recording covers and returns them as uint32_t pairs in a
 * malloc block that passes to the caller. Inner_GetSdvConvertInfo picks the way by a version
 * number 128 bytes before the end of the file. Version 0 pairs the start from the file name with
 * the end from the sample index; version 1 reads a table of records from the file. If neither
 * works, the start from the name plus the video track's length is used. Inner_GetLogicSdvInfo
 * wraps the result in a struct.
 */
#include "inspect/segments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/byte_order.h"
#include "base/file_access.h"
#include "base/file_names.h"
#include "base/log.h"
#include "inspect/private_layout.h"
#include "mp4v2/mp4v2.h"

namespace {

constexpr uint32_t kSegmentUnitFlag = 0x0123ABCFu;
constexpr uint32_t kBaseUnitSize = 12;
constexpr uint32_t kSegmentHeadSize = 16;  // TBaseUnit and the flag
// Start and end, one uint32_t each.
constexpr uint32_t kSegmentRecordSize = 8;
// Four digits of year, then two each for month, day, hour, minute and second.
constexpr size_t kTimeTextChars = 14;
constexpr uint32_t kDefaultVideoTimeScale = 90000;

// Size of an open file; the position is kept. -1 when it cannot be told.
int64_t file_size(void* fp) {
  const int64_t here = zq_mp4_ftell(fp, 0);
  if (here < 0 || zq_mp4_fseek(fp, 0, SEEK_END, 0) != 0) return -1;
  // A failed tell leaves size negative, and the position is still put back before the caller gets
  // to test it.
  const int64_t size = zq_mp4_ftell(fp, 0);
  if (zq_mp4_fseek(fp, here, SEEK_SET, 0) != 0) return -1;
  return size;
}

// One record {start, end} in a new block.
int one_record(uint32_t start, uint32_t end, uint32_t* puiCounts, uint32_t** ppuiInfoBuf, uint32_t* puiInfoLen) {
  // The outputs are set only once the block exists, so a failure leaves them as they were. The
  // block then belongs to the caller.
  auto* rec = static_cast<uint32_t*>(std::malloc(kSegmentRecordSize));
  if (rec == nullptr) return -1;
  rec[0] = start;
  rec[1] = end;
  *ppuiInfoBuf = rec;
  *puiCounts = 1;
  *puiInfoLen = kSegmentRecordSize;
  return 0;
}

// Needed besides sscanf, whose %2d would also accept a blank or a sign, as in " 1" or "+1".
bool all_digits(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
  }
  return true;
}

}  // namespace

// Returns a pointer into pcPath, not a copy, so it lives only as long as the argument. Both kinds
// of slash separate; a path that ends in one gives an empty name.
const char* Inner_extract_file_name(const char* pcPath) {
  if (pcPath == nullptr) return nullptr;
  const char* name = pcPath;
  for (const char* p = pcPath; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

// Fails only on null arguments. A name without a readable time returns 0 with *puiStartTime at 0,
// so callers must take 0 as unknown.
int Inner_RecordFileBeginTimeHi3531(const char* pcFileName, uint32_t* puiStartTime) {
  if (pcFileName == nullptr || puiStartTime == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  VNX_DEBUG("_pcFileName=%s", pcFileName);
  const char* name = Inner_extract_file_name(pcFileName);
  const size_t nameLen = std::strlen(name);
  const char* underscore = std::strchr(name, '_');
  // The time follows the first underscore: in "ch01_20240102030405.mp4" it is at index 4, so the
  // text starts at 5. Without an underscore a prefix of six characters is assumed.
  const size_t at = underscore != nullptr ? static_cast<size_t>(underscore - name) + 1 : 6;
  char text[kTimeTextChars + 1] = {0};
  // Copies only when all 14 characters lie inside the name. Otherwise text stays empty and the
  // length test below rejects it.
  if (at + kTimeTextChars <= nameLen) std::memcpy(text, name + at, kTimeTextChars);
  VNX_DEBUG("cTmpShort is %s", text);
  *puiStartTime = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (std::strlen(text) != kTimeTextChars || !all_digits(text, kTimeTextChars) ||
      std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) != 6) {
    // Not a recorder's name: the start is unknown.
    VNX_ERROR(" the file name[%s] holds no start time", name);
    return 0;
  }
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so January 2024 becomes 124 and 0.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = 0;
  // mktime reads the fields as local time, here with daylight saving off. Its failure value of -1,
  // or a time beyond 32 bits, leaves the start at 0.
  const std::time_t t = std::mktime(&tm);
  if (t >= 0 && static_cast<uint64_t>(t) <= UINT32_MAX) *puiStartTime = static_cast<uint32_t>(t);
  VNX_DEBUG("*_pStartTime=%d.", static_cast<int>(*puiStartTime));
  return 0;
}

int MP4_GetFileStartTime(const char* pcFileName, uint32_t* puiStartTime) {
  VNX_DEBUG("---------------MP4_GetFileStartTime");
  int ret = Inner_RecordFileBeginTimeHi3531(pcFileName, puiStartTime);
  if (ret == 0) VNX_DEBUG(" *_pFileStartTime=%llu", static_cast<unsigned long long>(*puiStartTime));
  return ret;
}

int MP4_GetFileEndTime(const char* pcFileName, uint64_t* pulEndTime) {
  VNX_DEBUG(" start!");
  if (pcFileName == nullptr || pulEndTime == nullptr) {
    VNX_ERROR(", _pcFileName = NULL\n");
    return -1;
  }
  uint32_t version = 0;
  if (MP4_GetMP4FreeVerSion(pcFileName, 2, &version) != 0) {
    VNX_ERROR(", error!\n");
    return -1;
  }
  // The destructor frees the units' block on every return below. Only the head is used here: the
  // end time is its last eight bytes, little-endian, at 132 of 140.
  SampleIndexBuffers index;
  // Version 1 has its own reader; every other value goes to the general one.
  const int ret = version == 1 ? MP4_ReadSampleIndex_V3(pcFileName, index.head, index.tail, &index.units, &index.cap)
                               : MP4_ReadSampleIndex(pcFileName, index.head, index.tail, &index.units, &index.cap);
  if (ret != 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  *pulEndTime = vnx::get_le64(index.head + 132);
  VNX_DEBUG(" *_pFileEndTime=%llu", static_cast<unsigned long long>(*pulEndTime));
  VNX_DEBUG("end!");
  return 0;
}

// A name without a time does not fail this path; the record then starts at 0.
int Inner_GetSignalMdatStartEndTime(const char* pcFileName, uint32_t* puiCounts, uint32_t** ppuiInfoBuf,
                                    uint32_t* puiInfoLen) {
  VNX_DEBUG(" signal mdat");
  uint32_t start = 0;
  uint64_t end = 0;
  if (MP4_GetFileStartTime(pcFileName, &start) != 0) return -1;
  if (MP4_GetFileEndTime(pcFileName, &end) != 0) return -1;
  return one_record(start, static_cast<uint32_t>(end), puiCounts, ppuiInfoBuf, puiInfoLen);
}

// The caller must leave the file just behind the version number, because the next eight bytes are
// read as the position of the unit. Outputs are written only after the whole table has been read.
int Inner_GetMulMdatStartEndTime(void* pvFile, uint32_t* puiCounts, uint32_t** ppuiInfoBuf, uint32_t* puiInfoLen) {
  VNX_DEBUG(" mul mdat");
  if (pvFile == nullptr || puiCounts == nullptr || ppuiInfoBuf == nullptr || puiInfoLen == nullptr) {
    VNX_ERROR("invalid _pFh(%p) _piCounts(%p) _pcInfoBuf(%p) _piInfoLen(%p)", pvFile, static_cast<void*>(puiCounts),
              static_cast<void*>(ppuiInfoBuf), static_cast<void*>(puiInfoLen));
    return -1;
  }
  const int64_t size = file_size(pvFile);
  uint8_t b[8];
  if (zq_mp4_fread(b, 1, 8, pvFile, 0) != 8) {
    VNX_ERROR(" error!");
    return -1;
  }
  // Position and size are big-endian, but the flag further down is little-endian. The test that
  // pos is within size comes before the subtraction, which could otherwise wrap. In a file of 1000
  // bytes the last position accepted is 984, leaving room for the 16-byte head.
  const uint64_t pos = ConvertSortLong(b);
  VNX_DEBUG(" ullMdatPosAfter=%d", static_cast<int>(pos));
  // The unit's head must lie inside the file.
  if (size < 0 || pos > static_cast<uint64_t>(size) || static_cast<uint64_t>(size) - pos < kSegmentHeadSize ||
      zq_mp4_fseek(pvFile, static_cast<int64_t>(pos), SEEK_SET, 0) != 0) {
    VNX_ERROR(" zq_mp4_fseek failed!");
    return -1;
  }
  if (zq_mp4_fread(b, 1, 4, pvFile, 0) != 4) {
    VNX_ERROR(" error!");
    return -1;
  }
  const uint32_t unitSize = ConvertSortInt(b);
  VNX_DEBUG(" ullMdatPosAfter+sizeof(TBaseUnit)=%d", static_cast<int>(pos + kBaseUnitSize));
  // Four bytes of the base unit have been read; this moves past the rest of it to the flag.
  if (zq_mp4_fseek(pvFile, static_cast<int64_t>(pos + kBaseUnitSize), SEEK_SET, 0) != 0) {
    VNX_ERROR(" zq_mp4_fseek failed!");
    return -1;
  }
  uint32_t flag = 0;
  if (zq_mp4_fread(b, 1, 4, pvFile, 0) != 4 || (flag = vnx::get_le32(b)) != kSegmentUnitFlag) {
    VNX_ERROR(" error!iFlag is 0x%x", flag);
    return -1;
  }
  // S comes from the file: the records must lie inside it.
  if (unitSize < kSegmentHeadSize || unitSize > static_cast<uint64_t>(size) - pos) {
    VNX_ERROR(" error!iFlag is %d", static_cast<int>(flag));
    return -1;
  }
  // The unit's size includes its head: 40 leaves 24 bytes, or three records. A length of 20 counts
  // as two records, though all 20 bytes are returned.
  const uint32_t len = unitSize - kSegmentHeadSize;
  // A unit without records is a success with count 0. Asking for one byte keeps malloc from
  // returning null for a zero size, which would look like a failure.
  auto* rec = static_cast<uint32_t*>(std::malloc(len != 0 ? len : 1));
  if (rec == nullptr) {
    VNX_ERROR(" error!iFlag is %d", static_cast<int>(flag));
    return -1;
  }
  if (len != 0 && zq_mp4_fread(rec, 1, len, pvFile, 0) != len) {
    VNX_ERROR(" error!");
    std::free(rec);
    return -1;
  }
  *ppuiInfoBuf = rec;
  *puiInfoLen = len;
  *puiCounts = len / kSegmentRecordSize;
  return 0;
}

int Inner_GetSumSampleTimeByMp4v2(const char* pcFileName, uint32_t* puiSeconds) {
  char path[kPathSize];
  if (pcFileName == nullptr || puiSeconds == nullptr || Inner_CompleteFileName(pcFileName, path, sizeof path) != 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  // The container opens the caller's own bytes.
  vnx::ContainerName name{};
  // A name that cannot be converted and a file that cannot be opened both end as a null handle.
  MP4FileHandle h = vnx::make_container_name(path, &name) == 0 ? MP4Read(name.path) : nullptr;
  if (h == nullptr) {
    VNX_ERROR(" invalid pMP4FileHandle!");
    return -1;
  }
  // From here each failure leaves by break, so the handle is closed on every path.
  int ret = -1;
  do {
    // Id 0 asks for the first video track.
    uint32_t track = 0;
    if (MP4_GetTrackId_V2(h, &track, MP4_VIDEO_TRACK_TYPE) != 0) {
      VNX_ERROR("call MP4_GetTrackId_V2 failed!");
      break;
    }
    const uint32_t n = MP4GetTrackNumberOfSamples(h, track);
    if (n == 0) {
      VNX_ERROR("call MP4GetTrackNumberOfSamples failed videNumberOfSamples(%d)", static_cast<int>(n));
      break;
    }
    // Sample ids start at 1, so n is the last sample. Its start time is taken and its own duration
    // is not counted: 250 samples of 3600 ticks at scale 90000 give 896400 / 90000, or 9 whole
    // seconds.
    const MP4Timestamp t = MP4GetSampleTime(h, track, n);
    // A time of 0 gives no length, so a track with a single sample at 0 fails here.
    if (t == 0 || t == MP4_INVALID_TIMESTAMP) {
      VNX_ERROR("call MP4GetSampleTime failed sampleTime(%d)", static_cast<int>(t));
      break;
    }
    // Ticks of the track's own scale: files of other tools use other scales.
    uint32_t scale = MP4GetTrackTimeScale(h, track);
    if (scale == 0) scale = kDefaultVideoTimeScale;
    const uint64_t seconds = t / scale;
    *puiSeconds = seconds > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(seconds);
    ret = 0;
  } while (false);
  MP4Close(h, 0);
  VNX_DEBUG("MP4Close");
  return ret;
}

int Inner_GetStartEndTimeByMp4v2(const char* pcFileName, uint32_t* puiCounts, uint32_t** ppuiInfoBuf,
                                 uint32_t* puiInfoLen) {
  VNX_DEBUG(" signal mdat");
  if (pcFileName == nullptr || puiCounts == nullptr || ppuiInfoBuf == nullptr || puiInfoLen == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  // The result of the next call can be ignored: null names were refused above, and an unknown
  // start stays 0, which makes the record {0, seconds}.
  uint32_t start = 0;
  (void)MP4_GetFileStartTime(pcFileName, &start);
  uint32_t seconds = 0;
  if (Inner_GetSumSampleTimeByMp4v2(pcFileName, &seconds) != 0) {
    VNX_ERROR("call Inner_GetSumSampleTimeByMp4v2 failed!");
    return -1;
  }
  // Added in 64 bits so that a sum beyond 32 bits can be held at UINT32_MAX instead of wrapping.
  const uint64_t end = static_cast<uint64_t>(start) + seconds;
  return one_record(start, end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end), puiCounts, ppuiInfoBuf,
                    puiInfoLen);
}

int Inner_GetSdvConvertInfo(const char* pcFileName, uint32_t* puiCounts, uint32_t** ppuiInfoBuf, uint32_t* puiInfoLen) {
  if (pcFileName == nullptr || puiCounts == nullptr || ppuiInfoBuf == nullptr || puiInfoLen == nullptr) {
    VNX_ERROR("invalid _pFilename(%p) _piCounts(%p) _pcInfoBuf(%p) _piInfoLen(%p)",
              static_cast<const void*>(pcFileName), static_cast<void*>(puiCounts), static_cast<void*>(ppuiInfoBuf),
              static_cast<void*>(puiInfoLen));
    return -1;
  }
  int ret = -1;
  void* fp = nullptr;
  char path[kPathSize];
  do {
    if (Inner_CompleteFileName(pcFileName, path, sizeof path) != 0) {
      VNX_ERROR("call Inner_CompleteFileName failed!");
      break;
    }
    fp = zq_mp4_fopen(path, "rb", 0);
    if (fp == nullptr) {
      std::fprintf(stderr, "fopen failed: %s\n", std::strerror(errno));
      VNX_ERROR(" zq_mp4_fopen failed!");
      break;
    }
    // A file shorter than 128 bytes cannot be positioned here and goes on to the mp4v2 way.
    if (zq_mp4_fseek(fp, -128, SEEK_END, 0) != 0) {
      VNX_ERROR(" zq_mp4_fseek failed!");
      break;
    }
    uint8_t b[4];
    // This read leaves the position four bytes further on, where Inner_GetMulMdatStartEndTime
    // expects it. Nothing may move fp in between.
    const size_t got = zq_mp4_fread(b, 1, 4, fp, 0);
    if (got != 4) {
      VNX_ERROR(" zq_mp4_fread failed iFileOs=%d", static_cast<int>(got));
      break;
    }
    const uint32_t version = ConvertSortInt(b);
    if (version == 0) {
      ret = Inner_GetSignalMdatStartEndTime(path, puiCounts, ppuiInfoBuf, puiInfoLen);
      if (ret != 0) VNX_ERROR("call Inner_GetSignalMdatStartEndTime failed!");
    } else if (version == 1) {
      ret = Inner_GetMulMdatStartEndTime(fp, puiCounts, ppuiInfoBuf, puiInfoLen);
      if (ret != 0) VNX_ERROR("call Inner_GetMulMdatStartEndTime failed!");
    } else {
      VNX_ERROR(" find not uiVersionAfter=%d", static_cast<int>(version));
    }
  } while (false);
  // Catches every failure above, even a file that did not open. The earlier ways set their outputs
  // only on success, so no block is lost when this one sets them.
  if (ret != 0) {
    VNX_MESSAGE("find failed, next find by mp4v2");
    ret = Inner_GetStartEndTimeByMp4v2(pcFileName, puiCounts, ppuiInfoBuf, puiInfoLen);
    if (ret != 0) VNX_ERROR("call Inner_GetStartEndTimeByMp4v2 failed!");
  }
  if (fp != nullptr) zq_mp4_fclose(fp, 0);
  return ret;
}

// The magic is written even if the lookup then fails. A block that pstInfo already points to is
// not freed here, so the caller must release it before using the struct again.
int Inner_GetLogicSdvInfo(const char* pcFileName, TLogicSdvInfo* pstInfo) {
  if (pcFileName == nullptr || pstInfo == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  // The name is passed whole: a longer one than the library takes is refused
  // by the name completion, never cut into another file's name.
  pstInfo->uiMagic = MP4_LOGIC_SDV_INFO_MAGIC;
  // Collected in locals first, so a failed lookup leaves the struct's old count, length and
  // pointer matching each other.
  uint32_t count = 0;
  uint32_t len = 0;
  uint32_t* records = nullptr;
  if (Inner_GetSdvConvertInfo(pcFileName, &count, &records, &len) != 0) {
    VNX_ERROR(" Inner_GetSdvConvertInfo failed!");
    return -1;
  }
  // Count, length and pointer change together, on success only.
  pstInfo->_piCounts = count;
  pstInfo->_piInfoLen = len;
  pstInfo->_pcInfoBuf = records;
  return 0;
}
