// moov/udta: the project's own records (vnxe) and metadata items (meta/ilst).
#include <cstring>

#include "read_parse.h"

namespace vnx::mp4 {
namespace {

bool parse_vxti(Cursor& c, Movie& m) {
  TrackRecord rec;
  rec.track = c.u32();
  rec.kind = c.u32();
  uint32_t len = c.u32();
  auto bytes = c.bytes(len);
  if (!c.check()) return false;
  rec.bytes.assign(bytes.begin(), bytes.end());
  m.track_records.push_back(std::move(rec));
  return true;
}

bool parse_vxfr(Cursor& c, const TrackIndex& tracks) {
  uint32_t id = c.u32();
  uint16_t fps = c.u16();
  if (!c.check()) return false;
  if (Track* t = tracks.find(id)) t->frame_rate = fps;
  return true;
}

bool parse_vxsr(const BoxView& b, Cursor& c, const TrackIndex& tracks, const TablesInFile* file) {
  uint32_t id = c.u32();
  uint32_t count = c.u32();
  if (!c.entries_fit(count, 20)) return false;
  Track* t = tracks.find(id);
  if (t == nullptr) return true;
  const uint64_t values = 5 * uint64_t(count);
  if (file != nullptr && file->holds(b)) {
    if (t->records.empty()) {
      t->records.in_file(file->src, b.body_at + 8, values, 4);
      return true;
    }
    // A further box of the same track: its records follow in memory.
    Entries more;
    more.in_file(file->src, b.body_at + 8, values, 4);
    t->records.reserve(t->records.size() + values);
    if (more.each([t](uint64_t v) { t->records.push_back(v); })) return true;
    return failed(MP4_FAIL_IO, "vxsr at %llu: reading its %u records failed", ull(b.at), count);
  }
  t->records.reserve(t->records.size() + values);
  for (uint64_t i = 0; i < values; ++i) t->records.push_back(c.u32());
  return true;
}

bool parse_vnxe(const BoxView& vnxe, Movie& m, const TrackIndex& tracks, const TablesInFile* file) {
  ChildBoxes it(vnxe);
  BoxView b;
  while (it.next(b)) {
    Cursor c(b);
    bool ok = true;
    if (b.type == fourcc("vxti"))
      ok = parse_vxti(c, m);
    else if (b.type == fourcc("vxfr"))
      ok = parse_vxfr(c, tracks);
    else if (b.type == fourcc("vxsr"))
      ok = parse_vxsr(b, c, tracks, file);
    if (!ok) return false;
  }
  return !it.bad();
}

// mean and name: a version word, then text up to the first NUL.
bool parse_item_text(const BoxView& d, std::string& out, bool& has) {
  Cursor c(d);
  c.u32();
  auto v = c.rest();
  if (!c.check()) return false;
  out.assign(v.begin(), v.end());
  out.resize(strnlen(out.c_str(), out.size()));
  has = true;
  return true;
}

bool parse_item(const BoxView& b, Item& item) {
  char raw[5];
  for (int i = 0; i < 4; ++i) raw[i] = char(b.type >> (24 - 8 * i));
  raw[4] = 0;
  item.code.assign(raw, strnlen(raw, 4));
  ChildBoxes inner(b);
  BoxView d;
  while (inner.next(d)) {
    if (d.type == fourcc("data")) {
      Cursor c(d);
      ItemData data;
      data.type_set = c.u8();
      data.type_code = c.u24();
      data.locale = c.u32();
      auto v = c.rest();
      if (!c.check()) return false;
      data.value.assign(v.begin(), v.end());
      item.data.push_back(std::move(data));
    } else if (d.type == fourcc("mean")) {
      if (!parse_item_text(d, item.mean, item.has_mean)) return false;
    } else if (d.type == fourcc("name")) {
      if (!parse_item_text(d, item.name, item.has_name)) return false;
    }
  }
  return !inner.bad();
}

bool parse_ilst(const BoxView& ilst, Movie& m) {
  ChildBoxes it(ilst);
  BoxView b;
  while (it.next(b)) {
    Item item;
    if (!parse_item(b, item)) return false;
    m.items.push_back(std::move(item));
  }
  return !it.bad();
}

bool parse_meta(const BoxView& meta, Movie& m) {
  // ISO meta is a full box; QuickTime's has no version word.
  std::span<const uint8_t> s = meta.body;
  uint64_t at = meta.body_at;
  if (s.size() >= 8 && get_be32(s.data() + 4) != fourcc("hdlr")) s = s.subspan(4), at += 4;
  ChildBoxes it(s, at);
  BoxView b;
  while (it.next(b))
    if (b.type == fourcc("ilst") && !parse_ilst(b, m)) return false;
  return !it.bad();
}

}  // namespace

bool parse_udta(const BoxView& udta, Movie& m, const TrackIndex& tracks, const TablesInFile* file) {
  ChildBoxes it(udta);
  BoxView b;
  while (it.next(b)) {
    if (b.type == fourcc("vnxe") && !parse_vnxe(b, m, tracks, file)) return false;
    if (b.type == fourcc("meta") && !parse_meta(b, m)) return false;
  }
  return !it.bad();
}

}  // namespace vnx::mp4
