// Parsing of the movie box into compact tables and the sample lookups over
// them. Every size and count from the file is checked against the box that
// holds it; anything inconsistent makes the whole open fail.
#include "reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "be_bytes.h"
#include "failure.h"

namespace vnx::mp4 {
namespace {

void fourcc_text(uint32_t v, char out[5]) {
  out[0] = char(v >> 24);
  out[1] = char(v >> 16);
  out[2] = char(v >> 8);
  out[3] = char(v);
  out[4] = 0;
}

// Sequential big-endian reads over a span; a read past the end yields 0 and
// clears ok for good.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> s) : s_(s) {}
  bool ok() const { return ok_; }
  uint64_t left() const { return s_.size() - pos_; }
  bool need(uint64_t n) {
    if (!ok_ || n > left()) ok_ = false;
    return ok_;
  }
  uint8_t u8() { return need(1) ? s_[pos_++] : 0; }
  uint16_t u16() { return take<uint16_t, 2, get_be16>(); }
  uint32_t u24() { return take<uint32_t, 3, get_be24>(); }
  uint32_t u32() { return take<uint32_t, 4, get_be32>(); }
  uint64_t u64() { return take<uint64_t, 8, get_be64>(); }
  void skip(uint64_t n) {
    if (need(n)) pos_ += n;
  }
  std::span<const uint8_t> bytes(uint64_t n) {
    if (!need(n)) return {};
    auto r = s_.subspan(pos_, n);
    pos_ += n;
    return r;
  }
  std::span<const uint8_t> rest() { return bytes(left()); }

 private:
  template <typename T, uint64_t N, T (*Get)(const uint8_t*)>
  T take() {
    if (!need(N)) return 0;
    T v = Get(&s_[pos_]);
    pos_ += N;
    return v;
  }

  std::span<const uint8_t> s_;
  uint64_t pos_ = 0;
  bool ok_ = true;
};

struct Box {
  uint32_t type = 0;
  std::span<const uint8_t> body;
  uint64_t at = 0;  // file offset of the header
};

// Where the movie box being parsed lies in the file, for failure texts.
struct Origin {
  const uint8_t* base = nullptr;
  uint64_t pos = 0;
};
thread_local Origin g_origin;

uint64_t file_pos(const uint8_t* p) { return g_origin.pos + uint64_t(p - g_origin.base); }

using ull = unsigned long long;

// Children of a box. Fewer than 8 bytes left over are ignored (QuickTime ends
// some lists with a 32-bit zero); a header whose size does not fit its parent
// makes bad() true.
class BoxIter {
 public:
  explicit BoxIter(std::span<const uint8_t> s) : rest_(s) {}
  bool next(Box& b) {
    if (rest_.size() < 8) return false;
    uint64_t size = get_be32(rest_.data());
    uint64_t hdr = 8;
    if (size == 1) {
      if (rest_.size() < 16) {
        failed(MP4_FAIL_TRUNCATED, "box at %llu: 64-bit size cut off", ull(file_pos(rest_.data())));
        return fail();
      }
      size = get_be64(rest_.data() + 8);
      hdr = 16;
    } else if (size == 0) {
      size = rest_.size();
    }
    b.type = get_be32(rest_.data() + 4);
    b.at = file_pos(rest_.data());
    if (size < hdr || size > rest_.size()) {
      failed(size < hdr ? MP4_FAIL_MALFORMED_BOX : MP4_FAIL_TRUNCATED,
             "%s at %llu: size %llu does not fit its parent (%llu bytes left)", code_text(b.type).s,
             ull(b.at), ull(size), ull(rest_.size()));
      return fail();
    }
    b.body = rest_.subspan(hdr, size - hdr);
    rest_ = rest_.subspan(size);
    return true;
  }
  bool bad() const { return bad_; }

 private:
  bool fail() {
    bad_ = true;
    return false;
  }
  std::span<const uint8_t> rest_;
  bool bad_ = false;
};

// Raw tables of one trak, turned into Track tables once all are seen.
struct RawTables {
  Box stsd, stts, ctts, stsc, stsz, stz2, stco, co64, stss;
  bool have_stsd = false, have_stts = false, have_ctts = false, have_stsc = false,
       have_stsz = false, have_stz2 = false, have_stco = false, have_co64 = false,
       have_stss = false;
  bool have_tkhd = false, have_mdhd = false;
};

constexpr int kMaxDepth = 12;

bool parse_descr_len(Cursor& c, uint32_t& len) {
  len = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b = c.u8();
    len = (len << 7) | (b & 0x7F);
    if (!(b & 0x80)) return c.ok();
  }
  return c.ok();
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

bool parse_esds(std::span<const uint8_t> body, Track& t) {
  Cursor c(body);
  c.u32();  // version, flags
  if (c.u8() != 0x03) return c.ok();  // no ES descriptor: nothing to learn
  uint32_t len;
  if (!parse_descr_len(c, len)) return false;
  Cursor es(c.bytes(std::min<uint64_t>(len, c.left())));
  es.u16();
  uint8_t flags = es.u8();
  if (flags & 0x80) es.skip(2);
  if (flags & 0x40) es.skip(es.u8());
  if (flags & 0x20) es.skip(2);
  while (es.ok() && es.left() >= 2) {
    uint8_t tag = es.u8();
    if (!parse_descr_len(es, len) || len > es.left()) return false;
    Cursor d(es.bytes(len));
    if (tag != 0x04) continue;
    t.has_esds = true;
    t.object_type = d.u8();
    d.u8();
    d.u24();
    d.u32();
    t.avg_bitrate = d.u32();
    if (!d.ok()) return false;
    while (d.ok() && d.left() >= 2) {
      uint8_t tag2 = d.u8();
      uint32_t len2;
      if (!parse_descr_len(d, len2) || len2 > d.left()) return false;
      auto payload = d.bytes(len2);
      if (tag2 == 0x05) parse_dsi(payload, t);
    }
    break;
  }
  return es.ok();
}

bool parse_units(Cursor& c, uint32_t n, std::vector<std::vector<uint8_t>>& out) {
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t len = c.u16();
    auto b = c.bytes(len);
    if (!c.ok()) return false;
    out.emplace_back(b.begin(), b.end());
  }
  return true;
}

