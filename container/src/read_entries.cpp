// Sample descriptions: the entries of stsd and their configuration boxes
// (avcC, hvcC, esds, QuickTime's wave).
#include <algorithm>
#include <cstring>

#include "read_parse.h"

namespace vnx::mp4 {
namespace {

// A descriptor length of esds: up to four bytes of seven bits.
bool parse_descr_len(Cursor& c, uint32_t& len) {
  len = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b = c.u8();
    len = (len << 7) | (b & 0x7F);
    if (!(b & 0x80)) return c.check();
  }
  return c.check();
}

void parse_dsi(std::span<const uint8_t> dsi, Track& t) {
  if (dsi.empty()) return;
  uint32_t aot = dsi[0] >> 3;
  if (aot == 31) {
    if (dsi.size() < 2) return;
    aot = 32 + (((dsi[0] & 0x07) << 3) | (dsi[1] >> 5));
  }
  t.audio_object_type = uint8_t(aot);
  t.dsi.assign(dsi.begin(), dsi.end());
}

bool parse_esds(const BoxView& box, Track& t) {
  Cursor c(box);
  c.u32();                               // version, flags
  if (c.u8() != 0x03) return c.check();  // no ES descriptor: nothing to learn
  uint32_t len;
  if (!parse_descr_len(c, len)) return false;
  Cursor es(c.bytes(std::min<uint64_t>(len, c.left())), c);
  es.u16();
  uint8_t flags = es.u8();
  if (flags & 0x80) es.skip(2);
  if (flags & 0x40) es.skip(es.u8());
  if (flags & 0x20) es.skip(2);
  while (es.ok() && es.left() >= 2) {
    uint8_t tag = es.u8();
    if (!parse_descr_len(es, len)) return false;
    if (len > es.left()) return es.fail(MP4_FAIL_TRUNCATED, "a descriptor runs past the ES descriptor");
    Cursor d(es.bytes(len), es);
    if (tag != 0x04) continue;
    t.has_esds = true;
    t.object_type = d.u8();
    d.u8();
    d.u24();
    d.u32();
    t.avg_bitrate = d.u32();
    if (!d.check()) return false;
    while (d.ok() && d.left() >= 2) {
      uint8_t tag2 = d.u8();
      uint32_t len2;
      if (!parse_descr_len(d, len2)) return false;
      if (len2 > d.left()) return d.fail(MP4_FAIL_TRUNCATED, "a descriptor runs past the decoder config");
      auto payload = d.bytes(len2);
      if (tag2 == 0x05) parse_dsi(payload, t);
    }
    break;
  }
  return es.check();
}

// n parameter sets, each with a 16-bit length; into out when it is given.
bool parse_units(Cursor& c, uint32_t n, std::vector<std::vector<uint8_t>>* out) {
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t len = c.u16();
    auto b = c.bytes(len);
    if (!c.check()) return false;
    if (out) out->emplace_back(b.begin(), b.end());
  }
  return true;
}

bool parse_avcc(const BoxView& box, SampleDesc& d, Track& t, bool first) {
  Cursor c(box);
  c.u8();
  uint8_t profile = c.u8();
  c.u8();
  uint8_t level = c.u8();
  d.length_size = uint8_t((c.u8() & 0x03) + 1);
  uint32_t nsps = c.u8() & 0x1F;
  if (!c.check() || !parse_units(c, nsps, &d.params.sps)) return false;
  if (first) {
    t.avc_profile = profile;
    t.avc_level = level;
  }
  if (c.left() == 0) return true;  // some writers stop after the SPS list
  uint32_t npps = c.u8();
  return parse_units(c, npps, &d.params.pps);
}

bool parse_hvcc(const BoxView& box, SampleDesc& d) {
  Cursor c(box);
  c.skip(21);
  d.length_size = uint8_t((c.u8() & 0x03) + 1);
  uint32_t arrays = c.u8();
  if (!c.check()) return false;
  for (uint32_t i = 0; i < arrays; ++i) {
    uint8_t type = c.u8() & 0x3F;
    uint16_t n = c.u16();
    if (!c.check()) return false;
    auto* dst = type == 32 ? &d.params.vps : type == 33 ? &d.params.sps : type == 34 ? &d.params.pps : nullptr;
    if (!parse_units(c, n, dst)) return false;  // SEI and the like are passed over
  }
  return true;
}

