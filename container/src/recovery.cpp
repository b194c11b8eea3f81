/*
 * Turns samples and set-up data into self-checking recovery records and reads their heads back.
 * The encoders emit version 2 alone; decode also accepts version 1 and reports its types as
 * version 2 letters. Decoding has two steps: decode vouches for the head, including the size, and
 * payload_matches then tests the bytes behind it once the caller has them in memory. Nothing here
 * keeps state between calls.
 */
#include "recovery.h"

#include "be_bytes.h"
#include "crc32c.h"

namespace vnx::mp4::recovery {

namespace {

// Needs room for up to 10 bytes at p. 300 gives AC 02: the low seven bits 0x2C with the high bit
// set, then 300 >> 7 = 2.
size_t put_varint(uint8_t* p, uint64_t v) {
  size_t n = 0;
  while (v >= 0x80) {
    p[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  p[n++] = static_cast<uint8_t>(v);
  return n;
}

// *pos advances even on failure but never beyond avail, while *v is written only on success.
bool get_varint(const uint8_t* p, size_t avail, size_t* pos, uint64_t* v) {
  uint64_t r = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (*pos >= avail) return false;
    uint8_t b = p[(*pos)++];
    // The tenth byte has room for bit 63 alone, so a larger value there would overflow 64 bits.
    if (shift == 63 && (b & 0x7E) != 0) return false;
    r |= uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) {
      *v = r;
      return true;
    }
  }
  return false;
}

uint8_t check_of(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return static_cast<uint8_t>(0xA5 ^ (sum & 0xFF));
}

// 0 means "not a version 1 letter", which decode uses to tell the versions apart.
uint8_t version2_type(uint8_t t) {
  switch (t) {
    case kSampleV1: return kSample;
    case kMovieV1: return kMovie;
    case kTrackV1: return kTrack;
    case kBoxV1: return kBox;
    default: return 0;
  }
}

}  // namespace

size_t encode_sample(uint8_t* out, uint16_t track, const uint8_t* bytes, uint32_t size, uint64_t duration,
                     uint64_t rendering_offset, bool sync, const uint32_t* record4, bool byte_samples) {
  return encode_checked_sample(out, track, size, size > 0 ? crc32c(0, bytes, size) : 0, duration, rendering_offset,
                               sync, record4, byte_samples);
}

size_t sample_record_size(uint64_t duration, uint64_t rendering_offset, const uint32_t* record4) {
  uint8_t scratch[10];
  // Fixed fields take 8 bytes and the two crcs 8 more; a duration of 1024 needs a two-byte varint,
  // giving 18 without optional fields.
  size_t n = 8 + put_varint(scratch, duration) + 8;
  if (rendering_offset != 0) n += put_varint(scratch, rendering_offset);
  if (record4 != nullptr) {
    for (int i = 0; i < 4; ++i) n += put_varint(scratch, record4[i]);
  }
  return n;
}

size_t encode_checked_sample(uint8_t* out, uint16_t track, uint32_t size, uint32_t bytes_crc, uint64_t duration,
                             uint64_t rendering_offset, bool sync, const uint32_t* record4, bool byte_samples) {
  // A zero rendering offset is left out entirely; decode then keeps the field's default of 0.
  uint8_t flags = (sync ? kFlagSync : 0) | (rendering_offset != 0 ? kFlagOffset : 0) |
                  (record4 != nullptr ? kFlagRecord : 0) | (byte_samples ? kFlagByteSamples : 0);
  out[0] = kSample;
  out[1] = flags;
  put_be16(out + 2, track);
  put_be32(out + 4, size);
  size_t n = 8;
  n += put_varint(out + n, duration);
  if (rendering_offset != 0) n += put_varint(out + n, rendering_offset);
  if (record4 != nullptr) {
    for (int i = 0; i < 4; ++i) n += put_varint(out + n, record4[i]);
  }
  put_be32(out + n, size > 0 ? bytes_crc : 0);
  n += 4;
  // Comes last because it also covers the crc of the sample's bytes just stored.
  put_be32(out + n, crc32c(0, out, n));
  return n + 4;
}

std::vector<uint8_t> encode_block(uint8_t type, uint16_t track, const uint8_t* body, size_t n) {
  std::vector<uint8_t> out(kHeadSize + n);
  out[0] = type;
  out[1] = 0;
  put_be16(out.data() + 2, track);
  put_be32(out.data() + 4, static_cast<uint32_t>(n));
  put_be32(out.data() + 8, n > 0 ? crc32c(0, body, n) : 0);
  // Covers the body's crc and length too, so a reader can rely on the length before fetching the
  // body.
  put_be32(out.data() + 12, crc32c(0, out.data(), 12));
  for (size_t i = 0; i < n; ++i) out[kHeadSize + i] = body[i];
  return out;
}

// *out stays untouched on failure. The repair scan tries this at successive byte offsets, so
// arbitrary data must be rejected here.
bool decode(const uint8_t* p, size_t avail, Record* out) {
  // 9 bytes is the shortest head, that of a version 1 block, and makes reading p[8] below valid.
  if (avail < 9) return false;
  Record r;
  const bool v1 = version2_type(p[0]) != 0;
  r.version = v1 ? 1 : 2;
  r.type = v1 ? version2_type(p[0]) : p[0];
  r.flags = p[1];
  r.track = get_be16(p + 2);
  r.size = get_be32(p + 4);
  if (r.type == kSample) {
    if ((r.flags & ~(kFlagSync | kFlagOffset | kFlagRecord | kFlagByteSamples)) != 0) return false;
    size_t pos = 8;
    if (!get_varint(p, avail, &pos, &r.duration)) return false;
    if ((r.flags & kFlagOffset) && !get_varint(p, avail, &pos, &r.rendering_offset)) return false;
    if (r.flags & kFlagRecord) {
      for (auto& v : r.values) {
        uint64_t x = 0;
        if (!get_varint(p, avail, &pos, &x) || x > UINT32_MAX) return false;
        v = static_cast<uint32_t>(x);
      }
    }
    if (v1) {
      if (pos >= avail || p[pos] != check_of(p, pos)) return false;
      r.head_length = pos + 1;
    } else {
      // Cannot wrap, since get_varint leaves pos at most avail.
      if (avail - pos < 8) return false;
      r.payload_crc = get_be32(p + pos);
      if (get_be32(p + pos + 4) != crc32c(0, p, pos + 4)) return false;
      r.head_length = pos + 8;
    }
  } else if (r.type == kMovie || r.type == kTrack || r.type == kBox) {
    if (r.flags != 0) return false;
    if (v1) {
      if (p[8] != check_of(p, 8)) return false;
      r.head_length = kHeadSizeV1;
    } else {
      if (avail < kHeadSize || get_be32(p + 12) != crc32c(0, p, 12)) return false;
      r.payload_crc = get_be32(p + 8);
      r.head_length = kHeadSize;
    }
  } else {
    return false;
  }
  *out = r;
  return true;
}

// payload must hold r.size readable bytes for version 2; an empty one matches only a stored crc of
// 0, as the encoders write it.
bool payload_matches(const Record& r, const uint8_t* payload) {
  if (r.version == 1) return true;
  return (r.size > 0 ? crc32c(0, payload, r.size) : 0) == r.payload_crc;
}

}  // namespace vnx::mp4::recovery
