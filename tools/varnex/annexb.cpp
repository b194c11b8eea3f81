// A small access-unit splitter over start codes: enough for the tool's packing.
#include "annexb.h"

namespace vnx::tool {

namespace {

struct Nal {
  std::size_t cut;      // where the start code begins (a leading zero of 00 00 00 01 included)
  std::size_t payload;  // first byte of the NAL header
};

std::vector<Nal> find_nals(std::span<const std::uint8_t> s) {
  std::vector<Nal> nals;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i + 3 <= n) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      std::size_t cut = i;
      // Zeros in front of 00 00 01 belong to this start code, not to the unit before.
      while (cut > 0 && s[cut - 1] == 0 && (nals.empty() || cut - 1 > nals.back().payload)) --cut;
      nals.push_back({cut, i + 3});
      i += 3;
    } else {
      ++i;
    }
  }
  return nals;
}

}  // namespace

bool guess_codec(std::span<const std::uint8_t> stream, VideoCodec* codec) {
  auto nals = find_nals(stream.first(stream.size() < 4096 ? stream.size() : 4096));
  if (nals.empty() || nals[0].payload + 2 > stream.size()) return false;
  const std::uint8_t b0 = stream[nals[0].payload];
  const std::uint8_t b1 = stream[nals[0].payload + 1];
  const unsigned h265_type = (b0 >> 1) & 0x3F;
  // H.265 headers have layer 0 and temporal id + 1 >= 1 in the second byte; the usual first
  // units are VPS, SPS, PPS, AUD, SEI or an IRAP slice.
  const bool h265_like =
      (b0 & 0x81) == 0 && (b1 & 0xF8) == 0 && (b1 & 0x07) != 0 &&
      ((h265_type >= 32 && h265_type <= 35) || h265_type == 39 || (h265_type >= 16 && h265_type <= 21));
  *codec = h265_like ? VideoCodec::kH265 : VideoCodec::kH264;
  return true;
}

bool split_access_units(std::span<const std::uint8_t> s, VideoCodec codec, std::vector<AccessUnit>* out) {
  out->clear();
  const auto nals = find_nals(s);
  if (nals.empty() || nals[0].cut != 0) return false;
  bool have_picture = false;  // the current AU holds a slice already
  AccessUnit cur;
  auto flush = [&](std::size_t end) {
    cur.size = end - cur.offset;
    out->push_back(cur);
    cur = AccessUnit{};
    cur.offset = end;
    have_picture = false;
  };
  const std::size_t hdr = codec == VideoCodec::kH264 ? 1 : 2;
  for (const Nal& nal : nals) {
    if (nal.payload + hdr > s.size()) continue;  // a start code at the very end
    const std::uint8_t b0 = s[nal.payload];
    bool vcl = false, starts_au = false, first_slice = false, key = false;
    if (codec == VideoCodec::kH264) {
      const unsigned t = b0 & 0x1F;
      vcl = t >= 1 && t <= 5;
      starts_au = t == 6 || t == 7 || t == 8 || t == 9 || (t >= 14 && t <= 18);
      // first_mb_in_slice is ue(v): the value 0 is the single bit 1.
      first_slice = vcl && nal.payload + 1 < s.size() && (s[nal.payload + 1] & 0x80) != 0;
      key = t == 5;
    } else {
      const unsigned t = (b0 >> 1) & 0x3F;
      vcl = t <= 31;
      starts_au = (t >= 32 && t <= 35) || t == 39 || (t >= 41 && t <= 44) || (t >= 48 && t <= 55);
      first_slice = vcl && nal.payload + 2 < s.size() && (s[nal.payload + 2] & 0x80) != 0;
      key = t >= 16 && t <= 21;
    }
    if (have_picture && (starts_au || first_slice)) flush(nal.cut);
    if (vcl) {
      have_picture = true;
      if (key) cur.key = true;
    }
  }
  if (have_picture) {
    flush(s.size());
  } else if (!out->empty()) {
    // Trailing non-picture units (an end-of-stream unit, say) stay with the last picture.
    out->back().size = s.size() - out->back().offset;
  }
  return !out->empty();
}

}  // namespace vnx::tool
