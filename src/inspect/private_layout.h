// Readers of the private MP4 layout that recorders add to their files: the
// first and last `free` boxes, the sample index kept as the last video
// sample, and the track lookup they share with playback.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "mp4v2/mp4v2.h"

// Sizes of the caller's index head and tail buffers.
inline constexpr uint32_t kSampleIndexHeadSize = 140;
inline constexpr uint32_t kSampleIndexTailSize = 8;
inline constexpr uint32_t kSampleIndexFlag = 0x0123ABCEu;

// Reads the u32 of the first `free` box kept under key ("enct", "adet",
// "videoencode"; any other key reads the reserved field). The file position
// is restored. 0 / -1.
[[nodiscard]] int Inner_GetInfoFromFirstFree(void* pvFile, const char* pcKey, uint32_t* puiValue, uint32_t uiFlag);

// iWhich 1: uiVersionBefore (offset 32), 2: uiVersionAfter (128 before the end).
[[nodiscard]] int MP4_GetMP4FreeVerSion(const char* pcFilePath, int iWhich, uint32_t* puiVersion);

// The sample index. pucHead gets 140 bytes, pucTail 8; *ppucUnits is a heap
// block of *puiUnitsCap bytes kept by the caller (grown here when too small;
// released and nulled on failure).
[[nodiscard]] int MP4_ReadSampleIndex(const char* pcFilePath, uint8_t* pucHead, uint8_t* pucTail, uint8_t** ppucUnits,
                                      uint32_t* puiUnitsCap);
[[nodiscard]] int MP4_ReadSampleIndex_V3(const char* pcFilePath, uint8_t* pucHead, uint8_t* pucTail,
                                         uint8_t** ppucUnits, uint32_t* puiUnitsCap);
[[nodiscard]] int MP4_ReadSampleIndex_V2(MP4FileHandle hFile, uint8_t* pucHead, uint8_t* pucTail, uint8_t** ppucUnits,
                                         uint32_t* puiUnitsCap);

// Buffers of one sample index for the readers above, the units' block freed
// with them.
struct SampleIndexBuffers {
  uint8_t head[kSampleIndexHeadSize] = {};
  uint8_t tail[kSampleIndexTailSize] = {};
  uint8_t* units = nullptr;
  uint32_t cap = 0;

  SampleIndexBuffers() = default;
  SampleIndexBuffers(const SampleIndexBuffers&) = delete;
  SampleIndexBuffers& operator=(const SampleIndexBuffers&) = delete;
  ~SampleIndexBuffers() { std::free(units); }
};

// First track of the type when *puiTrackId is 0; a non-zero id stays.
[[nodiscard]] int MP4_GetTrackId(const char* pcFilePath, uint32_t* puiTrackId, const char* pcTrackType);
[[nodiscard]] int MP4_GetTrackId_V2(MP4FileHandle hFile, uint32_t* puiTrackId, const char* pcTrackType);

// MP4ReadSample into the caller's buffer: *puiSize is the capacity going in
// and the sample size coming out.
[[nodiscard]] int Inner_ReadOneVideoSample(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId,
                                           uint8_t* pucBuf, uint32_t* puiSize, MP4Duration* pDuration, bool* pbSync);

// Big-endian numbers of the `free` boxes.
uint64_t ConvertSortLong(const uint8_t* puc);
uint32_t ConvertSortInt(const uint8_t* puc);

namespace vnx {

// Offset of the index tail inside an index frame (from its frame header),
// or -1 when the unit count and size cannot describe one.
int64_t sample_index_tail_offset(int32_t num, int32_t size);

}  // namespace vnx
