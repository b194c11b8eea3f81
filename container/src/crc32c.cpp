#include "crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vnx::mp4 {

namespace {

constexpr uint32_t kPoly = 0x82F63B78u;  // reflected

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = make_tables();

#if defined(__x86_64__)
// Unaligned loads cost nothing extra here; the tail takes 4, 2, 1 bytes at a
// time, so the short records cost a few instructions.
__attribute__((target("sse4.2"))) uint64_t crc32c_words(uint64_t c, const uint8_t* p, size_t n) {
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c = _mm_crc32_u64(c, v);
    p += 8;
    n -= 8;
  }
  auto c32 = static_cast<uint32_t>(c);
  if ((n & 4) != 0) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    c32 = _mm_crc32_u32(c32, v);
    p += 4;
  }
  if ((n & 2) != 0) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    c32 = _mm_crc32_u16(c32, v);
    p += 2;
  }
  if ((n & 1) != 0) c32 = _mm_crc32_u8(c32, *p);
  return c32;
}

// Folding with carry-less multiplies: a 16-byte block B followed by D bits
// is replaced by B * x^D mod P, XORed into the block D bits later, which
// keeps the CRC. Four 64-byte accumulators run side by side; what is left
// of them at the end is 16 bytes whose CRC (from 0) is the CRC so far. In
// the bit-reflected order of this CRC, the low half H of a block stands for
// H * x^64, and a multiply of reflected values gains a factor x, so the
// constants for distance D are x^(D+63) and x^(D-1) mod P.
constexpr uint64_t x_pow_mod(unsigned e) {
  uint64_t r = 1;  // x^0, normal bit order, then reflected into bits 32..63
  for (unsigned i = 0; i < e; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= 0x11EDC6F41ull;
  }
  uint64_t q = 0;
  for (unsigned d = 0; d < 32; ++d) {
    if (r & (1ull << d)) q |= 1ull << (63 - d);
  }
  return q;
}

struct FoldKey {
  uint64_t lo, hi;  // multiplies the block's low and high halves
};

constexpr FoldKey fold_key(unsigned bits) { return {x_pow_mod(bits + 63), x_pow_mod(bits - 1)}; }

constexpr FoldKey kFold2048 = fold_key(2048), kFold1536 = fold_key(1536), kFold1024 = fold_key(1024),
                  kFold512 = fold_key(512), kFold384 = fold_key(384), kFold256 = fold_key(256),
                  kFold128 = fold_key(128);

#define VNX_FOLD_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2")))

VNX_FOLD_TARGET inline __m512i key512(FoldKey k) {
  const auto lo = static_cast<long long>(k.lo), hi = static_cast<long long>(k.hi);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

VNX_FOLD_TARGET inline __m512i fold512(__m512i a, __m512i k, __m512i into) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11), into,
                                   0x96);
}

VNX_FOLD_TARGET inline __m128i fold128(__m128i a, FoldKey key, __m128i into) {
  const __m128i k = _mm_set_epi64x(static_cast<long long>(key.hi), static_cast<long long>(key.lo));
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), into);
}

// Loads 64 bytes and, when copying, stores them at the same place of dst.
template <bool kCopy>
VNX_FOLD_TARGET inline __m512i take512(const uint8_t* p, uint8_t* dst, size_t at) {
  const __m512i v = _mm512_loadu_si512(p + at);
  if constexpr (kCopy) _mm512_storeu_si512(dst + at, v);
  return v;
}

template <bool kCopy>
VNX_FOLD_TARGET inline __m128i take128(const uint8_t* p, uint8_t* dst) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
  return v;
}

// Needs n >= 256; leaves n % 16 bytes to the caller. kCopy: every byte it
// reads is also stored to dst (advanced with p), in the same pass.
template <bool kCopy>
VNX_FOLD_TARGET uint64_t crc32c_fold(uint64_t c, const uint8_t*& p, size_t& n, uint8_t*& dst) {
  __m512i a0 =
      _mm512_xor_si512(take512<kCopy>(p, dst, 0), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
  __m512i a1 = take512<kCopy>(p, dst, 64);
  __m512i a2 = take512<kCopy>(p, dst, 128);
  __m512i a3 = take512<kCopy>(p, dst, 192);
  p += 256;
  n -= 256;
  if constexpr (kCopy) dst += 256;
  const __m512i k2048 = key512(kFold2048);
  while (n >= 256) {
    a0 = fold512(a0, k2048, take512<kCopy>(p, dst, 0));
    a1 = fold512(a1, k2048, take512<kCopy>(p, dst, 64));
    a2 = fold512(a2, k2048, take512<kCopy>(p, dst, 128));
    a3 = fold512(a3, k2048, take512<kCopy>(p, dst, 192));
    p += 256;
    n -= 256;
    if constexpr (kCopy) dst += 256;
  }
  __m512i a = fold512(a0, key512(kFold1536), fold512(a1, key512(kFold1024), fold512(a2, key512(kFold512), a3)));
  const __m512i k512 = key512(kFold512);
  while (n >= 64) {
    a = fold512(a, k512, take512<kCopy>(p, dst, 0));
    p += 64;
    n -= 64;
    if constexpr (kCopy) dst += 64;
  }
  alignas(64) uint8_t lanes[64];
  _mm512_store_si512(lanes, a);
  auto lane = [&lanes](int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 16 * i)); };
  __m128i x = fold128(lane(0), kFold384, fold128(lane(1), kFold256, fold128(lane(2), kFold128, lane(3))));
  while (n >= 16) {
    x = fold128(x, kFold128, take128<kCopy>(p, dst));
    p += 16;
    n -= 16;
    if constexpr (kCopy) dst += 16;
  }
  c = _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(x)));
  return _mm_crc32_u64(c, static_cast<uint64_t>(_mm_extract_epi64(x, 1)));
}

