// ADTS analysis on any payload, walked the way the AAC writer walks it: every
// frame it would write lies inside the payload.
#include <cstddef>
#include <cstdint>

#include "stream/adts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The analysers take an int length, and a larger size would not fit the cast below.
  if (size > 0x7FFFFFFF) return 0;
  const int len = static_cast<int>(size);
  vnx::Inner_GetAacAudioSample(data, len);
  bool truncated = false;
  const int count = vnx::count_adts_frames(data, len, &truncated);
  if (count != vnx::Inner_GetAacFrameCount(data, len) || count > vnx::kMaxAdtsFramesPerPayload) __builtin_trap();

  size_t cursor = 0;
  volatile uint8_t sink = 0;
  for (int i = 0; i < count; ++i) {
    vnx::S_AdtsHead head;
    if (cursor >= size) __builtin_trap();
    if (vnx::Inner_AnalyzeAdtsHead(&head, data + cursor, static_cast<int>(size - cursor)) != 0) __builtin_trap();
    vnx::AdtsFrameSpan span;
    if (vnx::adts_frame_span(head, size - cursor, &span) != 0) break;
    if (span.available > size - cursor || span.header_length > span.available) __builtin_trap();
    // Only the last counted frame may be cut short, and only when the count reported it.
    if (span.truncated != (i == count - 1 && truncated)) __builtin_trap();
    // The volatile sink keeps these reads from being optimised away, so a sanitizer sees every
    // payload byte the span claims.
    for (size_t k = span.header_length; k < span.available; ++k) sink = sink + data[cursor + k];
    uint8_t asc[2];
    vnx::Inner_GetAacSpecificConfig(&head, asc, 2);
    // Steps by the declared length, not the available one; the check at the loop's top traps if
    // another counted frame would start at or past the end.
    cursor += span.frame_length;
  }
  if (size >= 7) vnx::Inner_GetRealValue(data, 0, 56);
  return 0;
}
