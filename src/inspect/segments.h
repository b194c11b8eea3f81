// Recorded-segment timing: the wall-clock stretches a recorded file covers,
// one record {u32 start, u32 end} (seconds since 1970 UTC) per segment.
#pragma once

#include <cstdint>

#include "varnex/varnex.h"

// The whole of MP4_GetLogicSdvInfo after its argument checks.
[[nodiscard]] int Inner_GetLogicSdvInfo(const char* pcFileName, TLogicSdvInfo* pstInfo);

// Chooses the way by uiVersionAfter (0 one mdat, 1 several), and times the
// file through the container when that fails. The records are a heap block
// the caller releases with MP4_Free.
[[nodiscard]] int Inner_GetSdvConvertInfo(const char* pcFileName, uint32_t* puiCounts, uint32_t** ppuiInfoBuf,
                                          uint32_t* puiInfoLen);
[[nodiscard]] int Inner_GetSignalMdatStartEndTime(const char* pcFileName, uint32_t* puiCounts, uint32_t** ppuiInfoBuf,
                                                  uint32_t* puiInfoLen);
// pvFile is positioned just after uiVersionAfter (124 bytes before the end).
[[nodiscard]] int Inner_GetMulMdatStartEndTime(void* pvFile, uint32_t* puiCounts, uint32_t** ppuiInfoBuf,
                                               uint32_t* puiInfoLen);
[[nodiscard]] int Inner_GetStartEndTimeByMp4v2(const char* pcFileName, uint32_t* puiCounts, uint32_t** ppuiInfoBuf,
                                               uint32_t* puiInfoLen);
// Start of the last video sample in whole seconds of the track's time scale.
[[nodiscard]] int Inner_GetSumSampleTimeByMp4v2(const char* pcFileName, uint32_t* puiSeconds);

// Start time from the file name (local time, daylight saving off): the 14
// digits YYYYMMDDhhmmss after the first '_' of the last path component, or
// from its seventh character when it has no '_'. 0 when the name holds none.
[[nodiscard]] int MP4_GetFileStartTime(const char* pcFileName, uint32_t* puiStartTime);
[[nodiscard]] int Inner_RecordFileBeginTimeHi3531(const char* pcFileName, uint32_t* puiStartTime);
// The last component of a path, after the last '/' or '\'.
const char* Inner_extract_file_name(const char* pcPath);
// End time from the sample index (seconds since 1970 UTC).
[[nodiscard]] int MP4_GetFileEndTime(const char* pcFileName, uint64_t* pulEndTime);