#undef VNX_FOLD_TARGET

// Without those multiplies: three interleaved chains of the instruction keep
// its pipeline full; their states are joined by carrying the earlier ones over
// the later chains' bytes, a linear map held as four byte tables per distance.
constexpr size_t kLane = 1024;

struct Shift {
  std::array<std::array<uint32_t, 256>, 4> t;
  uint32_t operator()(uint32_t r) const {
    return t[0][r & 0xFF] ^ t[1][(r >> 8) & 0xFF] ^ t[2][(r >> 16) & 0xFF] ^ t[3][r >> 24];
  }
};

// The raw state r carried over n zero bytes.
uint32_t over_zeros(uint32_t r, size_t n) {
  while (n-- > 0) r = (r >> 8) ^ kTables[0][r & 0xFF];
  return r;
}

Shift make_shift(size_t n) {
  uint32_t bit[32];
  for (int b = 0; b < 32; ++b) bit[b] = over_zeros(1u << b, n);
  Shift s{};
  for (int j = 0; j < 4; ++j) {
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t r = 0;
      for (int b = 0; b < 8; ++b) {
        if ((v >> b) & 1) r ^= bit[8 * j + b];
      }
      s.t[j][v] = r;
    }
  }
  return s;
}

// Whole blocks of three lanes; leaves n % (3 * kLane) bytes to the caller.
__attribute__((target("sse4.2"))) uint64_t crc32c_lanes(uint64_t c, const uint8_t*& p, size_t& n) {
  static const Shift kOne = make_shift(kLane), kTwo = make_shift(2 * kLane);
  while (n >= 3 * kLane) {
    uint64_t c1 = 0, c2 = 0;
    for (size_t i = 0; i < kLane; i += 8) {
      uint64_t a, b, d;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + kLane + i, 8);
      std::memcpy(&d, p + 2 * kLane + i, 8);
      c = _mm_crc32_u64(c, a);
      c1 = _mm_crc32_u64(c1, b);
      c2 = _mm_crc32_u64(c2, d);
    }
    c = kTwo(static_cast<uint32_t>(c)) ^ kOne(static_cast<uint32_t>(c1)) ^ static_cast<uint32_t>(c2);
    p += 3 * kLane;
    n -= 3 * kLane;
  }
  return c;
}

bool has_sse42() {
  static const bool kHas = __builtin_cpu_supports("sse4.2");
  return kHas;
}

bool has_fold() {
  static const bool kHas = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") &&
                           __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.2");
  return kHas;
}

uint32_t crc32c_way(Crc32cWay way, uint32_t crc, const uint8_t* p, size_t n) {
  uint64_t c = ~crc;
  uint8_t* no_copy = nullptr;
  if (way == Crc32cWay::kFold && n >= 256) c = crc32c_fold<false>(c, p, n, no_copy);
  if (way == Crc32cWay::kLanes) c = crc32c_lanes(c, p, n);
  return ~static_cast<uint32_t>(crc32c_words(c, p, n));
}

Crc32cWay best_way() {
  static const Crc32cWay kBest = has_fold() ? Crc32cWay::kFold : has_sse42() ? Crc32cWay::kLanes : Crc32cWay::kTable;
  return kBest;
}
#endif

}  // namespace

uint32_t crc32c_portable(uint32_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
  while (n >= 8) {
    uint32_t lo = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^
        kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n > 0) {
    c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
    --n;
  }
  return ~c;
}

bool crc32c_has(Crc32cWay way) {
  switch (way) {
    case Crc32cWay::kTable: return true;
#if defined(__x86_64__)
    case Crc32cWay::kInstruction:
    case Crc32cWay::kLanes: return has_sse42();
    case Crc32cWay::kFold: return has_fold();
#endif
    default: return false;
  }
}

uint32_t crc32c_by(Crc32cWay way, uint32_t crc, const void* data, size_t n) {
#if defined(__x86_64__)
  if (way != Crc32cWay::kTable && crc32c_has(way)) return crc32c_way(way, crc, static_cast<const uint8_t*>(data), n);
#endif
  return crc32c_portable(crc, data, n);
}

uint32_t crc32c_copy(uint32_t crc, void* dst, const void* src, size_t n) {
#if defined(__x86_64__)
  if (n >= 256 && best_way() == Crc32cWay::kFold) {
    const auto* p = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    const uint64_t c = crc32c_fold<true>(~uint64_t{crc}, p, n, d);
    std::memcpy(d, p, n);
    return ~static_cast<uint32_t>(crc32c_words(c, p, n));
  }
#endif
  std::memcpy(dst, src, n);
  return crc32c(crc, dst, n);
}

uint32_t crc32c(uint32_t crc, const void* data, size_t n) {
#if defined(__x86_64__)
  const Crc32cWay way = best_way();
  if (way != Crc32cWay::kTable) return crc32c_way(way, crc, static_cast<const uint8_t*>(data), n);
#endif
  return crc32c_portable(crc, data, n);
}

}  // namespace vnx::mp4
