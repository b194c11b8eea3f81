// Wiping secrets (decryption keys) before the memory that held them is freed
// or reused; the compiler may not drop it as a dead store.
#pragma once

#include <cstddef>

namespace vnx {

void secure_zero(void* p, size_t n);

}  // namespace vnx
