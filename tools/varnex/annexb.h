// Access units of an H.264 / H.265 Annex B elementary stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vnx::tool {

enum class VideoCodec { kH264, kH265 };

struct AccessUnit {
  std::size_t offset = 0;  // into the stream, start code included
  std::size_t size = 0;
  bool key = false;  // H.264 IDR, H.265 IRAP (NAL types 16-21)
};

// Guesses the codec from the first NAL unit's header.
bool guess_codec(std::span<const std::uint8_t> stream, VideoCodec* codec);

// Splits the stream into access units. An AU starts at an AUD, SPS, PPS, VPS or prefix SEI
// that follows a picture, or at a first slice (first_mb_in_slice 0 /
// first_slice_segment_in_pic_flag 1) that follows a picture. False when the stream does not
// start with a start code or holds no picture.
bool split_access_units(std::span<const std::uint8_t> stream, VideoCodec codec, std::vector<AccessUnit>* out);

}  // namespace vnx::tool
