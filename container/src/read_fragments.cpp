// Movie fragments: the runs of every moof/traf appended to their track's
// sample tables, so that a fragmented file reads sample by sample as a flat
// one does. Defaults come from trex, then tfhd; sample data lies relative to
// the moof, to tfhd's base offset, or after the previous run.
#include <algorithm>

#include "read_parse.h"

namespace vnx::mp4 {
namespace {

// tfhd flags
constexpr uint32_t kBaseOffset = 0x1, kDescIndex = 0x2, kDefDuration = 0x8, kDefSize = 0x10, kDefFlags = 0x20,
                   kBaseIsMoof = 0x20000;
// trun flags
constexpr uint32_t kDataOffset = 0x1, kFirstFlags = 0x4, kDuration = 0x100, kSize = 0x200, kFlags = 0x400,
                   kCtsOffset = 0x800;
// sample flags: not a sync sample, or depends on others
constexpr uint32_t kNonSync = 0x10000, kDependsYes = 0x1000000;
constexpr uint32_t kMaxSamples = 0xFFFFFFF0u;

struct Traf {
  Track* track = nullptr;
  uint32_t desc = 1, duration = 0, size = 0, flags = 0;
  uint64_t base = 0;  // where the first run's data offset counts from
  uint64_t next = 0;  // where a run without a data offset starts
  uint64_t time = 0;  // decode time of the next sample
};

void add_size(Track& t, uint32_t size) {
  if (!t.sizes.varies()) {
    if (t.sample_count == 0 || size == t.sizes.uniform) {
      t.sizes.uniform = size;
      return;
    }
    t.sizes.reserve(uint64_t(t.sample_count) + 1);
    for (uint32_t i = 0; i < t.sample_count; ++i) t.sizes.push_back(t.sizes.uniform);
  }
  t.sizes.push_back(size);
}

void add_time(Track& t, uint64_t time, uint32_t delta) {
  if (!t.times.empty()) {
    TimeRun& r = t.times.back();
    if (r.delta == delta && r.first_time + uint64_t(r.count) * r.delta == time) {
      ++r.count;
      return;
    }
  }
  t.times.push_back({t.sample_count, 1, delta, time});
}

void add_offset(Track& t, uint64_t offset) {
  if (t.offsets.empty()) {
    if (offset == 0) return;
    if (t.sample_count != 0) t.offsets.push_back({0, t.sample_count, 0});
  }
  OffsetRun* r = t.offsets.empty() ? nullptr : &t.offsets.back();
  if (r && r->offset == offset && r->first_sample + r->count == t.sample_count) {
    ++r->count;
    return;
  }
  t.offsets.push_back({t.sample_count, 1, offset});
}

void add_sync(Track& t, bool sync) {
  if (!sync && !t.has_stss) {
    // Every sample so far was a sync sample.
    t.has_stss = true;
    t.sync.resize(t.sample_count);
    for (uint32_t i = 0; i < t.sample_count; ++i) t.sync[i] = i + 1;
  }
  if (sync && t.has_stss) t.sync.push_back(t.sample_count + 1);
}

void add_sample(Track& t, uint32_t size, uint64_t time, uint32_t duration, uint64_t offset, bool sync) {
  add_size(t, size);
  t.max_size = std::max(t.max_size, size);
  t.min_size = t.sample_count == 0 ? size : std::min(t.min_size, size);
  t.total_bytes += size;
  add_time(t, time, duration);
  add_offset(t, offset);
  add_sync(t, sync);
  ++t.sample_count;
}

// The samples from first_sample on, starting at start in the file, make one chunk.
void add_chunk(Track& t, const Traf& f, uint64_t start, uint32_t first_sample) {
  const uint32_t added = t.sample_count - first_sample;
  if (added == 0) return;
  t.decode_end = f.time;
  t.fragmented = true;
  const uint32_t chunk = uint32_t(t.chunk_offsets.size());
  t.chunk_offsets.push_back(start);
  if (t.chunks.empty() || t.chunks.back().samples_per_chunk != added || t.chunks.back().desc != f.desc)
    t.chunks.push_back({chunk, added, first_sample, f.desc});
}

bool parse_tfhd(const BoxView& b, const TrackIndex& tracks, Traf& f) {
  Cursor c(b);
  const uint32_t flags = c.u32() & 0xFFFFFF;
  const uint32_t id = c.u32();
  uint64_t base = (flags & kBaseOffset) ? c.u64() : 0;
  Track* t = tracks.find(id);
  const uint32_t desc = (flags & kDescIndex) ? c.u32() : 0;
  const uint32_t duration = (flags & kDefDuration) ? c.u32() : 0;
  const uint32_t size = (flags & kDefSize) ? c.u32() : 0;
  const uint32_t sflags = (flags & kDefFlags) ? c.u32() : 0;
  if (!c.check()) return false;
  f.track = t;
  if (t == nullptr) return true;  // a track the movie does not hold: its runs are passed over
  f.desc = (flags & kDescIndex) ? desc : t->trex.desc;
  f.duration = (flags & kDefDuration) ? duration : t->trex.duration;
  f.size = (flags & kDefSize) ? size : t->trex.size;
  f.flags = (flags & kDefFlags) ? sflags : t->trex.flags;
  if (flags & kBaseOffset) f.base = base;
  f.next = f.base;
  f.time = t->decode_end;
  return true;
}

bool parse_tfdt(const BoxView& b, Traf& f) {
  Cursor c(b);
  uint8_t version = c.u8();
  c.u24();
  uint64_t time = version == 1 ? c.u64() : c.u32();
  if (!c.check()) return false;
  // Decode times only move on: a fragment that starts earlier follows the last one.
  if (f.track && time >= f.track->decode_end) f.time = time;
  return true;
}

bool parse_trun(const BoxView& b, Traf& f, uint64_t file_size, uint64_t& budget) {
  Cursor c(b);
  const uint8_t version = c.u8();
  const uint32_t flags = c.u24();
  const uint32_t count = c.u32();
  const int32_t data_offset = (flags & kDataOffset) ? int32_t(c.u32()) : 0;
  const uint32_t first_flags = (flags & kFirstFlags) ? c.u32() : f.flags;
  if (!c.check()) return false;
  const uint64_t entry = 4 * ((flags & kDuration ? 1 : 0) + (flags & kSize ? 1 : 0) + (flags & kFlags ? 1 : 0) +
                              (flags & kCtsOffset ? 1 : 0));
  if (!c.entries_fit(count, entry)) return false;
  Track* t = f.track;
  if (t == nullptr || count == 0) return true;
  // The tables of moov become per-sample ones below: they may not claim
  // more samples than the file has bytes.
  if (!t->fragmented && t->sample_count > file_size)
    return failed(MP4_FAIL_LIMIT, "trun at %llu: track %u already claims %u samples in a file of %llu bytes", ull(b.at),
                  t->id, t->sample_count, ull(file_size));
  uint64_t pos = f.next;
  if (flags & kDataOffset) {
    if (data_offset < 0 && f.base < uint64_t(-int64_t(data_offset)))
      return c.fail(MP4_FAIL_MALFORMED_BOX, "data offset before the start of the file");
    pos = f.base + uint64_t(int64_t(data_offset));
  }
  if (t->sample_count > kMaxSamples - std::min(count, kMaxSamples))
    return failed(MP4_FAIL_LIMIT, "trun at %llu: track %u would hold more than %u samples", ull(b.at), t->id,
                  kMaxSamples);
  const bool audio = std::char_traits<char>::compare(t->handler, "soun", 4) == 0;
  const uint32_t first_sample = t->sample_count;
  const uint64_t start = pos;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t duration = (flags & kDuration) ? c.u32() : f.duration;
    const uint32_t size = (flags & kSize) ? c.u32() : f.size;
    const uint32_t sflags = (flags & kFlags) ? c.u32() : i == 0 ? first_flags : f.flags;
    const uint32_t cts = (flags & kCtsOffset) ? c.u32() : 0;
    // A sample whose bytes lie past the end of the file is no sample (an
    // unfinished fragment). Every sample costs at least a byte of the file's
    // budget, so runs of empty samples cannot claim more than the file holds.
    const uint64_t cost = std::max<uint32_t>(size, 1);
    if (pos > file_size || size > file_size - pos || cost > budget) break;
    budget -= cost;
    add_sample(*t, size, f.time, duration, version == 1 ? uint64_t(int64_t(int32_t(cts))) : uint64_t(cts),
               audio || !(sflags & (kNonSync | kDependsYes)));
    f.time += duration;
    pos += size;
  }
  f.next = pos;
  add_chunk(*t, f, start, first_sample);
  return true;
}

bool parse_traf(const BoxView& traf, const TrackIndex& tracks, uint64_t moof_at, uint64_t& implicit, uint64_t file_size,
                uint64_t& budget) {
  Traf f;
  f.base = implicit;
  ChildBoxes it(traf);
  BoxView b;
  bool have_tfhd = false;
  while (it.next(b)) {
    if (b.type == fourcc("tfhd") && !have_tfhd) {
      if (!parse_tfhd(b, tracks, f)) return false;
      have_tfhd = true;
      Cursor flags(b);
      if (flags.u32() & kBaseIsMoof) f.base = f.next = moof_at;
    } else if (b.type == fourcc("tfdt") && have_tfhd) {
      if (!parse_tfdt(b, f)) return false;
    } else if (b.type == fourcc("trun") && have_tfhd) {
      if (!parse_trun(b, f, file_size, budget)) return false;
    }
  }
  if (it.bad()) return false;
  if (have_tfhd) implicit = f.next;  // without one the traf names no track and is passed over
  return true;
}

// Whether the sample of size bytes at offset, its NAL units behind length fields of
// length_size bytes, starts a picture that needs no other: IDR (H.264) or IRAP (H.265), as
// FFmpeg's parsers flag key frames. Units before the first slice (AUD, SEI, parameter sets)
// are passed over, at most kMaxUnits of them.
bool key_picture(Source& src, uint64_t offset, uint64_t size, uint32_t length_size, bool hevc, bool& ok) {
  constexpr int kMaxUnits = 16;
  uint8_t h[6];
  uint64_t pos = 0;
  for (int i = 0; i < kMaxUnits && size - pos >= length_size + 2; ++i) {
    const uint64_t at = offset + pos;
    if (!src.read_at(at, h, length_size + 2)) {
      ok = failed(MP4_FAIL_IO, "sample at %llu: reading its NAL unit header failed", ull(at));
      return false;
    }
    uint64_t unit = 0;
    for (uint32_t k = 0; k < length_size; ++k) unit = unit << 8 | h[k];
    if (unit == 0 || unit > size - pos - length_size) return false;  // no unit: no picture
    const uint8_t b = h[length_size];
    if (hevc) {
      const uint32_t type = (b >> 1) & 0x3F;
      if (type < 32) return type >= 16 && type <= 23;
    } else {
      const uint32_t type = b & 0x1F;
      if (type == 5) return true;
      if (type >= 1 && type <= 4) return false;
    }
    pos += length_size + unit;
  }
  return false;
}

}  // namespace

