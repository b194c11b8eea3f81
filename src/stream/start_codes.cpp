#include "stream/start_codes.h"

#include <cstring>

#include "stream/nal.h"
#include "stream/nal_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vnx {

namespace {

uint32_t type_of(NalCodec codec, uint8_t header) {
  return codec == NalCodec::kH265 ? h265_nal_type(header) : h264_nal_type(header);
}

// Turns the start codes (each 00 00 01 at offset k, in order) into the units
// the byte-by-byte walk gives: a unit starts after its start code and ends at
// the next one, or one byte earlier when a zero byte inside the unit precedes
// it (a four-byte start code).
class UnitBuilder {
 public:
  UnitBuilder(const uint8_t* data, size_t size, NalCodec codec, NalEntry* out, size_t cap)
      : data_(data), size_(size), codec_(codec), out_(out), cap_(cap) {}

  void start_code(size_t k) {
    if (open_) {
      const size_t end = (k > start_ && data_[k - 1] == 0) ? k - 1 : k;
      push(end);
    }
    open_ = k + 3 < size_;
    start_ = k + 3;
  }

  size_t finish() {
    if (open_) push(size_);
    open_ = false;
    return count_;
  }

 private:
  void push(size_t end) {
    if (count_ < cap_) {
      NalEntry& e = out_[count_];
      e.offset = static_cast<uint32_t>(start_);
      e.size = static_cast<uint32_t>(end - start_);
      e.type = type_of(codec_, data_[start_]);
    }
    ++count_;
  }

  const uint8_t* data_;
  size_t size_;
  NalCodec codec_;
  NalEntry* out_;
  size_t cap_;
  size_t count_ = 0;
  size_t start_ = 0;
  bool open_ = false;
};

inline void check_zero(const uint8_t* data, size_t size, size_t z, UnitBuilder& b) {
  if (z + 2 < size && data[z + 1] == 0 && data[z + 2] == 1) b.start_code(z);
}

}  // namespace

size_t find_nal_units(const uint8_t* data, size_t size, NalCodec codec, NalEntry* out, size_t cap) {
  if (data == nullptr || size < 4 || size > UINT32_MAX) return 0;
  if (out == nullptr) cap = 0;
  UnitBuilder b(data, size, codec, out, cap);
  size_t p = 0;
#if defined(__SSE2__)
  // In compressed video zero pairs are rare (single zero bytes are not): test
  // 64 bytes at a time for a zero followed by a zero and look closer only
  // where there is one. Only the first zero of a pair can begin a start code.
  const __m128i zero = _mm_setzero_si128();
  auto pairs = [&](size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(x, zero), _mm_cmpeq_epi8(y, zero));
  };
  while (p + 65 <= size) {
    const __m128i a = pairs(p);
    const __m128i c = pairs(p + 16);
    const __m128i d = pairs(p + 32);
    const __m128i e = pairs(p + 48);
    const __m128i any = _mm_or_si128(_mm_or_si128(a, c), _mm_or_si128(d, e));
    if (_mm_movemask_epi8(any) != 0) {
      uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(a))) |
                   static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c))) << 16 |
                   static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(d))) << 32 |
                   static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(e))) << 48;
      while (m != 0) {
        const size_t z = p + static_cast<size_t>(__builtin_ctzll(m));
        m &= m - 1;
        check_zero(data, size, z, b);
      }
    }
    p += 64;
  }
#else
  // Word at a time: a word holds a zero byte when (w - 0x01..) & ~w & 0x80.. is set.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  while (p + 8 <= size) {
    uint64_t w;
    std::memcpy(&w, data + p, 8);
    if (((w - kOnes) & ~w & kHighs) != 0) {
      for (size_t z = p; z < p + 8; ++z)
        if (data[z] == 0) check_zero(data, size, z, b);
    }
    p += 8;
  }
#endif
  for (; p < size; ++p)
    if (data[p] == 0) check_zero(data, size, p, b);
  return b.finish();
}

size_t find_nal_units_reference(const uint8_t* data, size_t size, NalCodec codec, NalEntry* out, size_t cap) {
  if (data == nullptr || size > UINT32_MAX) return 0;
  size_t count = 0;
  size_t o = 0;
  while (o < size) {
    size_t start = 0;
    size_t len = 0;
    const size_t used = detail::scan_next_nal(data, size, o, &start, &len);
    if (used == 0) break;
    if (out != nullptr && count < cap) {
      out[count].offset = static_cast<uint32_t>(start);
      out[count].size = static_cast<uint32_t>(len);
      out[count].type = type_of(codec, data[start]);
    }
    ++count;
    o += used;
  }
  return count;
}

int probe_h264_units(const uint8_t* data, size_t size, const NalEntry* units, size_t count) {
  if (data == nullptr) return -1;
  detail::H264ProbeState st;
  for (size_t n = 0; n < count; ++n) {
    const size_t i = units[n].offset;
    if (i + 2 < size && !st.visit(data, size, i)) return 0;
  }
  return st.result();
}

int probe_h265_units(const uint8_t* data, size_t size, const NalEntry* units, size_t count) {
  if (data == nullptr) return -1;
  detail::H265ProbeState st;
  for (size_t n = 0; n < count; ++n) {
    const size_t i = units[n].offset;
    if (i + 1 < size && !st.visit(data, size, i)) return 0;
  }
  return st.result();
}

}  // namespace vnx
