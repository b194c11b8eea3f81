// Frame encryption through SA_EncryptOneFrame of libTrelm.so, loaded on first use.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vnx::tool {

// Loads libTrelm.so; false with *error set when the library or the function is missing.
bool load_frame_cipher(std::string* error);
// Encrypts the whole frame (header included) in place; the library's result (0 = done).
int encrypt_frame(std::span<std::uint8_t> frame, std::span<const std::uint8_t> key);

}  // namespace vnx::tool
