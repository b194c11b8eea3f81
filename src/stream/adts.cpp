/*
 * Reads AAC ADTS headers and derives from them the sampling rate, the number of frames in a
 * payload, the extent of one frame and the two-byte AudioSpecificConfig. Inner_GetRealValue picks
 * bit fields out of the bytes, Inner_AnalyzeAdtsHead builds a head from them, and the rate lookup
 * and the frame count parse through that. The functions that take a head instead of bytes do not
 * recheck its sync word, so it must come from a successful parse. Nothing is kept between calls.
 */
#include "stream/adts.h"

#include "base/log.h"

namespace vnx {

namespace {

constexpr int kSampleRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 2000, 11025, 8000};

}  // namespace

uint32_t Inner_GetRealValue(const uint8_t* buf, uint32_t bit_offset, uint32_t bit_count) {
  if (buf == nullptr) {
    VNX_ERROR("Input parameters is error!\n");
    return 0xFFFFFFFFu;
  }
  uint32_t v = 0;
  // The end is computed in 64 bits so that a large offset plus count cannot wrap.
  const uint64_t end = uint64_t{bit_offset} + bit_count;
  // Bit k is counted from the top of byte k / 8. With byte 2 = 0x50, bits 18 to 21 are 0100, so
  // the rate index reads as 4.
  for (uint64_t k = bit_offset; k < end; ++k) v = v * 2 + ((buf[k / 8] >> (7 - k % 8)) & 1u);
  return v;
}

int Inner_AnalyzeAdtsHead(S_AdtsHead* head, const uint8_t* data, int len) {
  // Seven bytes are 56 bits and the last field ends at bit 55, so this one check covers the reads
  // below.
  if (head == nullptr || data == nullptr || len < kAdtsHeaderLength) {
    VNX_ERROR("Input parameters is error!\n");
    return -1;
  }
  head->syncword = Inner_GetRealValue(data, 0, 12);
  if (head->syncword != 0xFFF) {
    VNX_ERROR("Aac flag is error!\n");
    return -1;
  }
  head->ID = static_cast<uint8_t>(Inner_GetRealValue(data, 12, 1));
  head->layer = static_cast<uint8_t>(Inner_GetRealValue(data, 13, 2));
  head->protection_absent = static_cast<uint8_t>(Inner_GetRealValue(data, 15, 1));
  head->profile_ObjectType = static_cast<uint8_t>(Inner_GetRealValue(data, 16, 2));
  head->sampling_frequency_index = static_cast<uint8_t>(Inner_GetRealValue(data, 18, 4));
  head->private_bit = static_cast<uint8_t>(Inner_GetRealValue(data, 22, 1));
  head->channel_configuration = static_cast<uint8_t>(Inner_GetRealValue(data, 23, 3));
  head->original_copy = static_cast<uint8_t>(Inner_GetRealValue(data, 26, 1));
  head->home = static_cast<uint8_t>(Inner_GetRealValue(data, 27, 1));
  head->copyright_identification_bit = static_cast<uint8_t>(Inner_GetRealValue(data, 28, 1));
  head->copyright_identification_start = static_cast<uint8_t>(Inner_GetRealValue(data, 29, 1));
  // Thirteen bits across bytes 3 to 5, so a frame is at most 8191 bytes long.
  head->aac_frame_length = static_cast<int32_t>(Inner_GetRealValue(data, 30, 13));
  head->adts_buffer_fullness = Inner_GetRealValue(data, 43, 11);
  head->number_of_raw_data_blocks_in_frame = static_cast<uint8_t>(Inner_GetRealValue(data, 54, 2));
  return 0;
}

int Inner_GetAacAudioSample(const uint8_t* data, int len) {
  if (data == nullptr) {
    VNX_ERROR("Input parameters is error!\n");
    return -1;
  }
  S_AdtsHead head;
  if (Inner_AnalyzeAdtsHead(&head, data, len) != 0) {
    VNX_ERROR("call Inner_AnalyzeAdtsHead failed!\n");
    return -1;
  }
  // The four-bit index can reach 15, but the table ends at 11.
  if (head.sampling_frequency_index >= 12) return -1;
  return kSampleRates[head.sampling_frequency_index];
}

