// What an MP4 file's box layout shows, read by the tool itself, to say why the playback calls
// refuse a file and which kind of file it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vnx::tool {

struct Mp4Shape {
  bool ftyp = false;        // the first box is ftyp
  std::string major_brand;  // as it stands in the file ('?' for bytes that are no letters)
  std::vector<std::string> compatible_brands;
  bool moov = false, moof = false, mvex = false, mdat = false;
  bool cut_short = false;     // a box runs past the end of the file
  bool h26x_track = false;    // a sample entry avc1/avc3/hev1/hvc1 in the movie box
  bool private_kind = false;  // the movie box holds a recorder's own boxes (an SDV head or index)
};

// Walks the boxes of `path` (bounded: the top level and the movie box's track tables).
// False with *why set when the file cannot be read.
bool read_mp4_shape(const std::string& path, Mp4Shape* out, std::string* why);

// Why the playback calls cannot open a file of this shape, in plain words; `path` is named in
// the repair command for an unfinished recording.
std::string unplayable_reason(const Mp4Shape& s, const std::string& path);

}  // namespace vnx::tool
