// AAC ADTS headers: the fields of one header, the sampling rate, the number
// of frames of a payload and the two-byte AudioSpecificConfig.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnx {

// One parsed ADTS header; each field right-aligned.
struct S_AdtsHead {
  uint32_t syncword = 0;
  uint8_t ID = 0;
  uint8_t layer = 0;
  uint8_t protection_absent = 0;
  uint8_t profile_ObjectType = 0;
  uint8_t sampling_frequency_index = 0;
  uint8_t private_bit = 0;
  uint8_t channel_configuration = 0;
  uint8_t original_copy = 0;
  uint8_t home = 0;
  uint8_t copyright_identification_bit = 0;
  uint8_t copyright_identification_start = 0;
  int32_t aac_frame_length = 0;  // the whole frame, header included
  uint32_t adts_buffer_fullness = 0;
  uint8_t number_of_raw_data_blocks_in_frame = 0;
};

inline constexpr int kAdtsHeaderLength = 7;
inline constexpr int kAdtsHeaderLengthWithCrc = 9;
inline constexpr int kMaxAdtsFramesPerPayload = 101;

// bit_count bits from bit bit_offset of buf, most significant first;
// 0xFFFFFFFF for a null buffer. The caller keeps the bits inside buf.
uint32_t Inner_GetRealValue(const uint8_t* buf, uint32_t bit_offset, uint32_t bit_count);
// Parses the header at data (len >= 7). 0, or -1 on bad arguments or sync word.
int Inner_AnalyzeAdtsHead(S_AdtsHead* head, const uint8_t* data, int len);
// Sampling rate of the first frame in Hz (index 9 gives 2000), or -1.
int Inner_GetAacAudioSample(const uint8_t* data, int len);
// Number of ADTS frames of the payload (at most 101), or -1.
int Inner_GetAacFrameCount(const uint8_t* data, int len);
// The AudioSpecificConfig (AAC LC, the header's rate and channels) into out[0..1].
int Inner_GetAacSpecificConfig(const S_AdtsHead* head, uint8_t* out, int len);

// Header length: 7, or 9 when protection_absent is 0 (a CRC follows).
inline int adts_header_length(const S_AdtsHead& head) {
  return head.protection_absent ? kAdtsHeaderLength : kAdtsHeaderLengthWithCrc;
}

// Where the frame whose header is head, with remaining bytes from its first
// byte, really lies in the payload.
struct AdtsFrameSpan {
  uint32_t header_length = 0;  // 7 or 9
  uint32_t frame_length = 0;   // aac_frame_length
  uint32_t available = 0;      // bytes of the frame inside the payload
  bool truncated = false;      // the frame runs past the payload
};
// 0 with *out filled; -1 when the frame length is below the header length
// (or the header itself does not fit).
int adts_frame_span(const S_AdtsHead& head, size_t remaining, AdtsFrameSpan* out);

// Inner_GetAacFrameCount that also tells whether the last frame counted runs
// past the end of the payload.
int count_adts_frames(const uint8_t* data, int len, bool* last_truncated);

}  // namespace vnx