bool parse_avcc(std::span<const uint8_t> body, Track& t) {
  Cursor c(body);
  c.u8();
  t.avc_profile = c.u8();
  c.u8();
  t.avc_level = c.u8();
  c.u8();
  uint32_t nsps = c.u8() & 0x1F;
  if (!c.ok() || !parse_units(c, nsps, t.params.sps)) return false;
  if (c.left() == 0) return true;  // some writers stop after the SPS list
  uint32_t npps = c.u8();
  if (!parse_units(c, npps, t.params.pps)) return false;
  t.has_avcc = true;
  return true;
}

bool parse_hvcc(std::span<const uint8_t> body, Track& t) {
  Cursor c(body);
  c.skip(22);
  uint32_t arrays = c.u8();
  if (!c.ok()) return false;
  for (uint32_t i = 0; i < arrays; ++i) {
    uint8_t type = c.u8() & 0x3F;
    uint16_t n = c.u16();
    if (!c.ok()) return false;
    auto& dst = type == 32 ? t.params.vps : type == 33 ? t.params.sps : type == 34 ? t.params.pps
                                                                                  : t.params.vps;
    if (type < 32 || type > 34) {
      std::vector<std::vector<uint8_t>> other;  // SEI and the like: skipped
      if (!parse_units(c, n, other)) return false;
      continue;
    }
    if (!parse_units(c, n, dst)) return false;
  }
  t.has_hvcc = true;
  return true;
}

// Children of a sample entry (avcC, hvcC, esds, QuickTime wave).
bool parse_entry_children(std::span<const uint8_t> s, Track& t, const std::string& path, int depth) {
  if (depth > kMaxDepth) return false;
  BoxIter it(s);
  Box b;
  while (it.next(b)) {
    char name[5];
    fourcc_text(b.type, name);
    std::string p = path + "." + name;
    t.paths.push_back(p);
    bool ok = true;
    if (b.type == fourcc("avcC") && !t.has_avcc) {
      ok = parse_avcc(b.body, t);
      t.has_avcc = ok;
    } else if (b.type == fourcc("hvcC") && !t.has_hvcc) {
      ok = parse_hvcc(b.body, t);
    } else if (b.type == fourcc("esds") && !t.has_esds) {
      ok = parse_esds(b.body, t);
    } else if (b.type == fourcc("wave")) {
      ok = parse_entry_children(b.body, t, p, depth + 1);
    }
    if (!ok) return false;
  }
  return !it.bad();
}

bool parse_stsd(std::span<const uint8_t> body, Track& t, const std::string& path) {
  Cursor c(body);
  c.u32();
  t.entry_count = c.u32();
  if (!c.ok()) return false;
  BoxIter it(c.rest());
  Box b;
  if (t.entry_count == 0) return true;
  if (!it.next(b)) return false;
  char name[5];
  fourcc_text(b.type, name);
  if (t.entry_count == 1) std::memcpy(t.entry, name, 5);
  std::string p = path + "." + name;
  t.paths.push_back(p);
  Cursor e(b.body);
  uint64_t children_at = 0;
  if (std::memcmp(t.handler, "vide", 4) == 0) {
    e.skip(24);
    t.width = e.u16();
    t.height = e.u16();
    children_at = 78;
  } else if (std::memcmp(t.handler, "soun", 4) == 0) {
    e.skip(8);
    uint16_t version = e.u16();
    e.skip(6);
    t.channels = e.u16();
    children_at = 28;
    if (version == 1) {
      children_at = 44;
    } else if (version == 2) {
      e.skip(22);  // to the 32-bit channel count at 40
      t.channels = uint16_t(std::min<uint32_t>(e.u32(), 0xFFFF));
      children_at = 64;
    }
  } else {
    return true;  // other media: nothing read from the entry
  }
  if (!e.ok() || children_at > b.body.size()) return false;
  return parse_entry_children(b.body.subspan(children_at), t, p, 0);
}

bool short_box(const Box& b) {
  return failed(MP4_FAIL_TRUNCATED, "%s at %llu: box of %llu bytes ends inside its header fields",
                code_text(b.type).s, ull(b.at), ull(b.body.size()));
}

