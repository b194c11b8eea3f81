// Recovery records: what the writer leaves inside mdat, as it goes, so that
// a recording whose process died can be rebuilt. No table points at them,
// so standard readers never see them.
//
// File shape while recording:
//   ftyp, free (136 bytes, zero), then a segment:
//     free (8 bytes) + mdat with size 0 ("to the end of the file")   16 bytes
//     records and samples
//   A movie box written by MP4WriteFinish first turns the open segment's 16
//   bytes into one 64-bit mdat header (size 1 + largesize), then appends
//   moov, a 136-byte zero free box and a new open segment. The movie box
//   before it becomes a free box. MP4Close does the same without the new
//   segment, so a closed file is ftyp, free, mdat(s), moov, free.
//
// Records follow each other inside a segment; every record starts with one
// type byte, which also tells its version. All numbers big-endian; "v" is an
// unsigned LEB128 varint (7 bits per byte, low group first, high bit set on
// all but the last byte, at most 10 bytes).
//
// Version 2 (written now): "crc" is CRC-32C (crc32c.h).
//   's' sample, directly followed by the sample's bytes (written together):
//       u8 's', u8 flags, u16 track id, u32 sample size, v duration,
//       [v rendering offset]        when flags bit 1
//       [v A, v B, v C, v D]        when flags bit 2 (the per-sample record)
//       u32 crc of the sample's bytes, u32 crc of all earlier bytes of the record
//     flags: bit 0 sync sample, bit 1 rendering offset present, bit 2
//     per-sample record present, bit 3 the bytes are one-byte samples of one
//     tick each, forming one chunk (G.711). Sample ids are implicit: the n-th
//     sample record of a track is its sample n. Typically 18 bytes.
//   'm' movie, 't' track set-up, 'b' box: a 16-byte head then a body
//       u8 type, u8 0, u16 track id (0 for 'm'), u32 body length,
//       u32 crc of the body, u32 crc of the 12 bytes before it, body
//     Each is written twice, back to back, so one damaged copy never loses it.
//   A record is taken only when both its checks hold; a damaged record is
//   skipped by looking for the next place where a whole record checks out.
//
// Version 1 (still read): 'S', 'M', 'T', 'B' with the same fields, but
// without the two crc fields: a one-byte "check" ends the sample record head
// and the 9-byte block head, 0xA5 XOR the low byte of the sum of all earlier
// bytes of the record. The sample bytes carry no check.
//
//   'M' / 'm' body: u32 movie time scale, u64 creation time (ISO epoch seconds),
//               u8 creation flags (MP4_CREATE_64BIT_*), u8 iods flag (1 when iods),
//               [u8 audio profile level, u8 visual profile level] (iods bytes;
//               0xFF each when absent)
//   'T' / 't' body: u32 handler ("vide"/"soun"), u32 time scale,
//               u64 fixed sample duration, u16 packed language,
//               then the track's sample entry box exactly as in its stsd
//   'B' / 'b' body: one box: an ilst item (track 0), or one of the project's
//               record boxes vxti / vxfr as laid out in mp4v2.h
//   A later movie record replaces the earlier one; a later set-up record of a
//   track replaces its earlier one (parameter sets and decoder configuration
//   are added after the track is created); box records vxti/vxfr replace the
//   same (track, kind) / track.
//
// Sample records are written in one system call with their sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vnx::mp4::recovery {

inline constexpr uint8_t kSample = 's';
inline constexpr uint8_t kMovie = 'm';
inline constexpr uint8_t kTrack = 't';
inline constexpr uint8_t kBox = 'b';
inline constexpr uint8_t kSampleV1 = 'S';
inline constexpr uint8_t kMovieV1 = 'M';
inline constexpr uint8_t kTrackV1 = 'T';
inline constexpr uint8_t kBoxV1 = 'B';
inline constexpr uint8_t kFlagSync = 1;
inline constexpr uint8_t kFlagOffset = 2;
inline constexpr uint8_t kFlagRecord = 4;
inline constexpr uint8_t kFlagByteSamples = 8;
inline constexpr size_t kHeadSize = 16;         // 'm', 't', 'b'
inline constexpr size_t kHeadSizeV1 = 9;        // 'M', 'T', 'B'
inline constexpr size_t kMaxSampleRecord = 64;  // 8 + 6 varints of 32-bit values + 8, rounded up

// Encodes the sample record of bytes[0, size) into out (at least
// kMaxSampleRecord bytes); returns its length.
size_t encode_sample(uint8_t* out, uint16_t track, const uint8_t* bytes, uint32_t size, uint64_t duration,
                     uint64_t rendering_offset, bool sync, const uint32_t* record4, bool byte_samples = false);
// The length encode_sample gives for these values (whatever the bytes).
size_t sample_record_size(uint64_t duration, uint64_t rendering_offset, const uint32_t* record4);
// encode_sample for sample bytes whose crc32c (from 0) is known.
size_t encode_checked_sample(uint8_t* out, uint16_t track, uint32_t size, uint32_t bytes_crc, uint64_t duration,
                             uint64_t rendering_offset, bool sync, const uint32_t* record4, bool byte_samples);
// A head-and-body record.
std::vector<uint8_t> encode_block(uint8_t type, uint16_t track, const uint8_t* body, size_t n);

// One decoded record head. For samples the sample bytes start at
// head_length and are `size` long; for the others the body.
struct Record {
  uint8_t type = 0;  // the version 2 letter, whatever the version
  int version = 0;   // 1 or 2
  uint8_t flags = 0;
  uint16_t track = 0;
  uint32_t size = 0;  // sample size or body length
  uint64_t duration = 0;
  uint64_t rendering_offset = 0;
  uint32_t values[4] = {0, 0, 0, 0};
  uint32_t payload_crc = 0;  // version 2
  size_t head_length = 0;    // bytes of the record in front of the payload
};
// Decodes the record head at p (avail bytes readable). Returns false when
// the bytes are no valid record head (unknown type, bad check, cut off).
[[nodiscard]] bool decode(const uint8_t* p, size_t avail, Record* out);
// Whether the payload (r.size bytes) matches the record: always true for
// version 1, which has no check over it.
[[nodiscard]] bool payload_matches(const Record& r, const uint8_t* payload);

}  // namespace vnx::mp4::recovery
