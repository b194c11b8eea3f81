// Builds parameter sets bit by bit for tests: crafted and malformed SPS.
#pragma once

#include <cstdint>
#include <vector>

namespace vnx::test {

class BitWriter {
 public:
  BitWriter& bits(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
    return *this;
  }
  BitWriter& bit(unsigned b) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
    ++used_;
    return *this;
  }
  // Exp-Golomb codes of any length (zeros leading zero bits, then 1 + info).
  BitWriter& ue(uint64_t v) {
    if (v == ~uint64_t(0)) return zeros(64).bit(1).zeros(64);
    const uint64_t x = v + 1;
    const int len = 63 - __builtin_clzll(x);
    return zeros(len).bits(x, len + 1);
  }
  BitWriter& se(int64_t v) {
    const uint64_t u = static_cast<uint64_t>(v);
    return ue(v > 0 ? 2 * u - 1 : 2 * (0 - u));
  }
  BitWriter& zeros(uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) bit(0);
    return *this;
  }
  // rbsp_stop_one_bit and alignment.
  BitWriter& trailing() {
    bit(1);
    while (used_ % 8) bit(0);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint64_t size_bits() const { return used_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t used_ = 0;
};

}  // namespace vnx::test
