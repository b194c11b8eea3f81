// Where samples lie on the movie timeline: the composition offset of each
// sample and one constant offset per track from its edit list, as FFmpeg
// presents the file.
#pragma once

#include <cstdint>
#include <optional>

#include "mp4v2/mp4v2.h"

namespace vnx::play {

// Track ticks to add to a sample's presentation time (decode time plus its
// composition offset) to put it on the movie timeline: leading empty edits
// delay the track, the first edit with media moves its start. Video starts
// at the earliest picture its edit presents, audio at the edit's media time
// (the decoder skips into the sample that holds it). Without an edit list 0,
// or for movie fragments the most negative composition offset (FFmpeg keeps
// their decode times). Made once at open; looks at a few samples only.
int64_t track_time_offset(MP4FileHandle h, MP4TrackId track, bool video);

// Presentation time of a sample on the movie timeline, in track ticks;
// negative for what comes before the track's start (an encoder's priming, or
// pictures a trimming edit cuts off that later ones need). nullopt for no
// such sample.
std::optional<int64_t> movie_ticks(MP4FileHandle h, MP4TrackId track, MP4SampleId id, int64_t offset);

// The same in ms, rounded down; what lies before the start counts as 0.
// UINT64_MAX for no such sample.
uint64_t movie_ms(MP4FileHandle h, MP4TrackId track, MP4SampleId id, int64_t offset, uint32_t scale);

}  // namespace vnx::play