bool too_many(const Box& b, uint32_t entries, uint64_t bytes) {
  return failed(MP4_FAIL_TRUNCATED, "%s at %llu: %u entries exceed the box (%llu bytes)",
                code_text(b.type).s, ull(b.at), entries, ull(bytes));
}

bool count_mismatch(const Box& b, const char* more_or_fewer, uint64_t samples) {
  return failed(MP4_FAIL_MALFORMED_TABLE, "%s at %llu: %s samples than stsz's %llu",
                code_text(b.type).s, ull(b.at), more_or_fewer, ull(samples));
}

bool build_tables(const RawTables& r, Track& t) {
  // sizes
  if (r.have_stsz) {
    Cursor c(r.stsz.body);
    c.u32();
    uint32_t size = c.u32();
    uint32_t count = c.u32();
    if (!c.ok()) return short_box(r.stsz);
    t.sample_count = count;
    if (size != 0) {
      t.uniform_size = size;
      t.max_size = count ? size : 0;
      t.total_bytes = uint64_t(size) * count;
    } else {
      if (uint64_t(count) * 4 > c.left()) return too_many(r.stsz, count, r.stsz.body.size());
      t.size_prefix.resize(uint64_t(count) + 1);
      uint64_t total = 0;
      uint32_t mx = 0;
      t.size_prefix[0] = 0;
      const uint8_t* p = r.stsz.body.data() + 12;
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = get_be32(p + 4 * uint64_t(i));
        total += v;
        mx = std::max(mx, v);
        t.size_prefix[i + 1] = total;
      }
      t.max_size = mx;
      t.total_bytes = total;
    }
  } else if (r.have_stz2) {
    Cursor c(r.stz2.body);
    c.u32();
    c.u24();
    uint8_t field = c.u8();
    uint32_t count = c.u32();
    if (!c.ok()) return short_box(r.stz2);
    if (field != 4 && field != 8 && field != 16)
      return failed(MP4_FAIL_MALFORMED_BOX, "stz2 at %llu: field size %u is not 4, 8 or 16",
                    ull(r.stz2.at), unsigned(field));
    if ((uint64_t(count) * field + 7) / 8 > c.left()) return too_many(r.stz2, count, r.stz2.body.size());
    auto p = c.rest();
    t.sample_count = count;
    t.size_prefix.resize(uint64_t(count) + 1);
    uint64_t total = 0;
    uint32_t mx = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t v = field == 16 ? (uint32_t(p[2 * uint64_t(i)]) << 8) | p[2 * uint64_t(i) + 1]
                   : field == 8 ? p[i]
                                : (i & 1 ? p[i / 2] & 0x0F : p[i / 2] >> 4);
      total += v;
      mx = std::max(mx, v);
      t.size_prefix[i + 1] = total;
    }
    t.max_size = mx;
    t.total_bytes = total;
  }
  const uint64_t n = t.sample_count;

  // decode times
  if (r.have_stts) {
    Cursor c(r.stts.body);
    c.u32();
    uint32_t entries = c.u32();
    if (!c.ok()) return short_box(r.stts);
    if (uint64_t(entries) * 8 > c.left()) return too_many(r.stts, entries, r.stts.body.size());
    uint64_t sample = 0, time = 0;
    t.times.reserve(entries);
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t count = c.u32();
      uint32_t delta = c.u32();
      if (count == 0) continue;
      if (sample + count > n) return count_mismatch(r.stts, "more", n);
      t.times.push_back({uint32_t(sample), count, delta, time});
      sample += count;
      time += uint64_t(count) * delta;
    }
    if (sample != n) return count_mismatch(r.stts, "fewer", n);
    t.decode_end = time;
  } else if (n != 0) {
    return failed(MP4_FAIL_MISSING, "track %u: %llu samples but no stts", t.id, ull(n));
  }

  // rendering offsets
  if (r.have_ctts) {
    Cursor c(r.ctts.body);
    uint8_t version = c.u8();
    c.u24();
    uint32_t entries = c.u32();
    if (!c.ok()) return short_box(r.ctts);
    if (uint64_t(entries) * 8 > c.left()) return too_many(r.ctts, entries, r.ctts.body.size());
    uint64_t sample = 0;
    t.offsets.reserve(entries);
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t count = c.u32();
      uint32_t off = c.u32();
      if (count == 0) continue;
      if (sample + count > n) return count_mismatch(r.ctts, "more", n);
      uint64_t v = version == 1 ? uint64_t(int64_t(int32_t(off))) : uint64_t(off);
      t.offsets.push_back({uint32_t(sample), count, v});
      sample += count;
    }
    if (sample != n) return count_mismatch(r.ctts, "fewer", n);
  }

  // chunk offsets
  if (r.have_stco || r.have_co64) {
    bool wide = !r.have_stco;
    const Box& box = wide ? r.co64 : r.stco;
    Cursor c(box.body);
    c.u32();
    uint32_t entries = c.u32();
    if (!c.ok()) return short_box(box);
    if (uint64_t(entries) * (wide ? 8 : 4) > c.left()) return too_many(box, entries, box.body.size());
    t.chunk_offsets.resize(entries);
    for (uint32_t i = 0; i < entries; ++i) t.chunk_offsets[i] = wide ? c.u64() : c.u32();
  }

  // samples per chunk
  if (r.have_stsc) {
    Cursor c(r.stsc.body);
    c.u32();
    uint32_t entries = c.u32();
    if (!c.ok()) return short_box(r.stsc);
    if (uint64_t(entries) * 12 > c.left()) return too_many(r.stsc, entries, r.stsc.body.size());
    const uint64_t nchunks = t.chunk_offsets.size();
    uint64_t sample = 0;
    t.chunks.reserve(entries);
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t first = c.u32();
      uint32_t spc = c.u32();
      c.u32();
      if (first == 0 || spc == 0 || first > nchunks)
        return failed(MP4_FAIL_MALFORMED_TABLE,
                      "stsc at %llu: entry %u (first chunk %u, %u samples) outside the %llu chunks",
                      ull(r.stsc.at), i + 1, first, spc, ull(nchunks));
      if (t.chunks.empty()) {
        if (first != 1)
          return failed(MP4_FAIL_MALFORMED_TABLE, "stsc at %llu: first entry starts at chunk %u",
                        ull(r.stsc.at), first);
      } else {
        StscRunRead& prev = t.chunks.back();
        if (first - 1 <= prev.first_chunk)
          return failed(MP4_FAIL_MALFORMED_TABLE, "stsc at %llu: entry %u goes back to chunk %u",
                        ull(r.stsc.at), i + 1, first);
        sample += uint64_t(first - 1 - prev.first_chunk) * prev.samples_per_chunk;
        if (sample > n) return count_mismatch(r.stsc, "more", n);
      }
      t.chunks.push_back({first - 1, spc, uint32_t(sample)});
    }
    if (!t.chunks.empty()) {
      const StscRunRead& last = t.chunks.back();
      sample += (nchunks - last.first_chunk) * uint64_t(last.samples_per_chunk);
    }
    if (sample != n) return count_mismatch(r.stsc, sample > n ? "more" : "fewer", n);
  } else if (n != 0) {
    return failed(MP4_FAIL_MISSING, "track %u: %llu samples but no stsc", t.id, ull(n));
  }

  // sync samples
  if (r.have_stss) {
    Cursor c(r.stss.body);
    c.u32();
    uint32_t entries = c.u32();
    if (!c.ok()) return short_box(r.stss);
    if (uint64_t(entries) * 4 > c.left()) return too_many(r.stss, entries, r.stss.body.size());
    t.has_stss = true;
    t.sync.resize(entries);
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t id = c.u32();
      if (id == 0 || id > n)
        return failed(MP4_FAIL_MALFORMED_TABLE, "stss at %llu: sample %u outside the %llu samples",
                      ull(r.stss.at), id, ull(n));
      t.sync[i] = id;
    }
    if (!std::is_sorted(t.sync.begin(), t.sync.end())) std::sort(t.sync.begin(), t.sync.end());
    t.sync.erase(std::unique(t.sync.begin(), t.sync.end()), t.sync.end());
  }
  return true;
}

