// Bit readers over SPS bytes, most significant bit first. Reads past the end
// return what the format gives (a sentinel or the bits gathered) and mark the
// reader overrun, so a parser can stop instead of reading garbage or spinning.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnx {

// H.264: the data after the current byte, the current byte and its unread
// bits, and a bookmark for look-ahead.
class H264BitReader {
 public:
  H264BitReader(const uint8_t* data, uint64_t bit_length);

  // n = 0 or n > 32 gives 0 and reads nothing; running out of data gives 1.
  uint32_t read(uint32_t n);
  uint32_t peek(uint32_t n);
  // Stops at the end of the data.
  void skip(uint64_t n);
  uint32_t read_bit() { return read(1); }
  uint64_t bits_left() const;
  // Exp-Golomb in 64 bits; a code longer than the data marks the reader overrun.
  uint64_t read_ue();
  int64_t read_se();
  // Parses and discards a scaling list of n entries.
  void skip_scaling_list(int n);
  bool overrun() const { return overrun_; }

 private:
  struct State {
    const uint8_t* data;  // next whole byte
    uint64_t bits_after;  // bits left in the data after the current byte
    uint32_t current;     // current byte
    uint32_t unread;      // its bits not yet read
  };
  void bookmark() { saved_ = state_; }
  void restore() { state_ = saved_; }
  State state_;
  State saved_;
  bool overrun_ = false;
};

// H.265: start, current and end pointers, bits left, unread bits of the
// current byte.
class HevcBitReader {
 public:
  HevcBitReader(const uint8_t* data, size_t size);

  // 0 at the end of the data.
  uint32_t read_bit();
  // n <= 32; at the end, the bits gathered so far.
  uint32_t read(uint32_t n);
  // Stops at the end of the data.
  void skip(uint64_t n);
  uint64_t bits_left() const { return bits_left_; }
  // Stops at the first 1, at the end of the data or at 32 zeros.
  uint64_t read_ue();
  int64_t read_se();
  bool overrun() const { return overrun_; }

 private:
  const uint8_t* start_;
  const uint8_t* cur_;
  const uint8_t* end_;
  uint64_t bits_left_;
  uint32_t unread_ = 8;  // unread bits of *cur_
  bool overrun_ = false;
};

}  // namespace vnx
