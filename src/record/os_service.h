// The OS service library as the recording uses it: loading, and frame
// decryption.
#pragma once

#include <cstdint>

namespace vnx::record {

// 0 when the library is loaded (or was already).
[[nodiscard]] int load_os_service();
// Decrypts the frame in place, header included. 0 or -3 (not encrypted):
// the frame may be written; anything else: it may not.
[[nodiscard]] int decrypt_one_frame(uint8_t* frame, int32_t len, const uint8_t* key, int32_t key_len);

}  // namespace vnx::record
