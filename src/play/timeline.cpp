// The movie timeline of a track (see timeline.h).
#include "play/timeline.h"

#include <algorithm>

namespace vnx::play {
namespace {

__extension__ typedef unsigned __int128 Wide;

// Samples looked at after the edit's start before giving up on an earlier
// picture (pictures are reordered over a few frames only).
constexpr uint32_t kMaxScan = 1024;
// Key frames looked at before the edit's start: one shown after it is decoded
// just before it.
constexpr uint32_t kMaxKeySteps = 16;

// The signed composition offset: stored in 32 bits (a version 0 ctts too is
// read as signed, as FFmpeg does).
int64_t composition_offset(MP4FileHandle h, MP4TrackId track, MP4SampleId id) {
  const MP4Duration ct = MP4GetSampleRenderingOffset(h, track, id);
  if (ct == MP4_INVALID_DURATION) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(ct));
}

// a * b / c rounded to the nearest, halves away from zero (av_rescale).
int64_t rescale(uint64_t a, uint32_t b, uint32_t c) {
  const Wide v = (static_cast<Wide>(a) * b + c / 2) / c;
  return v > static_cast<Wide>(INT64_MAX / 4) ? INT64_MAX / 4 : static_cast<int64_t>(v);
}

// Decode time as a signed value; huge times are kept apart from the offsets.
int64_t decode_time(MP4FileHandle h, MP4TrackId track, MP4SampleId id) {
  const MP4Timestamp t = MP4GetSampleTime(h, track, id);
  return static_cast<int64_t>(std::min<MP4Timestamp>(t, INT64_MAX / 4));
}

// Video: the pictures a trimming edit keeps start at its earliest
// presentation time at or after the edit's media time; the track is moved so
// that picture lands on the edit's start (or the first decoded picture's
// decode time, when that is later).
int64_t video_start(MP4FileHandle h, MP4TrackId track, int64_t media, int64_t length) {
  const uint32_t n = MP4GetTrackNumberOfSamples(h, track);
  if (n == 0) return media;
  // From the key frame shown at or before the edit's media time.
  MP4SampleId id = MP4GetSampleIdFromTime(h, track, static_cast<MP4Timestamp>(media), false);
  if (id == MP4_INVALID_SAMPLE_ID || id > n) id = media <= 0 ? 1 : n;
  for (uint32_t steps = 0; steps < kMaxKeySteps; ++steps) {
    const MP4SampleId key = MP4GetSyncSampleAtOrBefore(h, track, id);
    if (key == MP4_INVALID_SAMPLE_ID) break;
    id = key;
    if (key == 1 || decode_time(h, track, key) + composition_offset(h, track, key) <= media) break;
    id = key - 1;
  }
  std::optional<int64_t> first;  // decode time of the first picture inside the edit
  std::optional<int64_t> earliest;
  int64_t shift = 0;  // the most negative composition offset seen
  for (uint32_t seen = 0; id <= n && seen < kMaxScan; ++id, ++seen) {
    const int64_t dts = decode_time(h, track, id);
    const int64_t ct = composition_offset(h, track, id);
    shift = std::max(shift, -ct);
    // No later picture is shown before its decode time less the offsets.
    if (earliest && dts - shift >= *earliest) break;
    const int64_t pts = dts + ct;
    if (pts < media || (length > 0 && pts >= media + length)) continue;
    if (!first) first = dts;
    earliest = earliest ? std::min(*earliest, pts) : pts;
  }
  if (!earliest) return media;
  return std::max(*first - shift, *earliest);
}

// Fragments keep their decode times (tfdt) and FFmpeg moves their pictures
// later by the most negative composition offset, so none comes before its
// decode time.
int64_t fragment_shift(MP4FileHandle h, MP4TrackId track) {
  const uint32_t n = std::min(MP4GetTrackNumberOfSamples(h, track), kMaxScan);
  int64_t shift = 0;
  for (MP4SampleId id = 1; id <= n; ++id) shift = std::max(shift, -composition_offset(h, track, id));
  return shift;
}

}  // namespace

int64_t track_time_offset(MP4FileHandle h, MP4TrackId track, bool video) {
  const MP4EditId edits = MP4GetTrackNumberOfEdits(h, track);
  const uint32_t movieScale = MP4GetTimeScale(h);
  const uint32_t trackScale = MP4GetTrackTimeScale(h, track);
  if (edits == 0) return MP4IsFragmented(h) ? fragment_shift(h, track) : 0;
  if (movieScale == 0 || trackScale == 0) return 0;
  int64_t empty = 0;  // leading empty edits, in track ticks
  for (MP4EditId e = 1; e <= edits && e != 0; ++e) {
    const int64_t length = rescale(MP4GetTrackEditDuration(h, track, e), trackScale, movieScale);
    const MP4Timestamp media = MP4GetTrackEditMediaStart(h, track, e);
    if (media == MP4_INVALID_TIMESTAMP) {
      empty = std::min(empty + length, INT64_MAX / 4);
      continue;
    }
    const int64_t m = static_cast<int64_t>(std::min<MP4Timestamp>(media, INT64_MAX / 4));
    return empty - (video ? video_start(h, track, m, length) : m);
  }
  return empty;
}

std::optional<int64_t> movie_ticks(MP4FileHandle h, MP4TrackId track, MP4SampleId id, int64_t offset) {
  const MP4Timestamp t = MP4GetSampleTime(h, track, id);
  if (t == MP4_INVALID_TIMESTAMP) return std::nullopt;
  return static_cast<int64_t>(std::min<MP4Timestamp>(t, INT64_MAX / 4)) + composition_offset(h, track, id) + offset;
}

uint64_t movie_ms(MP4FileHandle h, MP4TrackId track, MP4SampleId id, int64_t offset, uint32_t scale) {
  const std::optional<int64_t> t = movie_ticks(h, track, id, offset);
  if (!t || scale == 0) return UINT64_MAX;
  if (*t <= 0) return 0;
  // 64 bits while the product fits: the 128-bit division is a library call.
  if (*t <= INT64_MAX / 1000) return static_cast<uint64_t>(*t) * 1000 / scale;
  return static_cast<uint64_t>(static_cast<Wide>(*t) * 1000 / scale);
}

}  // namespace vnx::play
