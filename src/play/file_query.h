// The file queries of a reader (MP4_CMD_GET_FILE_SIZE, MP4_CMD_GET_FILE_INFO).
#pragma once

#include <cstdint>

#include "play/reader.h"

[[nodiscard]] int Inner_GetFileSize(TMP4Dec* pstDec, void* pvBuf, int32_t iBufLen);
[[nodiscard]] int Inner_GetFileInfo(TMP4Dec* pstDec, void* pvBuf, int32_t iBufLen);
