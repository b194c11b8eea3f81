/*
 * Wipes memory through OPENSSL_cleanse; both ways of replacing a SecretBytes go through clear(),
 * which zeroes the old block while its pointer and size are still held, then frees it.
 */
#include "base/secure_zero.h"

#include <openssl/crypto.h>

#include <cstring>

namespace vnx {

void secure_zero(void* p, size_t n) {
  if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

// p must not point into the bytes held here: they are wiped before the copy.
void SecretBytes::assign(const void* p, size_t n) {
  clear();
  if (p == nullptr || n == 0) return;
  bytes_ = std::make_unique<uint8_t[]>(n);
  std::memcpy(bytes_.get(), p, n);
  size_ = n;
}

void SecretBytes::clear() {
  secure_zero(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

}  // namespace vnx
