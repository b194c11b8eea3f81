// The codec of a stored video track, by the name of its sample entry.
#include "play/track_codec.h"

#include <cstring>

namespace vnx::play {

int get_track_codec(MP4FileHandle file, MP4TrackId track, int* codec) {
  if (file == nullptr || codec == nullptr) return -1;
  const char* name = MP4GetTrackMediaDataName(file, track);
  if (name != nullptr) {
    if (std::strcmp(name, "avc1") == 0 || std::strcmp(name, "avc3") == 0) {
      *codec = kTrackCodecH264;
      return 0;
    }
    if (std::strcmp(name, "hev1") == 0 || std::strcmp(name, "hvc1") == 0) {
      *codec = kTrackCodecH265;
      return 0;
    }
  }
  *codec = -1;
  return -1;
}

}  // namespace vnx::play
