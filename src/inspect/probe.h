// Stream property probing at open: encryption state and audio type, from the
// first `free` box or, for older files, from the audio track's sample entry.
#pragma once

#include <cstdint>

#include "mp4v2/mp4v2.h"

[[nodiscard]] int Inner_GetEncryptStat(const char* pcFilePath, uint32_t* puiState, uint32_t uiFlag);
[[nodiscard]] int Inner_GetAudioType(MP4FileHandle hFile, uint32_t* puiAudioType, uint32_t uiFlag);
[[nodiscard]] int Inner_GetAudioTypeFromOldMP4File_EX(MP4FileHandle hFile, uint32_t* puiAudioType, uint32_t uiFlag);
// The audio type (1, 2, 3, 22) of a track's own sample entry; 0 when it is no
// audio this library delivers.
uint32_t Inner_GetTrackAudioType(MP4FileHandle hFile, MP4TrackId trackId);
// The first track whose sample entry gives an audio type, and that type.
MP4TrackId Inner_FindAudioTrack(MP4FileHandle hFile, uint32_t* puiAudioType);