bool walk_trak(std::span<const uint8_t> s, const std::string& prefix, int depth, Track& t,
               RawTables& r) {
  if (depth > kMaxDepth) return false;
  BoxIter it(s);
  Box b;
  while (it.next(b)) {
    char name[5];
    fourcc_text(b.type, name);
    std::string path = prefix.empty() ? std::string(name) : prefix + "." + name;
    t.paths.push_back(path);
    const uint32_t ty = b.type;
    if (ty == fourcc("edts") || ty == fourcc("mdia") || ty == fourcc("minf") ||
        ty == fourcc("dinf") || ty == fourcc("stbl") || ty == fourcc("udta")) {
      if (!walk_trak(b.body, path, depth + 1, t, r)) return false;
      continue;
    }
    if (path == "tkhd" && !r.have_tkhd) {
      Cursor c(b.body);
      uint8_t v = c.u8();
      c.u24();
      c.skip(v == 1 ? 16 : 8);
      t.id = c.u32();
      if (!c.ok()) return false;
      r.have_tkhd = true;
    } else if (path == "mdia.mdhd" && !r.have_mdhd) {
      Cursor c(b.body);
      uint8_t v = c.u8();
      c.u24();
      c.skip(v == 1 ? 16 : 8);
      t.timescale = c.u32();
      t.duration = v == 1 ? c.u64() : c.u32();
      if (!c.ok()) return false;
      r.have_mdhd = true;
    } else if (path == "mdia.hdlr" && t.handler[0] == 0) {
      Cursor c(b.body);
      c.skip(8);
      fourcc_text(c.u32(), t.handler);
      if (!c.ok()) return false;
    } else if (prefix == "mdia.minf.stbl") {
      auto set = [&](Box& dst, bool& have) {
        if (!have) {
          dst = b;
          have = true;
        }
      };
      if (ty == fourcc("stsd")) set(r.stsd, r.have_stsd);
      else if (ty == fourcc("stts")) set(r.stts, r.have_stts);
      else if (ty == fourcc("ctts")) set(r.ctts, r.have_ctts);
      else if (ty == fourcc("stsc")) set(r.stsc, r.have_stsc);
      else if (ty == fourcc("stsz")) set(r.stsz, r.have_stsz);
      else if (ty == fourcc("stz2")) set(r.stz2, r.have_stz2);
      else if (ty == fourcc("stco")) set(r.stco, r.have_stco);
      else if (ty == fourcc("co64")) set(r.co64, r.have_co64);
      else if (ty == fourcc("stss")) set(r.stss, r.have_stss);
    }
  }
  return !it.bad();
}

