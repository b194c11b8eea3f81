// moov/udta: the project's own records (vnxe) and metadata items (meta/ilst).
#include <algorithm>
#include <cstring>

#include "read_parse.h"

namespace vnx::mp4 {
namespace {

// The record is kept under its track id without checking that such a track exists. Repeated
// records are all appended in stored order, which ReaderFile::get_extra_info relies on to let the
// last one win.
bool parse_vxti(Cursor& c, Movie& m) {
  TrackRecord rec;
  rec.track = c.u32();
  rec.kind = c.u32();
  uint32_t len = c.u32();
  auto bytes = c.bytes(len);
  // Checked once after all the reads and before the push, so a box that fails here adds no record.
  if (!c.check()) return false;
  rec.bytes.assign(bytes.begin(), bytes.end());
  m.track_records.push_back(std::move(rec));
  return true;
}

bool parse_vxfr(Cursor& c, const TrackIndex& tracks) {
  uint32_t id = c.u32();
  uint16_t fps = c.u16();
  if (!c.check()) return false;
  // An id without a track is passed over and the box still counts as good; a later box for the
  // same track replaces the rate.
  if (Track* t = tracks.find(id)) t->frame_rate = fps;
  return true;
}

bool parse_vxsr(const BoxView& b, Cursor& c, const TrackIndex& tracks, const TablesInFile* file) {
  uint32_t id = c.u32();
  uint32_t count = c.u32();
  // A record is five 32-bit values, 20 bytes: a count of 3 needs 60 bytes and gives 15 values.
  // This must come before count is used to reserve memory.
  if (!c.entries_fit(count, 20)) return false;
  Track* t = tracks.find(id);
  if (t == nullptr) return true;
  const uint64_t values = 5 * uint64_t(count);
  // For a box listed in file, MovieBoxReader may have read only the head, so its records must come
  // from the source and not through c.
  if (file != nullptr && file->holds(b)) {
    if (t->records.empty()) {
      t->records.in_file(file->src, b.body_at + 8, values, 4);
      return true;
    }
    // A further box of the same track: its records follow in memory.
    Entries more;
    // Entries has a single file range, which precedes its values in memory. A second range
    // therefore goes through this temporary and is appended value by value.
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
  // The loop ends alike after the last child and at a malformed one; bad() tells the two apart.
  return !it.bad();
}

// Appends bytes to the items' bytes; false when they would pass what a
// 32-bit run can name (a movie box is far smaller).
bool keep_bytes(Movie& m, std::span<const uint8_t> v, uint32_t& at, uint32_t& size) {
  if (m.item_bytes.size() + v.size() > UINT32_MAX)
    return failed(MP4_FAIL_LIMIT, "ilst: more than %u bytes of items", unsigned(UINT32_MAX));
  // Runs are kept as offsets because the vector may move as it grows. With 10 bytes held, a 3-byte
  // value gets at 10 and size 3.
  at = uint32_t(m.item_bytes.size());
  size = uint32_t(v.size());
  m.item_bytes.insert(m.item_bytes.end(), v.begin(), v.end());
  return true;
}

// mean and name: a version word, then text up to the first NUL.
bool parse_item_text(const BoxView& d, Movie& m, uint32_t& at, uint32_t& size, bool& has) {
  Cursor c(d);
  c.u32();
  auto v = c.rest();
  if (!c.check()) return false;
  // Without a NUL, find returns the end and the whole rest is kept.
  const auto nul = std::find(v.begin(), v.end(), uint8_t(0));
  // Set even for an empty text, so that get_items gives an empty string instead of leaving the
  // pointer null.
  has = true;
  return keep_bytes(m, v.first(size_t(nul - v.begin())), at, size);
}

bool parse_item(const BoxView& b, Movie& m, Item& item) {
  // Highest byte first: 0x64617461 becomes "data". The fifth char stays 0 and ends the string.
  for (int i = 0; i < 4; ++i) item.code[i] = char(b.type >> (24 - 8 * i));
  // Items are parsed one at a time, so an item's data entries are contiguous: with 5 already
  // stored, two data boxes become entries 5 and 6.
  item.data_first = uint32_t(m.item_data.size());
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
      if (!c.check() || !keep_bytes(m, v, data.value_at, data.value_size)) return false;
      m.item_data.push_back(data);
      ++item.data_count;
    } else if (d.type == fourcc("mean")) {
      if (!parse_item_text(d, m, item.mean_at, item.mean_size, item.has_mean)) return false;
    } else if (d.type == fourcc("name")) {
      if (!parse_item_text(d, m, item.name_at, item.name_size, item.has_name)) return false;
    }
  }
  return !inner.bad();
}

bool parse_ilst(const BoxView& ilst, Movie& m) {
  // Counted first: room for exactly the items, most of which hold one data box.
  size_t count = 0;
  {
    ChildBoxes walk(ilst);
    BoxView b;
    while (walk.next(b)) ++count;
  }
  // reserve takes a total, so items from an earlier ilst are counted in.
  m.items.reserve(m.items.size() + count);
  m.item_data.reserve(m.item_data.size() + count);
  ChildBoxes it(ilst);
  BoxView b;
  while (it.next(b)) {
    Item item;
    if (!parse_item(b, m, item)) return false;
    m.items.push_back(item);
  }
  return !it.bad();
}

bool parse_meta(const BoxView& meta, Movie& m) {
  // ISO meta is a full box; QuickTime's has no version word.
  std::span<const uint8_t> s = meta.body;
  uint64_t at = meta.body_at;
  // With a version word first, bytes 4 to 7 hold the first child's size; without it, they hold its
  // type, hdlr. at moves along with s so that child offsets stay true file positions.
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
