// The walk of moov and trak: each box found is handed to the parser its
// parent's table names for its four-character code; others are passed over.
#include <algorithm>

#include "read_parse.h"

namespace vnx::mp4 {
namespace {

// The version-dependent times in front of mvhd, tkhd and mdhd's fields.
void skip_times(Cursor& c) {
  // Version 1 has two 64-bit times (16 bytes), otherwise two 32-bit ones (8 bytes). Nothing is
  // checked here: a short box clears the cursor's ok(), which the caller's check() then reports.
  uint8_t v = c.u8();
  c.u24();
  c.skip(v == 1 ? 16 : 8);
}

// ---- inside trak ---------------------------------------------------------------

using TrakParser = bool (*)(const BoxView& b, TrakScratch& s, uint64_t path, int depth);

// Declared ahead because kTrakBoxes names walk as a parser while walk itself searches that table.
bool walk(const BoxView& parent, TrakScratch& s, uint64_t path, int depth);

// The first tkhd counts and later ones are ignored. s.tkhd is set only after the fields were read
// in full, and parse_trak takes its presence as proof of a track id.
bool parse_tkhd(const BoxView& b, TrakScratch& s, uint64_t, int) {
  if (s.tkhd) return true;
  Cursor c(b);
  skip_times(c);
  s.track.id = c.u32();
  if (!c.check()) return false;
  s.tkhd = b;
  return true;
}

bool parse_mdhd(const BoxView& b, TrakScratch& s, uint64_t, int) {
  if (s.mdhd) return true;
  Cursor c(b);
  // The version is kept, unlike in skip_times, because it also decides the width of the duration
  // behind the timescale.
  uint8_t v = c.u8();
  c.u24();
  c.skip(v == 1 ? 16 : 8);
  s.track.timescale = c.u32();
  s.track.duration = v == 1 ? c.u64() : c.u32();
  if (!c.check()) return false;
  s.mdhd = b;
  return true;
}

bool parse_hdlr(const BoxView& b, TrakScratch& s, uint64_t, int) {
  // A non-zero first character marks the handler as already read, so the first hdlr wins.
  if (s.track.handler[0] != 0) return true;
  Cursor c(b);
  c.skip(8);
  uint32_t type = c.u32();
  if (!c.check()) return false;
  // Most significant byte first: 0x76696465 becomes "vide".
  for (int i = 0; i < 4; ++i) s.track.handler[i] = char(type >> (24 - 8 * i));
  return true;
}

// Only remembered here; parse_trak reads it after the walk, so edts may stand before or after
// mdia.
bool keep_elst(const BoxView& b, TrakScratch& s, uint64_t, int) {
  if (!s.elst) s.elst = b;
  return true;
}

// One instance per sample table, with the member pointer choosing the slot; the first box of a
// type wins. For stsd the path hash is kept too, since parse_stsd is called after the walk, when
// that path is no longer at hand.
template <std::optional<BoxView> StblBoxes::*Table>
bool keep(const BoxView& b, TrakScratch& s, uint64_t path, int) {
  auto& slot = s.stbl.*Table;
  if (slot) return true;
  slot = b;
  if (Table == &StblBoxes::stsd) s.stbl.stsd_path = path;
  return true;
}

struct TrakBox {
  FourCC parent, type;
  TrakParser parse;
};

// Containers map to walk, leaves to their reader. No entry has udta or dinf as parent, so walking
// those two only records the paths of their children and checks that their headers fit.
constexpr TrakBox kTrakBoxes[] = {
    {fourcc("trak"), fourcc("tkhd"), parse_tkhd},
    {fourcc("trak"), fourcc("edts"), walk},
    {fourcc("trak"), fourcc("mdia"), walk},
    {fourcc("trak"), fourcc("udta"), walk},
    {fourcc("edts"), fourcc("elst"), keep_elst},
    {fourcc("mdia"), fourcc("mdhd"), parse_mdhd},
    {fourcc("mdia"), fourcc("hdlr"), parse_hdlr},
    {fourcc("mdia"), fourcc("minf"), walk},
    {fourcc("minf"), fourcc("dinf"), walk},
    {fourcc("minf"), fourcc("stbl"), walk},
    {fourcc("stbl"), fourcc("stsd"), keep<&StblBoxes::stsd>},
    {fourcc("stbl"), fourcc("stts"), keep<&StblBoxes::stts>},
    {fourcc("stbl"), fourcc("ctts"), keep<&StblBoxes::ctts>},
    {fourcc("stbl"), fourcc("stsc"), keep<&StblBoxes::stsc>},
    {fourcc("stbl"), fourcc("stsz"), keep<&StblBoxes::stsz>},
    {fourcc("stbl"), fourcc("stz2"), keep<&StblBoxes::stz2>},
    {fourcc("stbl"), fourcc("stco"), keep<&StblBoxes::stco>},
    {fourcc("stbl"), fourcc("co64"), keep<&StblBoxes::co64>},
    {fourcc("stbl"), fourcc("stss"), keep<&StblBoxes::stss>},
};

// Visits the children of one container, recursing through the table. Each child's path hash is
// recorded, even when no parser is listed for it, and a parser returning false ends the whole
// walk.
bool walk(const BoxView& parent, TrakScratch& s, uint64_t path, int depth) {
  if (depth > kMaxDepth)
    return failed(MP4_FAIL_LIMIT, "%s at %llu: boxes nested deeper than %d", code_text(parent.type).s, ull(parent.at),
                  kMaxDepth);
  ChildBoxes it(parent);
  BoxView b;
  while (it.next(b)) {
    const uint64_t p = path_hash(path, b.type);
    s.track.box_paths.push_back(p);
    for (const auto& e : kTrakBoxes) {
      if (e.parent != parent.type || e.type != b.type) continue;
      if (!e.parse(b, s, p, depth + 1)) return false;
      break;
    }
  }
  // next() returns false both at the end and on a bad header; bad() tells them apart.
  return !it.bad();
}

// ---- inside moov ---------------------------------------------------------------

bool parse_mvhd(const BoxView& b, Movie& m) {
  Cursor c(b);
  skip_times(c);
  m.timescale = c.u32();
  return c.check();
}

bool parse_mvhd_box(const BoxView& b, Movie& m, const TablesInFile*) { return parse_mvhd(b, m); }

bool parse_trak_box(const BoxView& b, Movie& m, const TablesInFile* file) {
  // The track is parsed in place. The reference holds only for this call, as the next trak may
  // make the vector move its elements.
  m.tracks.emplace_back();
  return parse_trak(b, m.tracks.back(), file);
}

struct MoovBox {
  FourCC type;
  bool (*parse)(const BoxView& b, Movie& m, const TablesInFile* file);
};

constexpr MoovBox kMoovBoxes[] = {
    {fourcc("mvhd"), parse_mvhd_box},
    {fourcc("trak"), parse_trak_box},
};

}  // namespace

// Walks the trak first and interprets stsd, elst and the sample tables afterwards, so the order of
// boxes in the file does not matter.
bool parse_trak(const BoxView& trak, Track& t, const TablesInFile* file) {
  TrakScratch s{t, {}, {}, {}, {}};
  if (!walk(trak, s, kTrakPath, 0)) return false;
  if (!s.tkhd) return failed(MP4_FAIL_MISSING, "trak at %llu: no tkhd", ull(trak.at));
  if (t.id == 0) return failed(MP4_FAIL_MALFORMED_BOX, "tkhd at %llu: track id 0", ull(s.tkhd->at));
  if (s.stbl.stsd && !parse_stsd(*s.stbl.stsd, t, s.stbl.stsd_path)) return false;
  // std::unique drops only neighbouring duplicates, so the hashes must be sorted first.
  std::sort(t.box_paths.begin(), t.box_paths.end());
  t.box_paths.erase(std::unique(t.box_paths.begin(), t.box_paths.end()), t.box_paths.end());
  t.box_paths.shrink_to_fit();
  // An edit list that cannot be read leaves the track on its media timeline.
  if (s.elst && !parse_elst(*s.elst, t)) t.edits.clear();
  return build_tables(s.stbl, t, file);
}

// Keeps pointers into tracks, so the vector must not grow or be reordered while the index is in
// use. After sorting, equal ids are neighbours: 3, 1, 3 becomes 1, 3, 3 and is refused.
bool TrackIndex::build(std::vector<Track>& tracks) {
  by_id_.clear();
  by_id_.reserve(tracks.size());
  for (auto& t : tracks) by_id_.emplace_back(t.id, &t);
  std::stable_sort(by_id_.begin(), by_id_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < by_id_.size(); ++i)
    if (by_id_[i].first == by_id_[i - 1].first)
      return failed(MP4_FAIL_MALFORMED_BOX, "moov: track id %u used twice", by_id_[i].first);
  return true;
}

// Needs the order build() made. With ids 1, 3, 7, a search for 4 stops at 7 and returns null.
Track* TrackIndex::find(uint32_t id) const {
  auto it = std::lower_bound(by_id_.begin(), by_id_.end(), id, [](const auto& e, uint32_t v) { return e.first < v; });
  return it != by_id_.end() && it->first == id ? it->second : nullptr;
}

// Two passes over the same children: the first fills the movie and its tracks, the second reads
// the boxes that refer to tracks by id. The index is built in between, once the track vector has
// its final size.
bool parse_moov(const BoxView& moov, Movie& m, const TablesInFile* file) {
  ChildBoxes it(moov);
  BoxView b;
  while (it.next(b)) {
    for (const auto& e : kMoovBoxes)
      if (e.type == b.type && !e.parse(b, m, file)) return false;
  }
  if (it.bad()) return false;
  TrackIndex index;
  if (!index.build(m.tracks)) return false;
  // udta and mvex after the tracks: they name them.
  ChildBoxes again(moov);
  // No bad() test is needed after this loop: the first pass already went through the same headers
  // without failing.
  while (again.next(b)) {
    if (b.type == fourcc("udta") && !parse_udta(b, m, index, file)) return false;
    if (b.type == fourcc("mvex") && !parse_mvex(b, index)) return false;
  }
  return true;
}

}  // namespace vnx::mp4
