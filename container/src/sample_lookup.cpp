// Lookups over a track's sample tables: where a sample lies, its times, its
// sync flag and its description; which boxes the track holds.
#include <algorithm>

#include "read_parse.h"

namespace vnx::mp4 {
namespace {

const TimeRun* time_run(const std::vector<TimeRun>& times, uint32_t s) {
  auto it =
      std::upper_bound(times.begin(), times.end(), s, [](uint32_t v, const TimeRun& r) { return v < r.first_sample; });
  return it == times.begin() ? nullptr : &*(it - 1);
}

}  // namespace

uint64_t Track::sample_offset(uint32_t s) const {
  auto it = std::upper_bound(chunks.begin(), chunks.end(), s,
                             [](uint32_t v, const StscRunRead& r) { return v < r.first_sample; });
  if (it == chunks.begin()) return ~uint64_t(0);
  const StscRunRead& r = *(it - 1);
  uint64_t k = (s - r.first_sample) / r.samples_per_chunk;
  uint64_t chunk = r.first_chunk + k;
  if (chunk >= chunk_offsets.size()) return ~uint64_t(0);
  uint64_t first = r.first_sample + k * r.samples_per_chunk;
  uint64_t before = size_prefix.empty() ? (s - first) * uint64_t(uniform_size) : size_prefix[s] - size_prefix[first];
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

bool Track::sample_sync(uint32_t s) const { return !has_stss || std::binary_search(sync.begin(), sync.end(), s + 1); }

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
  auto it = std::upper_bound(chunks.begin(), chunks.end(), s,
                             [](uint32_t v, const StscRunRead& r) { return v < r.first_sample; });
  return it == chunks.begin() ? 0 : (it - 1)->desc;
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
