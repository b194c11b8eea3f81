// The one-byte value that hides the first AAC byte of an encrypted frame:
// the recorder XORs it in when writing, the reader XORs it out again. Both
// sides must use this one constant.
#pragma once

#include <cstdint>

namespace vnx {

inline constexpr uint8_t kAacScrambleByte = 0x5Au;

}  // namespace vnx
