// The codec of a stored video track, by the name of its sample entry.
#include "play/track_codec.h"

#include <cstring>

namespace vnx::play {

namespace {

int codec_of(const char* name) {
  if (name == nullptr) return -1;
  if (std::strcmp(name, "avc1") == 0 || std::strcmp(name, "avc3") == 0) return kTrackCodecH264;
  if (std::strcmp(name, "hev1") == 0 || std::strcmp(name, "hvc1") == 0) return kTrackCodecH265;
  return -1;
}

}  // namespace

int get_track_codec(MP4FileHandle file, MP4TrackId track, int* codec) {
  if (file == nullptr || codec == nullptr) return -1;
  const char* name = MP4GetTrackMediaDataName(file, track);
  *codec = codec_of(name);
  // A track with several sample descriptions has no single entry name: it plays when
  // every description is of one codec.
  const uint32_t n = name == nullptr ? MP4GetTrackNumberOfSampleDescriptions(file, track) : 0;
  for (uint32_t i = 1; i <= n; ++i) {
    const int c = codec_of(MP4GetSampleDescriptionName(file, track, i));
    if (c == -1 || (i > 1 && c != *codec)) {
      *codec = -1;
      break;
    }
    *codec = c;
  }
  return *codec == -1 ? -1 : 0;
}

}  // namespace vnx::play
