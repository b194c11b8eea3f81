/*
 * Collects the frame ids of the sample index units whose flag word shares a bit with the requested
 * sign kind. Inner_GetSignInfo loads the index through the container, checks its mode and checks
 * the declared size against the buffer. It then passes the units to fill_ids, which allocates the
 * result. Failures are logged and give -1.
 */
#include "inspect/signature.h"

#include <cstdlib>

#include "base/byte_order.h"
#include "base/log.h"
#include "inspect/private_layout.h"
#include "varnex/varnex.h"

namespace {

constexpr uint32_t kSignFlagsOffset = 8;
constexpr uint32_t kFrameIdOffset = 84;
constexpr uint32_t kHeadModeOffset = 44 + 6;  // SDVFileHead.Mode inside the index head

// Both passes apply the same test: the first counts matches to size the block exactly, so k cannot
// run past it in the second. No match is a failure, with the outputs set to null and 0.
int fill_ids(const uint8_t* units, uint64_t count, uint32_t kind, uint32_t** ppuiFrameIds, uint32_t* puiLen) {
  uint64_t matches = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if ((vnx::get_le32(units + i * kSignUnitStride + kSignFlagsOffset) & kind) != 0) ++matches;
  }
  if (matches == 0) {
    *ppuiFrameIds = nullptr;
    *puiLen = 0;
    VNX_ERROR(" not find frame id!");
    return -1;
  }
  auto* ids = static_cast<uint32_t*>(std::malloc(matches * 4));
  if (ids == nullptr) {
    VNX_ERROR(" malloc failed!");
    return -1;
  }
  uint64_t k = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* u = units + i * kSignUnitStride;
    if ((vnx::get_le32(u + kSignFlagsOffset) & kind) != 0) ids[k++] = vnx::get_le32(u + kFrameIdOffset);
  }
  *ppuiFrameIds = ids;
  *puiLen = static_cast<uint32_t>(matches * 4);
  return 0;
}

}  // namespace

int Inner_GetSignInfo(MP4FileHandle hFile, uint32_t uiSignKind, uint32_t** ppuiFrameIds, uint32_t* puiLen) {
  if (hFile == nullptr || ppuiFrameIds == nullptr || puiLen == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  SampleIndexBuffers index;
  // The index comes through the container: the reader's position stays.
  if (MP4_ReadSampleIndex_V2(hFile, index.head, index.tail, &index.units, &index.cap) != 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  int ret = 0;
  const uint16_t mode = vnx::get_le16(index.head + kHeadModeOffset);
  // The units read: m_iNum x m_iSize bytes (the buffer started empty).
  const int32_t num = static_cast<int32_t>(vnx::get_le32(index.head + 32));
  const int32_t size = static_cast<int32_t>(vnx::get_le32(index.head + 36));
  // Widened before multiplying, so two large 32-bit factors cannot overflow. A zero or negative
  // factor gives 0, which is refused below.
  const int64_t need = num > 0 && size > 0 ? static_cast<int64_t>(num) * size : 0;
  if (mode != MP4_MODE_H264 && mode != MP4_MODE_H265) {
    VNX_ERROR(" error!");
    ret = -1;
  } else if (index.units == nullptr || need <= 0 || static_cast<uint64_t>(need) > index.cap) {
    VNX_ERROR(" NULL == pMP4ISampleIndex or iMP4ISampleIndexMallocLen invalid");
    ret = -1;
  } else if (uiSignKind == 1 || uiSignKind == 8) {
    // Only whole units are scanned: 250 bytes would give 2 units, the last 50 bytes being ignored.
    ret = fill_ids(index.units, static_cast<uint64_t>(need) / kSignUnitStride, uiSignKind, ppuiFrameIds, puiLen);
  }
  return ret;
}
