// The sample tables of stbl turned into a track's compact tables, one
// function per table. Counts and entries are checked against their box and
// against the sample count of stsz; any disagreement refuses the track.
#include <algorithm>

#include "read_parse.h"

namespace vnx::mp4 {
namespace {

// Records the reason and hands back the refusal, so a reader can return it directly when its runs
// cover more or fewer samples than sample_count.
bool count_mismatch(Cursor& c, const char* more_or_fewer, uint64_t samples) {
  return failed(MP4_FAIL_MALFORMED_TABLE, "%s at %llu: %s samples than stsz's %llu", c.what(), ull(c.at()),
                more_or_fewer, ull(samples));
}

// Version and flags, then the entry count; the entries must fit the box.
bool table_header(Cursor& c, uint32_t& entries, uint64_t entry_size) {
  c.u32();
  entries = c.u32();
  // Checked before the callers reserve or resize by this count, so a damaged count cannot ask for
  // more memory than the box's own length backs up.
  return c.entries_fit(entries, entry_size);
}

// The per-sample sizes of stsz and stz2 held in memory, the largest, the
// smallest and the sum.
template <typename SizeOf>
void fill_sizes(Track& t, uint32_t count, SizeOf size_of) {
  uint64_t total = 0;
  uint32_t mx = 0;
  // Starts at the top so that the first sample lowers it; a track without samples reports 0.
  uint32_t mn = count ? UINT32_MAX : 0;
  t.sizes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = size_of(i);
    total += v;
    mx = std::max(mx, v);
    mn = std::min(mn, v);
    t.sizes.push_back(v);
  }
  t.max_size = mx;
  t.min_size = mn;
  t.total_bytes = total;
}

bool read_stsz(const BoxView& box, Track& t, const TablesInFile* file) {
  Cursor c(box);
  c.u32();
  uint32_t size = c.u32();
  uint32_t count = c.u32();
  if (!c.check()) return false;
  // The readers of the other tables measure their runs against this count, so it has to be set
  // before they are called.
  t.sample_count = count;
  // A nonzero size holds for all samples and no entries follow it; only the uniform value is kept,
  // and the sizes list stays unfilled.
  if (size != 0) {
    t.sizes.uniform = size;
    t.max_size = count ? size : 0;
    t.min_size = t.max_size;
    t.total_bytes = uint64_t(size) * count;
    return true;
  }
  if (!c.entries_fit(count, 4)) return false;
  // The entries are not in the box's bytes here, so they are reached through the source, 12 bytes
  // into the body: version and flags, size, count.
  if (file != nullptr && file->holds(box)) {
    if (t.sizes.in_file(file->src, box.body_at + 12, count, t.max_size, t.min_size, t.total_bytes)) return true;
    return failed(MP4_FAIL_IO, "stsz at %llu: reading its %u entries failed", ull(box.at), count);
  }
  const uint8_t* p = box.body.data() + 12;
  fill_sizes(t, count, [p](uint32_t i) { return get_be32(p + 4 * uint64_t(i)); });
  return true;
}

bool read_stz2(const BoxView& box, Track& t) {
  Cursor c(box);
  c.u32();
  c.u24();
  uint8_t field = c.u8();
  uint32_t count = c.u32();
  if (!c.check()) return false;
  if (field != 4 && field != 8 && field != 16)
    return failed(MP4_FAIL_MALFORMED_BOX, "stz2 at %llu: field size %u is not 4, 8 or 16", ull(box.at),
                  unsigned(field));
  // Bits rounded up to whole bytes: 5 entries of 4 bits are 20 bits and need (20 + 7) / 8 = 3
  // bytes. The lambda below indexes without checks and relies on this.
  if ((uint64_t(count) * field + 7) / 8 > c.left())
    return failed(MP4_FAIL_TRUNCATED, "stz2 at %llu: %u entries exceed the box (%llu bytes)", ull(box.at), count,
                  ull(box.body.size()));
  auto p = c.rest();
  t.sample_count = count;
  fill_sizes(t, count, [p, field](uint32_t i) -> uint32_t {
    // Two 4-bit sizes share a byte, high half first: 0xA3 gives 10 for sample 0 and 3 for sample
    // 1.
    return field == 16  ? (uint32_t(p[2 * uint64_t(i)]) << 8) | p[2 * uint64_t(i) + 1]
           : field == 8 ? p[i]
                        : (i & 1 ? p[i / 2] & 0x0F : p[i / 2] >> 4);
  });
  return true;
}

// Each run keeps its first sample and decode time, both summed from the runs before. With 5
// samples, entries (3, 10) and (2, 20) become runs starting at sample 0, time 0 and at sample 3,
// time 30, and decode_end is 70.
bool read_stts(const BoxView& box, Track& t) {
  Cursor c(box);
  uint32_t entries;
  if (!table_header(c, entries, 8)) return false;
  const uint64_t n = t.sample_count;
  uint64_t sample = 0, time = 0;
  t.times.reserve(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t count = c.u32();
    uint32_t delta = c.u32();
    if (count == 0) continue;
    // The sum is 64 bits wide and cannot wrap; staying within n also keeps the narrowing of sample
    // below lossless.
    if (sample + count > n) return count_mismatch(c, "more", n);
    t.times.push_back({uint32_t(sample), count, delta, time});
    sample += count;
    time += uint64_t(count) * delta;
  }
  if (sample != n) return count_mismatch(c, "fewer", n);
  // parse_tfhd starts a track's fragment samples from this time.
  t.decode_end = time;
  return true;
}

bool read_ctts(const BoxView& box, Track& t) {
  Cursor c(box);
  uint8_t version = c.u8();
  c.u24();
  uint32_t entries = c.u32();
  if (!c.entries_fit(entries, 8)) return false;
  const uint64_t n = t.sample_count;
  uint64_t sample = 0;
  t.offsets.reserve(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t count = c.u32();
    uint32_t off = c.u32();
    if (count == 0) continue;
    if (sample + count > n) return count_mismatch(c, "more", n);
    // Version 1 offsets are signed: 0xFFFFFFFF is widened to the 64-bit pattern of -1, while in
    // version 0 it stays 4294967295. parse_trun widens its offsets the same way.
    uint64_t v = version == 1 ? uint64_t(int64_t(int32_t(off))) : uint64_t(off);
    t.offsets.push_back({uint32_t(sample), count, v});
    sample += count;
  }
  if (sample != n) return count_mismatch(c, "fewer", n);
  return true;
}

bool read_chunk_offsets(const BoxView& box, bool wide, Track& t, const TablesInFile* file) {
  Cursor c(box);
  uint32_t entries;
  if (!table_header(c, entries, wide ? 8 : 4)) return false;
  if (file != nullptr && file->holds(box)) {
    t.chunk_offsets.in_file(file->src, box.body_at + 8, entries, wide ? 8 : 4);
    return true;
  }
  t.chunk_offsets.reserve(entries);
  for (uint32_t i = 0; i < entries; ++i) t.chunk_offsets.push_back(wide ? c.u64() : c.u32());
  return true;
}

// An entry gives only its first chunk, so its samples are counted once the next entry shows where
// it ends. With 10 chunks, entries (1, 3) and (5, 2) cover 4 chunks of 3 and 6 chunks of 2; the
// second run starts at sample 12 and the total of 24 must equal n.
bool read_stsc(const BoxView& box, Track& t) {
  Cursor c(box);
  uint32_t entries;
  if (!table_header(c, entries, 12)) return false;
  const uint64_t n = t.sample_count;
  // Needs the chunk offsets to be read already; without them the count is 0 and the first entry is
  // refused.
  const uint64_t nchunks = t.chunk_offsets.size();
  uint64_t sample = 0;
  t.chunks.reserve(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t first = c.u32();
    uint32_t spc = c.u32();
    uint32_t desc = c.u32();
    if (first == 0 || spc == 0 || first > nchunks)
      return failed(MP4_FAIL_MALFORMED_TABLE,
                    "stsc at %llu: entry %u (first chunk %u, %u samples) outside the %llu chunks", ull(box.at), i + 1,
                    first, spc, ull(nchunks));
    if (t.chunks.empty()) {
      if (first != 1)
        return failed(MP4_FAIL_MALFORMED_TABLE, "stsc at %llu: first entry starts at chunk %u", ull(box.at), first);
    } else {
      StscRunRead& prev = t.chunks.back();
      // First chunks must strictly rise, a repeat being refused too, so the subtraction below
      // cannot wrap.
      if (first - 1 <= prev.first_chunk)
        return failed(MP4_FAIL_MALFORMED_TABLE, "stsc at %llu: entry %u goes back to chunk %u", ull(box.at), i + 1,
                      first);
      sample += uint64_t(first - 1 - prev.first_chunk) * prev.samples_per_chunk;
      if (sample > n) return count_mismatch(c, "more", n);
    }
    t.chunks.push_back({first - 1, spc, uint32_t(sample), desc});
  }
  // The last entry runs to the final chunk. A table without entries leaves the sum at 0, which
  // passes only for a track without samples.
  if (!t.chunks.empty()) {
    const StscRunRead& last = t.chunks.back();
    sample += (nchunks - last.first_chunk) * uint64_t(last.samples_per_chunk);
  }
  if (sample != n) return count_mismatch(c, sample > n ? "more" : "fewer", n);
  return true;
}

bool read_stss(const BoxView& box, Track& t) {
  Cursor c(box);
  uint32_t entries;
  if (!table_header(c, entries, 4)) return false;
  const uint64_t n = t.sample_count;
  // Set even for an empty table, which means no sync samples; add_sync takes a missing table to
  // mean that all samples so far are sync.
  t.has_stss = true;
  t.sync.resize(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t id = c.u32();
    if (id == 0 || id > n)
      return failed(MP4_FAIL_MALFORMED_TABLE, "stss at %llu: sample %u outside the %llu samples", ull(box.at), id,
                    ull(n));
    t.sync[i] = id;
  }
  // mark_key_pictures searches and merges this list, which needs rising order. Entries 1, 5, 5, 3
  // end up as 1, 3, 5.
  if (!std::is_sorted(t.sync.begin(), t.sync.end())) std::sort(t.sync.begin(), t.sync.end());
  t.sync.erase(std::unique(t.sync.begin(), t.sync.end()), t.sync.end());
  return true;
}

bool missing(const Track& t, const char* table) {
  return failed(MP4_FAIL_MISSING, "track %u: %u samples but no %s", t.id, t.sample_count, table);
}

}  // namespace

