// The audio of a frame, and the ADTS header of AAC samples.
#pragma once

#include <cstdint>

#include "play/reader.h"

[[nodiscard]] int Inner_GetAudioSamples(TMP4Dec* pstDec, uint64_t ulFrameTimeMs, uint8_t* pucAudioBuf,
                                        uint32_t uiCapacity, S_FrameHeader* pstHead, uint32_t uiDescramble);
[[nodiscard]] int Inner_BuildAACHeader(uint32_t uiSampleRate, uint32_t uiFrameLen, uint32_t uiChannels,
                                       uint8_t* pucHeader);
// The ADTS fields of an AudioSpecificConfig into the audio state; false (with
// an error line) when ADTS cannot express it.
[[nodiscard]] bool Inner_SetAdtsConfig(TMP4DecAudio* pstAudio, const uint8_t* pucConfig, uint32_t uiLen);
uint32_t Inner_AacSampleRateIndex(uint32_t uiSampleRate);
