// Stream property probing at open: encryption state and audio type, from the
// first `free` box or, for older files, from the container's description.
#pragma once

#include <cstdint>

#include "mp4v2/mp4v2.h"

int Inner_GetEncryptStat(const char* pcFilePath, uint32_t* puiState, uint32_t uiFlag);
int Inner_GetAudioType(MP4FileHandle hFile, uint32_t* puiAudioType, uint32_t uiFlag);
int Inner_GetAudioTypeFromOldMP4File_EX(MP4FileHandle hFile, uint32_t* puiAudioType, uint32_t uiFlag);
