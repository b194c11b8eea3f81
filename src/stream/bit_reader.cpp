/*
 * Reads bit fields and Exp-Golomb numbers from a byte buffer, with one reader for H.264 and one
 * for H.265. The H.264 reader holds the current byte and its unread bits and can return to a saved
 * state, which lets read_ue look ahead and count zeros a byte at a time. The H.265 reader goes bit
 * by bit and has no look-ahead. Neither removes emulation prevention bytes or owns the data, which
 * must outlive the reader.
 */
#include "stream/bit_reader.h"

namespace vnx {

namespace {

// Leading zero bits of a byte (8 for 0).
constexpr uint8_t leading_zeros(unsigned b) {
  uint8_t n = 0;
  for (unsigned mask = 0x80; mask != 0 && (b & mask) == 0; mask >>= 1) ++n;
  return n;
}

// Filled at compile time, so read_ue finds the zeros of a byte with one lookup.
struct LeadingZeroTable {
  uint8_t v[256];
  constexpr LeadingZeroTable() : v{} {
    for (unsigned i = 0; i < 256; ++i) v[i] = leading_zeros(i);
  }
};
constexpr LeadingZeroTable kLeadingZeros;

}  // namespace

// ---- H264BitReader --------------------------------------------------------

H264BitReader::H264BitReader(const uint8_t* data, uint64_t bit_length)
    : state_{data, data ? bit_length : 0, 0, 0}, saved_(state_) {}

uint64_t H264BitReader::bits_left() const { return state_.bits_after + state_.unread; }

uint32_t H264BitReader::read(uint32_t n) {
  if (n == 0 || n > 32) return 0;
  if (bits_left() < n) {
    // Out of data: the sentinel, and nothing more to read afterwards.
    overrun_ = true;
    // With both counters at 0, later reads of 1 to 32 bits fail the same way.
    state_.bits_after = 0;
    state_.unread = 0;
    return 1;
  }
  uint64_t v = 0;
  uint32_t need = n;
  while (need != 0) {
    if (state_.unread == 0) {
      const uint32_t bits = state_.bits_after < 8 ? static_cast<uint32_t>(state_.bits_after) : 8;
      // A last byte with fewer than 8 valid bits is shifted down so that only its top bits remain:
      // 3 bits of 0xA0 become 5 with unread = 3.
      state_.current = static_cast<uint32_t>(*state_.data++) >> (8 - bits);
      state_.unread = bits;
      state_.bits_after -= bits;
    }
    const uint32_t take = need < state_.unread ? need : state_.unread;
    v = (v << take) | ((state_.current >> (state_.unread - take)) & ((1u << take) - 1));
    state_.unread -= take;
    need -= take;
  }
  return static_cast<uint32_t>(v);
}

// Reads for real and then puts the state back. The overrun flag is put back too, so looking past
// the end does not mark the reader.
uint32_t H264BitReader::peek(uint32_t n) {
  const bool was_overrun = overrun_;
  bookmark();
  const uint32_t v = read(n);
  restore();
  overrun_ = was_overrun;
  return v;
}

void H264BitReader::skip(uint64_t n) {
  if (n > bits_left()) {
    overrun_ = true;
    state_.bits_after = 0;
    state_.unread = 0;
    return;
  }
  while (n >= 32) {
    read(32);
    n -= 32;
  }
  read(static_cast<uint32_t>(n));
}

uint64_t H264BitReader::read_ue() {
  uint32_t zeros = 0;
  while (bits_left() >= 8 && zeros <= 63) {
    if (peek(8) != 0) break;
    read(8);
    zeros += 8;
  }
  uint32_t byte;
  const uint64_t left = bits_left();
  if (left >= 8) {
    byte = peek(8);
  } else {
    // The remaining bits are aligned to the top and padded with zeros. If they are all zero the
    // lookup gives 8, more than is left, and the read below marks the overrun.
    byte = left ? peek(static_cast<uint32_t>(left)) << (8 - left) : 0;
  }
  const uint32_t lz = kLeadingZeros.v[byte & 0xFF];
  if (lz != 0) read(lz);
  zeros += lz;
  if (zeros > 63 || overrun_) {
    // No value of 64 bits has that many leading zeros: a broken SPS.
    overrun_ = true;
    return 0;
  }
  // The 1 and the information bits: z + 1 bits, up to 64.
  uint32_t n = zeros + 1;
  uint64_t v = 0;
  if (bits_left() < n) {
    read(n > 32 ? 32 : n);  // marks the overrun
    return 0;
  }
  // read gives at most 32 bits, so long codes come in pieces: 40 zeros mean 41 bits, taken as 32
  // and 9. The code 00101 has 2 zeros, so 3 bits give 5 and the result is 4.
  while (n != 0) {
    const uint32_t take = n > 32 ? 32 : n;
    v = (v << take) | read(take);
    n -= take;
  }
  return v - 1;
}

// Maps 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2. Halving before adding 1 keeps even the largest k within
// int64_t.
int64_t H264BitReader::read_se() {
  const uint64_t k = read_ue();
  if (k & 1) return static_cast<int64_t>(k / 2 + 1);
  return -static_cast<int64_t>(k / 2);
}

void H264BitReader::skip_scaling_list(int n) {
  // Only the low eight bits count: add modulo 2^64, so a huge delta cannot overflow.
  uint64_t last = 8;
  uint64_t next = 8;
  for (int j = 0; j < n && !overrun_; ++j) {
    // Once next is 0 the list holds no more deltas, and the remaining rounds read nothing. A first
    // delta of -8 does this at once.
    if (next != 0) next = (last + static_cast<uint64_t>(read_se())) & 255;
    if (next != 0) last = next;
  }
}

// ---- HevcBitReader --------------------------------------------------------

HevcBitReader::HevcBitReader(const uint8_t* data, size_t size)
    : start_(data), cur_(data), end_(data ? data + size : data), bits_left_(data ? uint64_t{size} * 8 : 0) {}

uint32_t HevcBitReader::read_bit() {
  if (bits_left_ == 0 || cur_ >= end_) {
    overrun_ = true;
    return 0;
  }
  const uint32_t bit = (*cur_ >> (unread_ - 1)) & 1u;
  --bits_left_;
  if (--unread_ == 0) {
    // Moving on as soon as a byte is used up keeps unread_ between 1 and 8, which the shift above
    // and the position in skip depend on.
    ++cur_;
    unread_ = 8;
  }
  return bit;
}

uint32_t HevcBitReader::read(uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n && i < 32; ++i) {
    if (bits_left_ == 0) {
      overrun_ = true;
      break;
    }
    v = (v << 1) | read_bit();
  }
  return v;
}

