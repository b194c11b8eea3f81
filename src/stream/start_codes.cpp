#include "stream/start_codes.h"

#include <cstring>

#include "stream/nal.h"
#include "stream/nal_scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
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

// Each way tests 64 bytes at a time for a zero followed by a zero and looks
// closer only where there is one: in compressed video zero pairs are rare.
// Only the first zero of a pair can begin a start code. Each returns where
// the byte-by-byte rest begins.
#if defined(__x86_64__)
// The blocks are loaded twice, at p and at p + 1: a zero in both at the same
// place is a zero pair. No branch on single zeros, which are common.
inline void visit_pairs(uint64_t m, const uint8_t* data, size_t size, size_t p, UnitBuilder& b) {
  while (m != 0) {
    const size_t z = p + static_cast<size_t>(__builtin_ctzll(m));
    m &= m - 1;
    check_zero(data, size, z, b);
  }
}

// The zero pairs that start among bytes [at, at + 64): the block and the
// block one byte on, compared with zero. The tail's form is given the bytes
// left in the frame and reads nothing past them (masked loads).
__attribute__((target("avx512bw"))) inline uint64_t pairs_avx512(const uint8_t* at) {
  const __m512i zero = _mm512_setzero_si512();
  return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), zero) &
         _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + 1), zero);
}

__attribute__((target("avx512bw"))) inline uint64_t tail_pairs_avx512(const uint8_t* at, size_t left) {
  if (left < 2) return 0;
  const __m512i zero = _mm512_setzero_si512();
  const __mmask64 first = left >= 64 ? ~0ull : ~0ull >> (64 - left);
  const __mmask64 second = ~0ull >> (65 - left);  // left - 1 bytes, at most 64
  return _mm512_mask_cmpeq_epi8_mask(first, _mm512_maskz_loadu_epi8(first, at), zero) &
         _mm512_mask_cmpeq_epi8_mask(second, _mm512_maskz_loadu_epi8(second, at + 1), zero);
}

// Two blocks a step, one test for both: most steps find no pair.
__attribute__((target("avx512bw"))) size_t scan_avx512(const uint8_t* data, size_t size, UnitBuilder& b) {
  size_t p = 0;
  for (; p + 129 <= size; p += 128) {
    const uint64_t lo = pairs_avx512(data + p);
    const uint64_t hi = pairs_avx512(data + p + 64);
    if ((lo | hi) == 0) continue;
    visit_pairs(lo, data, size, p, b);
    visit_pairs(hi, data, size, p + 64, b);
  }
  for (; p < size; p += 64) {
    const uint64_t m = p + 65 <= size ? pairs_avx512(data + p) : tail_pairs_avx512(data + p, size - p);
    if (m != 0) visit_pairs(m, data, size, p, b);
  }
  return size;
}

__attribute__((target("avx2"))) inline __m256i pairs_avx2(const uint8_t* at) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  return _mm256_and_si256(_mm256_cmpeq_epi8(x, zero), _mm256_cmpeq_epi8(y, zero));
}

__attribute__((target("avx2"))) size_t scan_avx2(const uint8_t* data, size_t size, UnitBuilder& b) {
  size_t p = 0;
  for (; p + 65 <= size; p += 64) {
    const __m256i lo = pairs_avx2(data + p);
    const __m256i hi = pairs_avx2(data + p + 32);
    const __m256i any = _mm256_or_si256(lo, hi);
    if (_mm256_testz_si256(any, any) != 0) continue;
    const uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(lo))) |
                       static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
    visit_pairs(m, data, size, p, b);
  }
  return p;
}

size_t scan_sse2(const uint8_t* data, size_t size, UnitBuilder& b) {
  const __m128i zero = _mm_setzero_si128();
  auto pairs = [&](size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(x, zero), _mm_cmpeq_epi8(y, zero));
  };
  size_t p = 0;
  for (; p + 65 <= size; p += 64) {
    const __m128i a = pairs(p);
    const __m128i c = pairs(p + 16);
    const __m128i d = pairs(p + 32);
    const __m128i e = pairs(p + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, c), _mm_or_si128(d, e))) == 0) continue;
    const uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(a))) |
                       static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c))) << 16 |
                       static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(d))) << 32 |
                       static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(e))) << 48;
    visit_pairs(m, data, size, p, b);
  }
  return p;
}
#endif

// Word at a time: a word holds a zero byte when (w - 0x01..) & ~w & 0x80.. is set.
size_t scan_words(const uint8_t* data, size_t size, UnitBuilder& b) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  size_t p = 0;
  for (; p + 8 <= size; p += 8) {
    uint64_t w;
    std::memcpy(&w, data + p, 8);
    if (((w - kOnes) & ~w & kHighs) != 0) {
      for (size_t z = p; z < p + 8; ++z)
        if (data[z] == 0) check_zero(data, size, z, b);
    }
  }
  return p;
}

size_t scan_by(StartCodeWay way, const uint8_t* data, size_t size, UnitBuilder& b) {
  switch (way) {
#if defined(__x86_64__)
    case StartCodeWay::kAvx512: return scan_avx512(data, size, b);
    case StartCodeWay::kAvx2: return scan_avx2(data, size, b);
    case StartCodeWay::kSse2: return scan_sse2(data, size, b);
#else
    case StartCodeWay::kAvx512:
    case StartCodeWay::kAvx2:
    case StartCodeWay::kSse2:
#endif
    case StartCodeWay::kWords: break;
  }
  return scan_words(data, size, b);
}

StartCodeWay best_way() {
  static const StartCodeWay kBest = start_codes_has(StartCodeWay::kAvx512) ? StartCodeWay::kAvx512
                                    : start_codes_has(StartCodeWay::kAvx2) ? StartCodeWay::kAvx2
                                    : start_codes_has(StartCodeWay::kSse2) ? StartCodeWay::kSse2
                                                                           : StartCodeWay::kWords;
  return kBest;
}

}  // namespace

bool start_codes_has(StartCodeWay way) {
#if defined(__x86_64__)
  switch (way) {
    case StartCodeWay::kAvx512: return __builtin_cpu_supports("avx512bw");
    case StartCodeWay::kAvx2: return __builtin_cpu_supports("avx2");
    case StartCodeWay::kSse2:
    case StartCodeWay::kWords: return true;
  }
  return false;
#else
  return way == StartCodeWay::kWords;
#endif
}

size_t find_nal_units_by(StartCodeWay way, const uint8_t* data, size_t size, NalCodec codec, NalEntry* out,
                         size_t cap) {
  if (data == nullptr || size < 4 || size > UINT32_MAX) return 0;
  if (out == nullptr) cap = 0;
  if (!start_codes_has(way)) way = StartCodeWay::kWords;
  UnitBuilder b(data, size, codec, out, cap);
  for (size_t p = scan_by(way, data, size, b); p < size; ++p)
    if (data[p] == 0) check_zero(data, size, p, b);
  return b.finish();
}

size_t find_nal_units(const uint8_t* data, size_t size, NalCodec codec, NalEntry* out, size_t cap) {
  return find_nal_units_by(best_way(), data, size, codec, out, cap);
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