bool mark_key_pictures(Source& src, std::vector<Track>& tracks, const std::vector<uint32_t>& first) {
  for (size_t i = 0; i < tracks.size() && i < first.size(); ++i) {
    Track& t = tracks[i];
    if (!t.fragmented || !t.has_stss || std::char_traits<char>::compare(t.handler, "vide", 4) != 0) continue;
    std::vector<uint32_t> found;
    auto sync = t.sync.begin();
    // Reading every sample at open would read the whole file: only a sample at least half the
    // size of the last key picture before it is looked at (pictures that need no other are
    // large beside those that do).
    uint64_t key_size = 0;
    for (uint32_t s = first[i]; s < t.sample_count; ++s) {
      const uint64_t size = t.sample_size(s);
      sync = std::lower_bound(sync, t.sync.end(), s + 1);
      if (sync != t.sync.end() && *sync == s + 1) {
        key_size = size;
        continue;
      }
      if (size == 0 || size < key_size / 2) continue;
      const SampleDesc* d = t.desc(t.sample_desc(s));
      if (d == nullptr || !(d->has_avcc || d->has_hvcc) || d->length_size == 0) continue;
      const uint64_t offset = t.sample_offset(s);
      if (offset > src.size() || size > src.size() - offset) continue;
      bool ok = true;
      if (key_picture(src, offset, size, d->length_size, d->has_hvcc, ok)) {
        found.push_back(s + 1);
        key_size = size;
      }
      if (!ok) return false;
    }
    if (found.empty()) continue;
    std::vector<uint32_t> merged(t.sync.size() + found.size());
    std::merge(t.sync.begin(), t.sync.end(), found.begin(), found.end(), merged.begin());
    t.sync = std::move(merged);
  }
  return true;
}

bool parse_mvex(const BoxView& mvex, const TrackIndex& tracks) {
  ChildBoxes it(mvex);
  BoxView b;
  while (it.next(b)) {
    if (b.type != fourcc("trex")) continue;
    Cursor c(b);
    c.u32();
    uint32_t id = c.u32();
    Track::FragmentDefaults d;
    d.desc = c.u32();
    d.duration = c.u32();
    d.size = c.u32();
    d.flags = c.u32();
    if (!c.check()) return false;
    if (Track* t = tracks.find(id)) t->trex = d;
  }
  return !it.bad();
}

bool parse_moof(const BoxView& moof, const TrackIndex& tracks, uint64_t file_size, uint64_t& budget) {
  ChildBoxes it(moof);
  BoxView b;
  uint64_t implicit = moof.at;  // the first traf's data counts from the moof
  while (it.next(b))
    if (b.type == fourcc("traf") && !parse_traf(b, tracks, moof.at, implicit, file_size, budget)) return false;
  return !it.bad();
}

}  // namespace vnx::mp4