bool parse_trak(std::span<const uint8_t> s, Track& t) {
  RawTables r;
  if (!walk_trak(s, "", 0, t, r)) return false;
  if (!r.have_tkhd) return failed(MP4_FAIL_MISSING, "trak at %llu: no tkhd", ull(file_pos(s.data()) - 8));
  if (t.id == 0) return failed(MP4_FAIL_MALFORMED_BOX, "trak at %llu: track id 0", ull(file_pos(s.data()) - 8));
  if (r.have_stsd && !parse_stsd(r.stsd.body, t, "mdia.minf.stbl.stsd")) return false;
  return build_tables(r, t);
}

bool parse_vnxe(std::span<const uint8_t> s, Movie& m) {
  BoxIter it(s);
  Box b;
  while (it.next(b)) {
    Cursor c(b.body);
    if (b.type == fourcc("vxti")) {
      TrackRecord rec;
      rec.track = c.u32();
      rec.kind = c.u32();
      uint32_t len = c.u32();
      auto bytes = c.bytes(len);
      if (!c.ok()) return false;
      rec.bytes.assign(bytes.begin(), bytes.end());
      m.track_records.push_back(std::move(rec));
    } else if (b.type == fourcc("vxfr")) {
      uint32_t id = c.u32();
      uint16_t fps = c.u16();
      if (!c.ok()) return false;
      for (auto& t : m.tracks)
        if (t.id == id) t.frame_rate = fps;
    } else if (b.type == fourcc("vxsr")) {
      uint32_t id = c.u32();
      uint32_t count = c.u32();
      if (!c.ok() || uint64_t(count) * 20 > c.left()) return false;
      Track* t = nullptr;
      for (auto& tr : m.tracks)
        if (tr.id == id) t = &tr;
      if (t == nullptr) continue;
      t->records.reserve(t->records.size() + count);
      for (uint32_t i = 0; i < count; ++i) {
        std::array<uint32_t, 5> rec;
        for (auto& v : rec) v = c.u32();
        t->records.push_back(rec);
      }
    }
  }
  return !it.bad();
}

bool parse_ilst(std::span<const uint8_t> s, Movie& m) {
  BoxIter it(s);
  Box b;
  while (it.next(b)) {
    Item item;
    char code[5];
    fourcc_text(b.type, code);
    item.code.assign(code, strnlen(code, 4));
    BoxIter inner(b.body);
    Box d;
    while (inner.next(d)) {
      Cursor c(d.body);
      if (d.type == fourcc("data")) {
        ItemData data;
        data.type_set = c.u8();
        data.type_code = c.u24();
        data.locale = c.u32();
        auto v = c.rest();
        if (!c.ok()) return false;
        data.value.assign(v.begin(), v.end());
        item.data.push_back(std::move(data));
      } else if (d.type == fourcc("mean") || d.type == fourcc("name")) {
        c.u32();
        auto v = c.rest();
        if (!c.ok()) return false;
        std::string text(v.begin(), v.end());
        text.resize(strnlen(text.c_str(), text.size()));
        if (d.type == fourcc("mean")) {
          item.mean = std::move(text);
          item.has_mean = true;
        } else {
          item.name = std::move(text);
          item.has_name = true;
        }
      }
    }
    if (inner.bad()) return false;
    m.items.push_back(std::move(item));
  }
  return !it.bad();
}

bool parse_meta(std::span<const uint8_t> s, Movie& m) {
  // ISO meta is a full box; QuickTime's has no version word.
  if (s.size() >= 8 && get_be32(s.data() + 4) != fourcc("hdlr")) s = s.subspan(4);
  BoxIter it(s);
  Box b;
  while (it.next(b))
    if (b.type == fourcc("ilst") && !parse_ilst(b.body, m)) return false;
  return !it.bad();
}

bool parse_udta(std::span<const uint8_t> s, Movie& m) {
  BoxIter it(s);
  Box b;
  while (it.next(b)) {
    if (b.type == fourcc("vnxe") && !parse_vnxe(b.body, m)) return false;
    if (b.type == fourcc("meta") && !parse_meta(b.body, m)) return false;
  }
  return !it.bad();
}

// Provider-backed reads; the provider may return short counts.
class ProviderSource final : public Source {
 public:
  ProviderSource(const MP4FileProvider& p, void* h, uint64_t size) : p_(p), h_(h) { size_ = size; }
  ~ProviderSource() override { close(); }
  bool read_at(uint64_t pos, void* buf, uint64_t n) override {
    if (h_ == nullptr || pos > size_ || n > size_ - pos) return false;
    if (n == 0) return true;
    if (pos != cur_) {
      if (pos > uint64_t(std::numeric_limits<int64_t>::max()) || p_.seek(h_, int64_t(pos))) {
        cur_ = kUnknown;
        return false;
      }
      cur_ = pos;
    }
    auto* out = static_cast<uint8_t*>(buf);
    uint64_t done = 0;
    while (done < n) {
      int64_t want = int64_t(std::min<uint64_t>(n - done, kChunk));
      int64_t got = 0;
      if (p_.read(h_, out + done, want, &got, want) || got <= 0 || got > want) {
        cur_ = kUnknown;
        return false;
      }
      done += uint64_t(got);
      cur_ += uint64_t(got);
    }
    return true;
  }
  void close() override {
    if (h_ != nullptr && p_.close != nullptr) p_.close(h_);
    h_ = nullptr;
  }

