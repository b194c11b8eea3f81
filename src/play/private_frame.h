// Private (encrypted) samples passed through as private frames.
#pragma once

#include <cstdint>

#include "play/reader.h"

[[nodiscard]] int Inner_GetOneEncryptPrivateFrame(TMP4Dec* pstDec, uint8_t* pucBuf, uint32_t uiBufLen,
                                                  uint32_t uiEncrypt, uint32_t uiAudioInVideo, uint16_t usAFrames,
                                                  uint16_t usAFrameSize);
