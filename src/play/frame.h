// Ordinary samples back to private frames, and the NAL and private SEI helpers of that road.
#pragma once

#include <cstdint>

#include "play/reader.h"

[[nodiscard]] int Inner_GetOnePrivateFrame_V2(TMP4Dec* pstDec, uint8_t* pucBuf, uint32_t uiBufLen);

[[nodiscard]] int Inner_ProcessNALUHeader(uint8_t* pucSample, uint32_t uiLen, uint32_t uiMode, uint32_t* puiSeiEnd);
uint32_t Inner_GetNALUSize(const uint8_t* puc);
bool IsPrivateSEI(const uint8_t* puc, uint32_t uiLen, uint32_t uiMode);
[[nodiscard]] int Inner_IsSeiOnlySample(uint32_t uiMode, const uint8_t* pucSample, uint32_t uiLen);
