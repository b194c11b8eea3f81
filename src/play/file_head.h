// The SDV stream header made up for an open MP4 file, and its encryption state.
#pragma once

#include <cstdint>

#include "play/reader.h"

[[nodiscard]] int Inner_PackFileHead(TMP4Dec* pstDec, SDVFileHead* pstHead);
// The whole of MP4_GetFileHead on a checked handle.
[[nodiscard]] int Inner_GetFileHead(TMP4Dec* pstDec, SDVFileHead* pstHead);
// 1 when the file holds private (encrypted) frames, else 0.
uint32_t Inner_GetEncryptState(const TMP4Dec* pstDec);
