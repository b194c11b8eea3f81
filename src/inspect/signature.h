// Signature information: the frame ids of the sample index units that carry
// a sign of the kind asked for.
#pragma once

#include <cstdint>

#include "mp4v2/mp4v2.h"

inline constexpr uint32_t kSignUnitStride = 100;

// Sign kinds 1 and 8 fill *ppuiFrameIds (a heap block released with
// MP4_Free) and *puiLen (bytes); any other kind leaves both and gives 0.
[[nodiscard]] int Inner_GetSignInfo(MP4FileHandle hFile, uint32_t uiSignKind, uint32_t** ppuiFrameIds,
                                    uint32_t* puiLen);
