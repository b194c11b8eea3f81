// Opening a file for playback and releasing it again.
#pragma once

#include <cstdint>

#include "play/reader.h"

TMP4Dec* Inner_MallocTMP4Dec(const char* pcFileName, const MP4FileProvider* pstProvider);
[[nodiscard]] int Inner_InitTMP4DecVideo(TMP4Dec* pstDec, bool bProvider);
[[nodiscard]] int Inner_InitTMP4DecAudio(TMP4Dec* pstDec);
[[nodiscard]] int Inner_JudgeMP4Format(TMP4Dec* pstDec);
[[nodiscard]] int Inner_GetParameSet(MP4FileHandle hFile, TMP4DecVideo* pstVideo);
// Logs a reader without parameter sets (-1), then releases it.
int Inner_FreeTMP4Dec(TMP4Dec* pstDec);
uint32_t Inner_GetVideoTimeScale(TMP4DecVideo* pstVideo);

namespace vnx::play {

// The one release of a reader: its container handle, its registration, its
// buffers. Quiet; null is ignored.
void release_reader(TMP4Dec* pstDec);

// The largest video sample the file can really hold: what the tables claim, at most the file's
// size (a larger sample cannot lie in it) and kMaxVideoSampleSize (above it a sample is damaged).
uint64_t largest_video_sample(MP4FileHandle hFile, uint32_t uiTrackId);

// What a sample of `largest` bytes becomes once its length fields are start codes: length
// fields shorter than 4 bytes grow, a unit of n bytes gaining at most 4 - n bytes per n + 1.
uint64_t grown_video_sample(const TMP4DecVideo& stVideo, uint64_t largest);

}  // namespace vnx::play
