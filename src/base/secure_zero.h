// Wiping secrets (decryption keys) before the memory that held them is freed
// or reused; the compiler may not drop it as a dead store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vnx {

void secure_zero(void* p, size_t n);

// Owns a copy of secret bytes (a decryption key) and wipes it whenever it is
// replaced, cleared or destroyed. Not copyable: a copy would be one more place
// to wipe.
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_) { other.size_ = 0; }
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { clear(); }

  // Replaces the bytes with a copy of n bytes at p (none when n is 0).
  void assign(const void* p, size_t n);
  void clear();
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

}  // namespace vnx
