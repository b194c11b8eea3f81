/*
 * Walks the box structure of an MP4 file held in memory. One function lists the sibling boxes in a
 * byte range, and the path search calls it once per path element, narrowing the range to the
 * payload of the box just found. Offsets count from the start of the file at each level, so a
 * result can be used on the same buffer directly.
 */
#include "box_walk.h"

#include <sstream>

namespace vnx::test {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

std::string BoxRef::code() const {
  std::string s(4, ' ');
  // Takes the high byte first, so 0x6D6F6F76 reads as "moov".
  for (int i = 0; i < 4; ++i) s[i] = char(type >> (24 - 8 * i));
  return s;
}

std::vector<BoxRef> child_boxes(const std::vector<uint8_t>& f, uint64_t begin, uint64_t end) {
  std::vector<BoxRef> out;
  uint64_t pos = begin;
  while (pos + 8 <= end) {
    BoxRef b;
    b.offset = pos;
    b.size = be32(&f[pos]);
    b.type = be32(&f[pos + 4]);
    b.header = 8;
    // A 32-bit size of 1 means the real size is in the 8 bytes after the type, which makes the
    // header 16 bytes long.
    if (b.size == 1) {
      if (pos + 16 > end) break;
      b.size = be64(&f[pos + 8]);
      b.header = 16;
    } else if (b.size == 0) {
      b.size = end - pos;
    }
    // A size below the header's would let the walk stand still or step into the header. The boxes
    // found before the bad one are still returned.
    if (b.size < b.header || pos + b.size > end) break;
    out.push_back(b);
    pos += b.size;
  }
  return out;
}

std::vector<BoxRef> top_boxes(const std::vector<uint8_t>& f) { return child_boxes(f, 0, f.size()); }

// On failure inside the path, out is left untouched. trak_index counts from 0 and applies only to
// the "trak" element; other elements take the first match.
bool find_box(const std::vector<uint8_t>& f, const std::string& path, BoxRef* out, int trak_index) {
  uint64_t begin = 0, end = f.size();
  std::istringstream in(path);
  std::string part;
  BoxRef cur;
  bool found = false;
  while (std::getline(in, part, '/')) {
    // Each path element must have four characters, since they are packed unchecked into the type
    // to look for.
    uint32_t want =
        (uint32_t(uint8_t(part[0])) << 24) | (uint8_t(part[1]) << 16) | (uint8_t(part[2]) << 8) | uint8_t(part[3]);
    found = false;
    int seen = 0;
    for (const BoxRef& b : child_boxes(f, begin, end)) {
      if (b.type != want) continue;
      // The counter moves only on trak boxes: with trak_index 1 the first is passed over and the
      // second taken.
      if (part == "trak" && seen++ != trak_index) continue;
      cur = b;
      found = true;
      break;
    }
    if (!found) return false;
    begin = cur.offset + cur.header;
    end = cur.offset + cur.size;
    // Boxes whose payload starts with fields before their children.
    if (part == "meta") begin += 4;
    // Skips version, flags and the entry count; the sample entries follow as boxes.
    if (part == "stsd") begin += 8;
    // The fixed fields of a video sample entry come before its child boxes.
    if (part == "avc1" || part == "hev1" || part == "hvc1") begin += 78;
    if (part == "mp4a") begin += 28;
  }
  *out = cur;
  return found;
}

}  // namespace vnx::test