 private:
  static constexpr uint64_t kChunk = 1u << 26;
  static constexpr uint64_t kUnknown = ~uint64_t(0);
  MP4FileProvider p_;
  void* h_;
  uint64_t cur_ = kUnknown;
};

class StdioSource final : public Source {
 public:
  StdioSource(FILE* f, uint64_t size) : f_(f) { size_ = size; }
  ~StdioSource() override { close(); }
  bool read_at(uint64_t pos, void* buf, uint64_t n) override {
    if (f_ == nullptr || pos > size_ || n > size_ - pos) return false;
    if (n == 0) return true;
    if (pos != cur_) {
      if (pos > uint64_t(std::numeric_limits<off_t>::max()) || fseeko(f_, off_t(pos), SEEK_SET) != 0) {
        cur_ = kUnknown;
        return false;
      }
      cur_ = pos;
    }
    size_t got = fread(buf, 1, n, f_);
    if (got != n) {
      cur_ = kUnknown;
      return false;
    }
    cur_ += n;
    return true;
  }
  void close() override {
    if (f_ != nullptr) fclose(f_);
    f_ = nullptr;
  }

 private:
  static constexpr uint64_t kUnknown = ~uint64_t(0);
  FILE* f_;
  uint64_t cur_ = kUnknown;
};

}  // namespace

std::unique_ptr<Source> open_stdio_source(const char* name) {
  FILE* f = fopen(name, "rb");
  if (f == nullptr) return nullptr;
  off_t end = -1;
  if (fseeko(f, 0, SEEK_END) == 0) end = ftello(f);
  if (end < 0) {
    fclose(f);
    return nullptr;
  }
  auto src = std::unique_ptr<Source>(new (std::nothrow) StdioSource(f, uint64_t(end)));
  if (!src) fclose(f);
  return src;
}

std::unique_ptr<Source> open_provider_source(const char* name, const MP4FileProvider& p) {
  if (p.open == nullptr || p.seek == nullptr || p.read == nullptr || p.close == nullptr ||
      p.getSize == nullptr)
    return nullptr;
  void* h = p.open(name, FILEMODE_READ);
  if (h == nullptr) return nullptr;
  int64_t size = -1;
  if (p.getSize(h, &size) || size < 0) {
    p.close(h);
    return nullptr;
  }
  auto src = std::unique_ptr<Source>(new (std::nothrow) ProviderSource(p, h, uint64_t(size)));
  if (!src) p.close(h);
  return src;
}

bool parse_moov(std::span<const uint8_t> moov, Movie& m) {
  BoxIter it(moov);
  Box b;
  std::vector<std::span<const uint8_t>> udtas;
  while (it.next(b)) {
    if (b.type == fourcc("mvhd")) {
      Cursor c(b.body);
      uint8_t v = c.u8();
      c.u24();
      c.skip(v == 1 ? 16 : 8);
      m.timescale = c.u32();
      if (!c.ok()) return false;
    } else if (b.type == fourcc("trak")) {
      Track t;
      if (!parse_trak(b.body, t)) return false;
      for (const auto& o : m.tracks)
        if (o.id == t.id)
          return failed(MP4_FAIL_MALFORMED_BOX, "trak at %llu: track id %u used twice", ull(b.at), t.id);
      m.tracks.push_back(std::move(t));
    } else if (b.type == fourcc("udta")) {
      udtas.push_back(b.body);  // after the tracks: records name them
    }
  }
  if (it.bad()) return false;
  for (auto u : udtas)
    if (!parse_udta(u, m)) return false;
  return true;
}

bool parse_movie(Source& src, Movie& out) {
  const uint64_t size = src.size();
  uint64_t pos = 0;
  uint64_t moov_at = 0, moov_len = 0;
  bool have_moov = false;
  bool has_moof = false;
  while (size - pos >= 8) {
    uint8_t h[16];
    uint64_t hlen = std::min<uint64_t>(16, size - pos);
    if (!src.read_at(pos, h, hlen)) return failed(MP4_FAIL_IO, "box at %llu: reading its header failed", ull(pos));
    uint64_t bsize = get_be32(h);
    uint64_t hdr = 8;
    if (bsize == 1) {
      if (hlen < 16) break;
      bsize = get_be64(h + 8);
      hdr = 16;
    } else if (bsize == 0) {
      bsize = size - pos;
    }
    uint32_t type = get_be32(h + 4);
    if (bsize < hdr) break;  // unreadable from here on; keep what came before
    bool truncated = bsize > size - pos;
    if (type == fourcc("moov")) {
      if (truncated) break;
      moov_at = pos + hdr;
      moov_len = bsize - hdr;
      have_moov = true;
    } else if (type == fourcc("moof")) {
      has_moof = true;
    }
    if (truncated) break;  // e.g. an unfinished mdat
    pos += bsize;
  }
  if (!have_moov) return failed(MP4_FAIL_MISSING, "no complete moov box in the %llu bytes", ull(size));
  constexpr uint64_t kMaxMoov = 1ull << 30;
  if (moov_len > kMaxMoov)
    return failed(MP4_FAIL_LIMIT, "moov at %llu: %llu bytes exceed the limit of %llu", ull(moov_at - 8),
                  ull(moov_len), ull(kMaxMoov));
  std::vector<uint8_t> buf;
  buf.resize(moov_len);
  if (!src.read_at(moov_at, buf.data(), moov_len))
    return failed(MP4_FAIL_IO, "moov at %llu: reading %llu bytes failed", ull(moov_at - 8), ull(moov_len));
  Movie m;
  g_origin = {buf.data(), moov_at};
  bool ok = parse_moov(buf, m);
  g_origin = {};
  if (!ok) return false;
  m.has_moof = has_moof;
  out = std::move(m);
  return true;
}

