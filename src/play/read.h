// A read of the next frame, and the buffer any frame of the file fits.
#pragma once

#include <cstdint>

#include "play/reader.h"

// The next frame into pucBuf by the road its sample's record gives.
[[nodiscard]] int Inner_ReadFrame(TMP4Dec* pstDec, uint8_t* pucBuf, uint32_t uiBufLen);
// Room for the largest frame of the file: its video, parameter sets and audio.
uint32_t Inner_GetMaxPrivateFrameSize(TMP4Dec* pstDec);