// Children of a sample entry. The first entry's configuration also fills the
// track's own fields.
bool parse_entry_children(const BoxView& parent, std::span<const uint8_t> s, uint64_t at, SampleDesc& d, Track& t,
                          bool first, uint64_t path, int depth) {
  if (depth > kMaxDepth)
    return failed(MP4_FAIL_LIMIT, "%s at %llu: boxes nested deeper than %d", code_text(parent.type).s, ull(parent.at),
                  kMaxDepth);
  ChildBoxes it(s, at);
  BoxView b;
  while (it.next(b)) {
    const uint64_t p = path_hash(path, b.type);
    t.box_paths.push_back(p);
    bool ok = true;
    if (b.type == fourcc("avcC") && !d.has_avcc) {
      ok = d.has_avcc = parse_avcc(b, d, t, first);
    } else if (b.type == fourcc("hvcC") && !d.has_hvcc) {
      ok = d.has_hvcc = parse_hvcc(b, d);
    } else if (b.type == fourcc("esds") && first && !t.has_esds) {
      ok = parse_esds(b, t);
    } else if (b.type == fourcc("wave")) {
      ok = parse_entry_children(b, b.body, b.body_at, d, t, first, p, depth + 1);
    }
    if (!ok) return false;
  }
  return !it.bad();
}

// One entry; the first one also sets the track's size or channel count.
bool parse_entry(const BoxView& b, Track& t, bool first, uint64_t path, SampleDesc& d) {
  for (int i = 0; i < 4; ++i) d.code[i] = char(b.type >> (24 - 8 * i));
  const uint64_t p = path_hash(path, b.type);
  t.box_paths.push_back(p);
  Cursor e(b);
  uint64_t children_at = 0;
  if (std::memcmp(t.handler, "vide", 4) == 0) {
    e.skip(24);
    uint16_t w = e.u16(), h = e.u16();
    if (first) t.width = w, t.height = h;
    children_at = 78;
  } else if (std::memcmp(t.handler, "soun", 4) == 0) {
    e.skip(8);
    uint16_t version = e.u16();
    e.skip(6);
    uint32_t channels = e.u16();
    children_at = 28;
    if (version == 1) {
      children_at = 44;
    } else if (version == 2) {
      e.skip(22);  // to the 32-bit channel count at 40
      channels = std::min<uint32_t>(e.u32(), 0xFFFF);
      children_at = 64;
    }
    if (first) t.channels = uint16_t(channels);
  } else {
    return true;  // other media: nothing read from the entry
  }
  if (!e.check()) return false;
  if (children_at > b.body.size()) return e.fail(MP4_FAIL_TRUNCATED, "sample entry shorter than its fields");
  return parse_entry_children(b, b.body.subspan(children_at), b.body_at + children_at, d, t, first, p, 0);
}

}  // namespace

bool parse_stsd(const BoxView& stsd, Track& t, uint64_t path) {
  Cursor c(stsd);
  c.u32();
  t.entry_count = c.u32();
  if (!c.check()) return false;
  if (t.entry_count == 0) return true;
  ChildBoxes it(c.rest(), stsd.body_at + 8);
  BoxView b;
  if (!it.next(b)) return it.bad() ? false : c.fail(MP4_FAIL_MALFORMED_BOX, "entry count without an entry");
  t.descs.emplace_back();
  if (!parse_entry(b, t, true, path, t.descs.back())) return false;
  if (t.entry_count == 1) std::memcpy(t.entry, t.descs.back().code, 5);
  t.has_avcc = t.descs.back().has_avcc;
  t.has_hvcc = t.descs.back().has_hvcc;
  // Later entries serve samples that name them; one that cannot be read is
  // left with its code only, as files that never use it still play.
  while (t.descs.size() < t.entry_count && it.next(b)) {
    t.descs.emplace_back();
    SampleDesc& d = t.descs.back();
    if (!parse_entry(b, t, false, path, d)) {
      SampleDesc bare;
      std::memcpy(bare.code, d.code, 5);
      d = std::move(bare);
    }
  }
  return true;
}

}  // namespace vnx::mp4
