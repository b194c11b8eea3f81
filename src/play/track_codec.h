// The codec of a stored video track.
#pragma once

#include "mp4v2/mp4v2.h"

namespace vnx::play {

inline constexpr int kTrackCodecH264 = 1;
inline constexpr int kTrackCodecH265 = 2;

// By the track's sample entry (every one of them when it has several, all of one
// codec): "avc1"/"avc3" give kTrackCodecH264,
// "hev1"/"hvc1" kTrackCodecH265. 0 on success; -1 with *codec = -1 for any
// other name; -1 with *codec untouched for a null handle.
[[nodiscard]] int get_track_codec(MP4FileHandle file, MP4TrackId track, int* codec);

}  // namespace vnx::play