int count_adts_frames(const uint8_t* data, int len, bool* last_truncated) {
  if (last_truncated != nullptr) *last_truncated = false;
  if (data == nullptr) {
    VNX_ERROR("Input parameters is error!\n");
    return -1;
  }
  int64_t cursor = 0;
  int64_t remaining = len;
  int count = 0;
  // A tail of fewer than 8 bytes is ignored, and an empty payload counts 0. A bad sync word on the
  // way gives -1, while a bad length keeps the count so far.
  while (remaining >= 8) {
    S_AdtsHead head;
    if (Inner_AnalyzeAdtsHead(&head, data + cursor, static_cast<int>(remaining)) != 0) {
      VNX_ERROR("call Inner_AnalyzeAdtsHead failed!\n");
      return -1;
    }
    // A length shorter than the header cannot be stepped over: stop as for 0.
    if (head.aac_frame_length < adts_header_length(head) || count > kMaxAdtsFramesPerPayload - 1) {
      VNX_ERROR("Inner_GetAacFrameCount tHeader.aac_frame_length = %d iCountaac = %d", head.aac_frame_length, count);
      return count;
    }
    cursor += head.aac_frame_length;
    remaining -= head.aac_frame_length;
    ++count;
    // Overwritten for each frame, so it describes the last one counted. Frames of 200 and 150
    // bytes in a 300-byte payload count 2 and leave remaining at -50, which sets the flag and ends
    // the loop.
    if (last_truncated != nullptr) *last_truncated = remaining < 0;
  }
  return count;
}

int Inner_GetAacFrameCount(const uint8_t* data, int len) { return count_adts_frames(data, len, nullptr); }

int Inner_GetAacSpecificConfig(const S_AdtsHead* head, uint8_t* out, int len) {
  if (head == nullptr || out == nullptr || len < 2) {
    VNX_DEBUG("_pstAdtsHead = %p, _pucAacData = %p, _iAacDataLen = %d,\n", static_cast<const void*>(head),
              static_cast<void*>(out), len);
    return -1;
  }
  VNX_MESSAGE("the aac iChannel %x!", head->channel_configuration);
  VNX_DEBUG("the aac iSamplingFreIndex %x!", head->sampling_frequency_index);
  VNX_DEBUG("the aac stHeader.profile_ObjectType %x!", head->profile_ObjectType);
  // Five bits of object type, four of rate index, then the channels above three zero bits. Index 4
  // with 2 channels gives 0x1000 + 0x200 + 0x10 = 0x1210, stored as 12 10. The header's own
  // profile is logged but does not enter the value.
  const int value =
      (2 << 11) + ((head->sampling_frequency_index & 0x0F) << 7) + ((head->channel_configuration & 0x0F) << 3);
  out[0] = static_cast<uint8_t>((value & 0xFF00) >> 8);
  out[1] = static_cast<uint8_t>(value & 0xFF);
  VNX_DEBUG("the aac iResult %x!", value);
  VNX_DEBUG("the aac _pucAacData[0] %x!", out[0]);
  VNX_DEBUG("the aac _pucAacData[1] %x!", out[1]);
  return 0;
}

int adts_frame_span(const S_AdtsHead& head, size_t remaining, AdtsFrameSpan* out) {
  if (out == nullptr) return -1;
  *out = {};
  const int header = adts_header_length(head);
  // Past this check both frame_length and available are at least header_length, so subtracting the
  // header from either cannot wrap. On failure *out stays zeroed.
  if (head.aac_frame_length < header || remaining < static_cast<size_t>(header)) return -1;
  out->header_length = static_cast<uint32_t>(header);
  out->frame_length = static_cast<uint32_t>(head.aac_frame_length);
  out->truncated = out->frame_length > remaining;
  out->available = out->truncated ? static_cast<uint32_t>(remaining) : out->frame_length;
  return 0;
}

}  // namespace vnx