// The order matters: sizes come first because they set sample_count, and chunk offsets precede
// stsc, which needs their number. A refusal midway leaves the track partly filled.
bool build_tables(const StblBoxes& b, Track& t, const TablesInFile* file) {
  if (b.stsz) {
    if (!read_stsz(*b.stsz, t, file)) return false;
  } else if (b.stz2 && !read_stz2(*b.stz2, t)) {
    return false;
  }
  if (!b.stts) {
    // A track without samples may lack stts and stsc, as when its samples all come from fragments.
    if (t.sample_count != 0) return missing(t, "stts");
  } else if (!read_stts(*b.stts, t)) {
    return false;
  }
  if (b.ctts && !read_ctts(*b.ctts, t)) return false;
  // stco wins when both are present; the flag selects 64-bit entries only when co64 is used.
  if ((b.stco || b.co64) && !read_chunk_offsets(b.stco ? *b.stco : *b.co64, !b.stco, t, file)) return false;
  if (!b.stsc) {
    if (t.sample_count != 0) return missing(t, "stsc");
  } else if (!read_stsc(*b.stsc, t)) {
    return false;
  }
  return !b.stss || read_stss(*b.stss, t);
}

bool parse_elst(const BoxView& box, Track& t) {
  Cursor c(box);
  uint8_t version = c.u8();
  c.u24();
  uint32_t entries = c.u32();
  // An entry is two times of 8 or 4 bytes plus a 4-byte rate: 20 or 12 bytes.
  if (!c.entries_fit(entries, version == 1 ? 20 : 12)) return false;
  t.edits.reserve(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    Edit e;
    if (version == 1) {
      e.duration = c.u64();
      e.media_time = int64_t(c.u64());
    } else {
      e.duration = c.u32();
      // Sign-extended, so that -1, the mark of an empty edit, reads the same in both versions.
      e.media_time = int32_t(c.u32());
    }
    e.rate = int16_t(c.u16());
    // The fraction of the rate is dropped, but must be read to reach the next entry.
    c.u16();
    t.edits.push_back(e);
  }
  return true;
}

}  // namespace vnx::mp4
