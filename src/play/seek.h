// Moving the read position of a reader by frames or by time, and the time
// queries of its video track.
#pragma once

#include <cstdint>

#include "play/reader.h"

// Frame moves (n frames of 1/25 s) and time moves (milliseconds); each 0 / -1
// and leaves the position where it was on failure.
[[nodiscard]] int Inner_SeekForward(MP4FileHandle hFile, TMP4DecVideo* pstVideo, uint64_t ulFrames);
[[nodiscard]] int Inner_SeekBackward(MP4FileHandle hFile, TMP4DecVideo* pstVideo, uint64_t ulFrames);
[[nodiscard]] int Inner_SeekAbsolute(MP4FileHandle hFile, TMP4DecVideo* pstVideo, uint64_t ulFrames);
[[nodiscard]] int Inner_SeekForwardByTime(MP4FileHandle hFile, TMP4DecVideo* pstVideo, uint64_t ulMs);
[[nodiscard]] int Inner_SeekBackByTime(MP4FileHandle hFile, TMP4DecVideo* pstVideo, uint64_t ulMs);
[[nodiscard]] int Inner_SeekAbsoluteByTime(MP4FileHandle hFile, TMP4DecVideo* pstVideo, uint64_t ulMs);

// Re-bases the frame number on the time of the current sample.
[[nodiscard]] int Inner_UpdateVideoID(MP4FileHandle hFile, TMP4DecVideo* pstVideo);
// Puts the audio position on the sample that covers ulMs (past the end of
// the audio when ulMs lies beyond it).
[[nodiscard]] int Inner_SeekAudioSampleIdByTime(TMP4Dec* pstDec, uint64_t ulMs);

// The whole seek of MP4_Seek (bByTime false) and MP4_SeekByTime (true).
[[nodiscard]] int Inner_Seek(TMP4Dec* pstDec, uint64_t ulAmount, int32_t iOps, bool bByTime);
uint32_t Inner_GetVideoSampleIdByTime(TMP4Dec* pstDec, uint64_t ulMs);
// Start of the first (bLast false) or of the last video sample in ms.
[[nodiscard]] int Inner_GetSampleTimeMs(TMP4Dec* pstDec, bool bLast, uint64_t* pulMs);