// ---- lookups ------------------------------------------------------------------

uint64_t Track::sample_offset(uint32_t s) const {
  auto it = std::upper_bound(chunks.begin(), chunks.end(), s,
                             [](uint32_t v, const StscRunRead& r) { return v < r.first_sample; });
  if (it == chunks.begin()) return ~uint64_t(0);
  const StscRunRead& r = *(it - 1);
  uint64_t k = (s - r.first_sample) / r.samples_per_chunk;
  uint64_t chunk = r.first_chunk + k;
  if (chunk >= chunk_offsets.size()) return ~uint64_t(0);
  uint64_t first = r.first_sample + k * r.samples_per_chunk;
  uint64_t before = size_prefix.empty() ? (s - first) * uint64_t(uniform_size)
                                        : size_prefix[s] - size_prefix[first];
  uint64_t off;
  if (__builtin_add_overflow(chunk_offsets[chunk], before, &off)) return ~uint64_t(0);
  return off;
}

uint32_t Track::chunk_rest(uint32_t s) const {
  if (s >= sample_count) return 0;
  auto it = std::upper_bound(chunks.begin(), chunks.end(), s,
                             [](uint32_t v, const StscRunRead& r) { return v < r.first_sample; });
  if (it == chunks.begin()) return 0;
  const StscRunRead& r = *(it - 1);
  if (r.samples_per_chunk == 0) return 0;
  uint64_t k = (s - r.first_sample) / r.samples_per_chunk;
  if (r.first_chunk + k >= chunk_offsets.size()) return 0;
  uint64_t end = r.first_sample + (k + 1) * r.samples_per_chunk;  // one past the chunk's last sample
  if (end > sample_count) end = sample_count;
  return uint32_t(end - s);
}

static const TimeRun* time_run(const std::vector<TimeRun>& times, uint32_t s) {
  auto it = std::upper_bound(times.begin(), times.end(), s,
                             [](uint32_t v, const TimeRun& r) { return v < r.first_sample; });
  return it == times.begin() ? nullptr : &*(it - 1);
}

uint64_t Track::sample_time(uint32_t s) const {
  const TimeRun* r = time_run(times, s);
  return r ? r->first_time + uint64_t(s - r->first_sample) * r->delta : 0;
}

uint32_t Track::sample_delta(uint32_t s) const {
  const TimeRun* r = time_run(times, s);
  return r ? r->delta : 0;
}

uint64_t Track::sample_render_offset(uint32_t s) const {
  auto it = std::upper_bound(offsets.begin(), offsets.end(), s,
                             [](uint32_t v, const OffsetRun& r) { return v < r.first_sample; });
  return it == offsets.begin() ? 0 : (it - 1)->offset;
}

bool Track::sample_sync(uint32_t s) const {
  return !has_stss || std::binary_search(sync.begin(), sync.end(), s + 1);
}

MP4SampleId Track::id_from_time(uint64_t when, bool want_sync) const {
  if (sample_count == 0 || when > decode_end) return MP4_INVALID_SAMPLE_ID;
  uint64_t id;
  if (when == decode_end) {
    id = uint64_t(sample_count) + 1;
  } else {
    // The last run starting at or before when; runs of zero duration share
    // their start with the next run and so are never picked.
    auto it = std::upper_bound(times.begin(), times.end(), when,
                               [](uint64_t v, const TimeRun& r) { return v < r.first_time; });
    if (it == times.begin()) return MP4_INVALID_SAMPLE_ID;
    const TimeRun& r = *(it - 1);
    if (r.delta == 0) return MP4_INVALID_SAMPLE_ID;
    id = r.first_sample + (when - r.first_time) / r.delta + 1;
  }
  if (!want_sync) return id > 0xFFFFFFFFu ? MP4_INVALID_SAMPLE_ID : MP4SampleId(id);
  if (id > sample_count) return MP4_INVALID_SAMPLE_ID;
  if (!has_stss) return MP4SampleId(id);
  auto s = std::lower_bound(sync.begin(), sync.end(), uint32_t(id));
  return s == sync.end() ? MP4_INVALID_SAMPLE_ID : *s;
}

// ---- the handle ------------------------------------------------------------------

