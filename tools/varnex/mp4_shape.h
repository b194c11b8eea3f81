// What an MP4 file's box layout shows, read by the tool itself, to say why the playback calls
// refuse a file and which kind of file it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vnx::tool {

// One track of the movie box as its boxes show it.
struct TrackShape {
  std::uint32_t id = 0;              // tkhd
  std::string handler;               // hdlr: "vide", "soun", ...
  std::vector<std::string> entries;  // the sample entries of stsd, in order ("avc1", "mp4a", ...)
  std::uint32_t edits = 0;           // entries of its edit list (elst), 0 without one
};

struct Mp4Shape {
  bool ftyp = false;        // the first box is ftyp
  std::string major_brand;  // as it stands in the file ('?' for bytes that are no letters)
  std::vector<std::string> compatible_brands;
  bool moov = false, moof = false, mvex = false, mdat = false;
  bool cut_short = false;     // a box runs past the end of the file
  bool h26x_track = false;    // a sample entry avc1/avc3/hev1/hvc1 in the movie box
  bool private_kind = false;  // the movie box holds a recorder's own boxes (an SDV head or index)
  std::vector<TrackShape> tracks;
};

// The track playback plays: the first video track whose sample entries are all H.264
// (avc1/avc3) or all H.265 (hvc1/hev1); nullptr when there is none.
const TrackShape* played_track(const Mp4Shape& s);

// Walks the boxes of `path` (bounded: the top level and the movie box's track tables).
// False with *why set when the file cannot be read.
bool read_mp4_shape(const std::string& path, Mp4Shape* out, std::string* why);

// Why the playback calls cannot open a file of this shape, in plain words; `path` is named in
// the repair command for an unfinished recording.
std::string unplayable_reason(const Mp4Shape& s, const std::string& path);

// Empty when `path` holds a whole movie box; else why not, in the words of unplayable_reason
// (a recording whose close could not write its last bytes is an unfinished one).
std::string unfinished_reason(const std::string& path);

}  // namespace vnx::tool
