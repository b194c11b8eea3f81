// What the audio writers share with the rest of the system.
#pragma once

#include <cstdint>

namespace vnx::record {

// XORed into the first raw byte of each AAC sample of an encrypted frame;
// the reader undoes it with the same value.
inline constexpr uint8_t kAacScrambleByte = 0xA5;

}  // namespace vnx::record
