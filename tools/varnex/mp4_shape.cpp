// A bounded walk over an MP4 file's boxes: enough to tell a fragmented file, an unfinished
// recording, a cut-off file and a file without H.264/H.265 video apart.
#include "mp4_shape.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli.h"

namespace vnx::tool {

namespace {

// Reads box headers with pread, collects what they show in an Mp4Shape, and turns that shape into
// a verdict on the file. boxes_in steps over sibling boxes and gives each to visit, which notes
// its facts and calls boxes_in again for the few containers worth entering. Both work on the same
// Walk, so the box budget and the result are shared by all levels. The functions after the walk
// judge the finished shape and do not go back to the boxes.
constexpr int kMaxDepth = 8;
constexpr std::uint64_t kMaxBoxes = 100000;  // a walk this long has seen what it needs

// Big-endian, as MP4 stores its numbers: 00 00 00 20 gives 32. The casts come before the shifts so
// that a first byte of 0x80 or more is not shifted into the sign bit of an int.
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::string printable(const std::uint8_t* p) {
  std::string s(reinterpret_cast<const char*>(p), 4);
  // Works whether char is signed or not: a byte such as 0xA9 is either negative or above 0x7E, and
  // becomes '?' both ways.
  for (char& c : s)
    if (c < 0x20 || c > 0x7E) c = '?';
  return s;
}

struct Walk {
  int fd;
  std::uint64_t file_size;
  std::uint64_t boxes = 0;
  Mp4Shape* out;