ReaderFile::ReaderFile(std::string name, std::unique_ptr<Source> src)
    : File(Kind::kReader, std::move(name)), src_(std::move(src)) {
  file_size_ = src_->size();
}

ReaderFile::~ReaderFile() = default;

ReaderFile* ReaderFile::open(const char* name, const MP4FileProvider* provider) {
  try {
    auto src = provider ? open_provider_source(name, *provider) : open_stdio_source(name);
    if (!src) {
      failed(MP4_FAIL_IO, "%s: cannot be opened for reading", name);
      return nullptr;
    }
    std::unique_ptr<ReaderFile> f(new ReaderFile(name, std::move(src)));
    const unsigned long before = failure_count();
    if (!parse_movie(*f->src_, f->movie_)) {
      if (failure_count() == before) failed(MP4_FAIL_MALFORMED_BOX, "%s: malformed movie box", name);
      return nullptr;
    }
    return f.release();
  } catch (const std::bad_alloc&) {
    failed(MP4_FAIL_MEMORY, "%s: out of memory while reading the movie box", name);
    return nullptr;
  } catch (...) {
    failed(MP4_FAIL_MEMORY, "%s: reading the movie box failed", name);
    return nullptr;
  }
}

void ReaderFile::close(uint32_t) {
  if (src_) src_->close();
}

const Track* ReaderFile::track(MP4TrackId id) const {
  if (id == MP4_INVALID_TRACK_ID) return nullptr;
  for (const auto& t : movie_.tracks)
    if (t.id == id) return &t;
  return nullptr;
}

bool ReaderFile::read_at(uint64_t pos, void* buf, uint64_t n) {
  return src_ && src_->read_at(pos, buf, n);
}

int ReaderFile::get_extra_info(MP4TrackId track, int kind, uint8_t* out, uint32_t out_size) {
  if (out == nullptr || out_size == 0) return -1;
  if (kind == MP4_EXTRA_INFO_FILE_SIZE && track == 0) {
    uint64_t v = file_size_;
    std::memcpy(out, &v, std::min<uint32_t>(out_size, sizeof v));
    return 0;
  }
  if (kind < 0) return -1;
  const TrackRecord* found = nullptr;
  for (const auto& r : movie_.track_records)
    if (r.track == track && r.kind == uint32_t(kind)) found = &r;  // the last one stored wins
  if (found == nullptr) return -1;
  if (!found->bytes.empty())
    std::memcpy(out, found->bytes.data(), std::min<uint64_t>(out_size, found->bytes.size()));
  return 0;
}

MP4ItmfItemList* ReaderFile::get_items() {
  // Plain C heap throughout: MP4ItmfItemListFree releases it with free().
  auto* list = static_cast<MP4ItmfItemList*>(calloc(1, sizeof(MP4ItmfItemList)));
  if (list == nullptr) return nullptr;
  const auto& items = movie_.items;
  if (items.empty()) return list;
  list->elements = static_cast<MP4ItmfItem*>(calloc(items.size(), sizeof(MP4ItmfItem)));
  if (list->elements == nullptr) {
    free(list);
    return nullptr;
  }
  auto dup = [](const std::string& s) {
    char* p = static_cast<char*>(malloc(s.size() + 1));
    if (p) {
      std::memcpy(p, s.data(), s.size());
      p[s.size()] = 0;
    }
    return p;
  };
  bool ok = true;
  for (size_t i = 0; i < items.size() && ok; ++i) {
    const Item& src = items[i];
    MP4ItmfItem& dst = list->elements[i];
    list->size = uint32_t(i + 1);
    dst.code = dup(src.code);
    ok = dst.code != nullptr;
    if (ok && src.has_mean) ok = (dst.mean = dup(src.mean)) != nullptr;
    if (ok && src.has_name) ok = (dst.name = dup(src.name)) != nullptr;
    if (ok && !src.data.empty()) {
      dst.dataList.elements = static_cast<MP4ItmfData*>(calloc(src.data.size(), sizeof(MP4ItmfData)));
      ok = dst.dataList.elements != nullptr;
      for (size_t k = 0; ok && k < src.data.size(); ++k) {
        const ItemData& d = src.data[k];
        MP4ItmfData& o = dst.dataList.elements[k];
        dst.dataList.size = uint32_t(k + 1);
        o.typeSetIdentifier = d.type_set;
        o.typeCode = d.type_code <= 0xFF ? MP4ItmfBasicType(d.type_code) : MP4_ITMF_BT_UNDEFINED;
        o.locale = d.locale;
        o.valueSize = uint32_t(d.value.size());
        if (!d.value.empty()) {
          o.value = static_cast<uint8_t*>(malloc(d.value.size()));
          ok = o.value != nullptr;
          if (ok) std::memcpy(o.value, d.value.data(), d.value.size());
        }
      }
    }
  }
  if (!ok) {
    MP4ItmfItemListFree(list);
    return nullptr;
  }
  return list;
}

ReaderFile* reader_from_handle(MP4FileHandle h) {
  File* f = file_from_handle(h);
  return (f != nullptr && f->kind() == File::Kind::kReader) ? static_cast<ReaderFile*>(f) : nullptr;
}

}  // namespace vnx::mp4