void HevcBitReader::skip(uint64_t n) {
  if (n > bits_left_) {
    overrun_ = true;
    n = bits_left_;
  }
  // The absolute bit position after the skip. At byte 2 with 5 bits unread, skipping 10 gives 16 +
  // 3 + 10 = 29, which is byte 3 with 3 bits unread.
  const uint64_t pos = static_cast<uint64_t>(cur_ - start_) * 8 + (8 - unread_) + n;
  cur_ = start_ + pos / 8;
  unread_ = 8 - static_cast<uint32_t>(pos % 8);
  bits_left_ -= n;
}

uint64_t HevcBitReader::read_ue() {
  uint32_t count = 0;
  while (count < 32) {
    if (bits_left_ == 0) {
      overrun_ = true;
      break;
    }
    if (read_bit() != 0) break;
    ++count;
  }
  // The code 00110 has count 2 and then reads 2, giving 4 + 2 - 1 = 5. The shift is done in 64
  // bits because count can reach 32. After an overrun the result can still be non-zero, so callers
  // must check overrun().
  return (uint64_t{1} << count) + read(count) - 1;
}

int64_t HevcBitReader::read_se() {
  const uint64_t k = read_ue();
  if (k & 1) return static_cast<int64_t>(k / 2 + 1);
  return -static_cast<int64_t>(k / 2);
}

}  // namespace vnx