  bool read_at(std::uint64_t at, void* buf, std::size_t n) const {
    // A short read counts as a failure, so callers never look at a half-filled buffer.
    return ::pread(fd, buf, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  }

  // The boxes in [begin, end) of a parent of type `parent` (0 at the top level).
  void boxes_in(std::uint64_t begin, std::uint64_t end, std::uint32_t parent, int depth) {
    std::uint64_t at = begin;
    // The budget is counted in the Walk, not per call, so nested boxes and stsd entries use it up
    // as well. Fewer than 8 bytes left over cannot hold a header and are passed over without
    // setting cut_short.
    while (at + 8 <= end && boxes++ < kMaxBoxes) {
      std::uint8_t h[16];
      if (!read_at(at, h, 8)) return;
      std::uint64_t size = be32(h);
      std::uint64_t header = 8;
      // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes the
      // header 16 bytes long.
      if (size == 1) {
        if (at + 16 > end || !read_at(at + 8, h + 8, 8)) {
          out->cut_short = true;
          return;
        }
        size = static_cast<std::uint64_t>(be32(h + 8)) << 32 | be32(h + 12);
        header = 16;
      } else if (size == 0) {
        size = end - at;  // to the end of the file (or of the parent)
      }
      const std::uint32_t type = be32(h + 4);
      if (size < header) {
        out->cut_short = true;  // a size that cannot be: the walk cannot go on
        return;
      }
      if (size > end - at) out->cut_short = true;
      // The box handed to visit is clipped to its parent. With at 900, end 1000 and size 300,
      // cut_short is set, visit sees the box end at 1000, and the step to 1200 then ends the loop.
      // As `end` is the parent's, a child that overruns only its parent sets cut_short too.
      const std::uint64_t box_end = size > end - at ? end : at + size;
      visit(type, at, at + header, box_end, parent, depth);
      at += size;
      if (at > end) return;
    }
  }

  void visit(std::uint32_t type, std::uint64_t at, std::uint64_t body, std::uint64_t end, std::uint32_t parent,
             int depth) {
    // Packs the four letters of the name the way be32 packed the type, so both compare as plain
    // numbers.
    auto is = [](std::uint32_t t, const char* name) { return t == be32(reinterpret_cast<const std::uint8_t*>(name)); };
    if (depth == 0) {
      if (at == 0 && is(type, "ftyp")) {
        out->ftyp = true;
        std::uint8_t b[64];
        const std::uint64_t n = end - body > sizeof b ? sizeof b : end - body;
        if (n >= 4 && read_at(body, b, static_cast<std::size_t>(n))) {
          out->major_brand = printable(b);
          // Starts at 8 to pass the major brand and the minor version. The 64-byte buffer bounds
          // the list to 14 brands.
          for (std::uint64_t i = 8; i + 4 <= n; i += 4) out->compatible_brands.push_back(printable(b + i));
        }
      }
      if (is(type, "moov")) out->moov = true;
      if (is(type, "moof")) out->moof = true;
      if (is(type, "mdat")) out->mdat = true;
      // A recorder's stream properties: a free box right behind ftyp whose first word is 1.
      if (is(type, "free") && at != 0 && at <= 64 && end - body >= 4) {
        std::uint8_t v[4];
        if (read_at(body, v, 4) && be32(v) == 1) out->private_kind = true;
      }
    }
    if (depth >= kMaxDepth) return;
    if (is(type, "mvex") && is(parent, "moov")) out->mvex = true;
    // udta is entered only below moov, so this box counts only in the movie's own user data.
    if (is(type, "vnxe") && is(parent, "udta")) out->private_kind = true;
    if (is(type, "trak") && is(parent, "moov")) out->tracks.emplace_back();
    // Boxes inside a trak are at depth 2 or more and belong to the track added last. The pointer
    // is used only before the recursion below, because a later emplace_back may move the vector's
    // elements.
    TrackShape* track = out->tracks.empty() || depth < 2 ? nullptr : &out->tracks.back();
    // 24 bytes just reach the furthest field read here, the track id at bytes 20 to 23 of a
    // version 1 tkhd.
    std::uint8_t f[24];  // the first fields of a full box
    const std::uint64_t n = end - body > sizeof f ? sizeof f : end - body;
    const bool fields = track != nullptr && (is(type, "tkhd") || is(type, "hdlr") || is(type, "elst")) &&
                        read_at(body, f, static_cast<std::size_t>(n));
    if (fields && is(type, "tkhd") && is(parent, "trak")) {
      const std::uint64_t at_id = f[0] == 1 ? 20 : 12;  // behind version, flags and the two times
      if (n >= at_id + 4) track->id = be32(f + at_id);
    } else if (fields && is(type, "hdlr") && is(parent, "mdia") && n >= 12) {
      track->handler = printable(f + 8);
    } else if (fields && is(type, "elst") && is(parent, "edts") && n >= 8) {
      track->edits = be32(f + 4);
    }
    // Only these containers are entered. Any other box, a huge mdat included, is stepped over by
    // its size without its contents being walked.
    if (is(type, "moov") || is(type, "trak") || is(type, "mdia") || is(type, "minf") || is(type, "stbl") ||
        (is(type, "edts") && is(parent, "trak")) || (is(type, "udta") && is(parent, "moov"))) {
      boxes_in(body, end, type, depth + 1);
    } else if (is(type, "stsd") && end - body >= 8) {
      // version, flags and the entry count, then the sample entries
      std::uint64_t e = body + 8;
      while (e + 8 <= end && boxes++ < kMaxBoxes) {
        std::uint8_t h[8];
        if (!read_at(e, h, 8)) return;
        const std::uint32_t size = be32(h);
        if (is(be32(h + 4), "avc1") || is(be32(h + 4), "avc3") || is(be32(h + 4), "hev1") || is(be32(h + 4), "hvc1"))
          out->h26x_track = true;
        if (track != nullptr) track->entries.push_back(printable(h + 4));
        // The entry has been recorded by now, but a size below 8 gives no way to find the next
        // one; a size of 0 would read the same entry again.
        if (size < 8) return;
        e += size;
      }
    }
  }
};

}  // namespace

// True means that the file could be opened and walked, not that it is a sound MP4: damage shows up
// in the fields of *out, which is reset first so that nothing from an earlier file remains.
bool read_mp4_shape(const std::string& path, Mp4Shape* out, std::string* why) {
  *out = Mp4Shape{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = reason(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? reason(EISDIR) : "not a regular file";
    ::close(fd);
    return false;
  }
  Walk w{fd, static_cast<std::uint64_t>(st.st_size), 0, out};
  w.boxes_in(0, w.file_size, 0, 0);
  ::close(fd);
  // The marks found on the way count only under major brand mp42, so this has to wait until the
  // walk is over.
  if (out->major_brand != "mp42") out->private_kind = false;
  return true;
}

const TrackShape* played_track(const Mp4Shape& s) {
  auto family = [](const std::string& e) {
    if (e == "avc1" || e == "avc3") return 1;
    if (e == "hvc1" || e == "hev1") return 2;
    return 0;
  };
  for (const TrackShape& t : s.tracks) {
    if (t.handler != "vide" || t.entries.empty()) continue;
    // The first entry sets the codec and the others must agree: avc1 with avc3 passes, avc1 with
    // hvc1 does not.
    const int codec = family(t.entries[0]);
    if (codec != 0 &&
        std::all_of(t.entries.begin(), t.entries.end(), [&](const std::string& e) { return family(e) == codec; }))
      return &t;
  }
  return nullptr;
}

// The order of the tests decides the answer. A recording without moov whose mdat runs past the end
// also has cut_short set, yet it has to get the repair advice and not "cut off". The last line is
// left for files in which none of the known causes shows.
std::string unplayable_reason(const Mp4Shape& s, const std::string& path) {
  if (!s.ftyp) return "not an MP4 file (its first box is no ftyp)";
  if (!s.moov && s.mdat) {
    return "an unfinished recording (no movie box: the recorder stopped before closing it); "
           "'varnex repair " +
           path + " REPAIRED.mp4' rebuilds it";
  }
  if (!s.moov) return "damaged: an MP4 file without a movie box";
  if (s.moof || s.mvex) return "a fragmented MP4 file (movie fragments), which the playback calls do not read";
  if (!s.h26x_track) return "an MP4 file without an H.264/H.265 video track";
  if (s.cut_short) return "damaged: cut off (a box runs past the end of the file)";
  return "damaged: its track tables cannot be read (-v shows the library's log)";
}

std::string unfinished_reason(const std::string& path) {
  Mp4Shape shape;
  std::string why;
  if (!read_mp4_shape(path, &shape, &why)) return why;
  // Asks only for a complete movie box: a fragmented file, or one without H.264/H.265 video, also
  // gives the empty string.
  return shape.moov && !shape.cut_short ? std::string() : unplayable_reason(shape, path);
}

}  // namespace vnx::tool
