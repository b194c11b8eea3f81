// Lookups over a track's sample tables: where a sample lies, its times, its
// sync flag and its description; which boxes the track holds.
#include <algorithm>
#include <new>

#include "read_parse.h"

namespace vnx::mp4 {
namespace {

// The last run whose first sample is at or before s (null when none), as upper_bound would
// find it: first the run at hint and the one after it, then a binary search. hint becomes the
// run found.
template <typename Run>
const Run* run_of(const std::vector<Run>& runs, uint32_t s, uint32_t& hint) {
  const size_t n = runs.size();
  for (size_t i = hint; i < n && i <= size_t(hint) + 1; ++i) {
    if (runs[i].first_sample <= s && (i + 1 == n || runs[i + 1].first_sample > s)) {
      hint = uint32_t(i);
      return &runs[i];
    }
  }
  auto it = std::upper_bound(runs.begin(), runs.end(), s, [](uint32_t v, const Run& r) { return v < r.first_sample; });
  if (it == runs.begin()) return nullptr;
  hint = uint32_t(it - 1 - runs.begin());
  return &*(it - 1);
}

}  // namespace

// ---- entries left in the file ------------------------------------------------

void Entries::in_file(Source* src, uint64_t at, uint64_t count, unsigned width) {
  src_ = src;
  at_ = at;
  in_file_ = count;
  width_ = width == 8 ? 8 : 4;
  first_ = have_ = 0;
}

bool Entries::fill(uint64_t i) const {
  if (i >= first_ && i - first_ < have_) return true;
  if (!window_) window_.reset(new (std::nothrow) uint8_t[kWindowBytes]);
  if (!window_ || src_ == nullptr) return false;
  // Whole windows from the start of the table: reading backwards refills as
  // seldom as reading forwards.
  const uint64_t per = kWindowBytes / width_;
  const uint64_t start = i - i % per;
  const uint64_t n = std::min(per, in_file_ - start);
  have_ = 0;
  if (!src_->read_direct(at_ + start * width_, window_.get(), n * width_)) return false;
  first_ = start;
  have_ = n;
  return true;
}

bool SampleSizes::in_file(Source* src, uint64_t at, uint32_t count, uint32_t& largest, uint32_t& smallest,
                          uint64_t& total) {
  entries_.in_file(src, at, count, 4);
  marks_.assign(1, 0);
  marks_.reserve(count / kMark + 1);
  uint64_t sum = 0, n = 0;
  uint32_t mx = 0, mn = count ? UINT32_MAX : 0;
  const bool ok = entries_.each([&](uint64_t v) {
    sum += v;
    mx = std::max(mx, uint32_t(v));
    mn = std::min(mn, uint32_t(v));
    if (++n % kMark == 0) marks_.push_back(sum);
  });
  sum_ = sum;
  largest = mx;
  smallest = mn;
  total = sum;
  return ok;
}

void SampleSizes::push_back(uint32_t size) {
  if (marks_.empty()) marks_.push_back(0);
  entries_.push_back(size);
  sum_ += size;
  if (entries_.size() % kMark == 0) marks_.push_back(sum_);
}

uint64_t SampleSizes::of(uint32_t s) const {
  if (!varies()) return uniform;
  uint64_t v;
  return entries_.get(s, v) ? v : kUnreadable;
}

uint64_t SampleSizes::before(uint32_t s) const {
  const uint64_t k = s / kMark;
  if (k >= marks_.size()) return kUnreadable;
  uint64_t sum = marks_[k];
  for (uint64_t i = k * kMark; i < s; ++i) {
    uint64_t v;
    if (!entries_.get(i, v)) return kUnreadable;
    sum += v;
  }
  return sum;
}

uint64_t SampleSizes::between(uint32_t a, uint32_t b) const {
  if (a >= b) return 0;
  if (!varies()) return uint64_t(b - a) * uniform;
  if (b - a <= kMark) {
    uint64_t sum = 0;
    for (uint32_t i = a; i < b; ++i) {
      uint64_t v;
      if (!entries_.get(i, v)) return kUnreadable;
      sum += v;
    }
    return sum;
  }
  const uint64_t from = before(a), to = before(b);
  return from == kUnreadable || to == kUnreadable || to < from ? kUnreadable : to - from;
}

// ---- lookups -------------------------------------------------------------------

void Track::find_chunk(uint32_t s) const {
  Cursors& c = cursors;
  if (c.in_chunk && s >= c.first && s < c.end) return;
  // The first sample of the chunk after the one found last, in the same run: no division.
  const bool next = c.in_chunk && s == c.end;
  c.in_chunk = false;
  c.placed = false;
  const StscRunRead* r = run_of(chunks, s, c.chunk_run);
  if (r == nullptr || r->samples_per_chunk == 0 || s >= sample_count) return;
  uint64_t chunk, first;
  if (next && c.chunk_run == c.run) {
    chunk = c.chunk + 1;
    first = s;
  } else {
    const uint64_t k = (s - r->first_sample) / r->samples_per_chunk;
    chunk = r->first_chunk + k;
    first = r->first_sample + k * r->samples_per_chunk;
  }
  if (chunk >= chunk_offsets.size()) return;
  c.run = c.chunk_run;
  c.chunk = chunk;
  c.first = uint32_t(first);
  c.end = uint32_t(std::min<uint64_t>(first + r->samples_per_chunk, sample_count));
  c.in_chunk = true;
}

uint64_t Track::sample_offset(uint32_t s) const {
  find_chunk(s);
  Cursors& c = cursors;
  if (!c.in_chunk) return ~uint64_t(0);
  uint64_t at, before, off;
  if (c.placed && c.sample <= s) {
    // Later in the chunk of the sample placed last: only the sizes between the two.
    at = c.offset;
    before = sizes.between(c.sample, s);
    if (before == SampleSizes::kUnreadable) return ~uint64_t(0);
  } else {
    before = sizes.between(c.first, s);
    if (before == SampleSizes::kUnreadable || !chunk_offsets.get(c.chunk, at)) return ~uint64_t(0);
  }
  if (__builtin_add_overflow(at, before, &off)) return ~uint64_t(0);
  c.placed = true;
  c.sample = s;
  c.offset = off;
  return off;
}

uint32_t Track::chunk_rest(uint32_t s) const {
  find_chunk(s);
  return cursors.in_chunk ? cursors.end - s : 0;
}

uint64_t Track::sample_time(uint32_t s) const {
  const TimeRun* r = run_of(times, s, cursors.time_run);
  return r ? r->first_time + uint64_t(s - r->first_sample) * r->delta : 0;
}

uint32_t Track::sample_delta(uint32_t s) const {
  const TimeRun* r = run_of(times, s, cursors.time_run);
  return r ? r->delta : 0;
}

uint64_t Track::sample_render_offset(uint32_t s) const {
  const OffsetRun* r = run_of(offsets, s, cursors.offset_run);
  return r ? r->offset : 0;
}

bool Track::sample_sync(uint32_t s) const {
  if (!has_stss) return true;
  // The first sync sample at or after s + 1, as lower_bound finds it: the one found last or
  // the one after it first.
  const uint32_t id = s + 1;
  const size_t n = sync.size();
  size_t i = cursors.sync;
  auto first_at_or_after = [&](size_t k) {
    return k <= n && (k == n || sync[k] >= id) && (k == 0 || sync[k - 1] < id);
  };
  if (!first_at_or_after(i)) {
    i = first_at_or_after(i + 1) ? i + 1 : size_t(std::lower_bound(sync.begin(), sync.end(), id) - sync.begin());
  }
  cursors.sync = uint32_t(i);
  return i < n && sync[i] == id;
}

MP4SampleId Track::sync_at_or_before(MP4SampleId id) const {
  if (id == 0 || id > sample_count) return MP4_INVALID_SAMPLE_ID;
  if (!has_stss) return id;
  auto s = std::upper_bound(sync.begin(), sync.end(), id);
  return s == sync.begin() ? MP4_INVALID_SAMPLE_ID : *(s - 1);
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

uint32_t Track::sample_desc(uint32_t s) const {
  const StscRunRead* r = run_of(chunks, s, cursors.chunk_run);
  return r ? r->desc : 0;
}

bool Track::has_box(std::string_view dotted) const {
  uint64_t h = kTrakPath;
  while (!dotted.empty()) {
    size_t dot = dotted.find('.');
    std::string_view name = dotted.substr(0, dot);
    if (name.size() != 4) return false;
    FourCC code = 0;
    for (char c : name) code = (code << 8) | uint8_t(c);
    h = path_hash(h, code);
    dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
  }
  return h != kTrakPath && std::binary_search(box_paths.begin(), box_paths.end(), h);
}

}  // namespace vnx::mp4
