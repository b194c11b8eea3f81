/*
 * Gives the container tests ffprobe's output split into key and value maps, and a way to put MP4
 * boxes together byte by byte. The Bytes calls append to one vector and return the object, so
 * fields chain in file order; box then puts size and type in front of such a body, and cat joins
 * the pieces. The co64 rewriting at the end parses a finished movie box and builds it again with
 * those same helpers.
 */
#include "read_support.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_paths.h"

namespace vnx::test {

std::vector<Fields> ffprobe_entries(const std::filesystem::path& file, const std::string& entries) {
  std::string out;
  std::string cmd =
      "ffprobe -v error -ignore_editlist 1 -show_entries " + entries + " -of compact=p=0 '" + file.string() + "'";
  if (run(cmd, &out) != 0) throw std::runtime_error("ffprobe failed: " + cmd);
  std::vector<Fields> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Fields f;
    std::istringstream l(line);
    std::string kv;
    while (std::getline(l, kv, '|')) {
      auto eq = kv.find('=');
      // Splits at the first '=', so a value may hold more of them; a piece without one is dropped.
      if (eq != std::string::npos) f[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    rows.push_back(std::move(f));
  }
  return rows;
}

Bytes& Bytes::u8(uint32_t x) {
  v.push_back(uint8_t(x));
  return *this;
}
Bytes& Bytes::u16(uint32_t x) { return u8(x >> 8).u8(x); }
Bytes& Bytes::u24(uint32_t x) { return u8(x >> 16).u16(x); }
Bytes& Bytes::u32(uint32_t x) { return u16(x >> 16).u16(x); }
Bytes& Bytes::u64(uint64_t x) { return u32(uint32_t(x >> 32)).u32(uint32_t(x)); }
Bytes& Bytes::str(const std::string& s) {
  v.insert(v.end(), s.begin(), s.end());
  return *this;
}
Bytes& Bytes::raw(const std::vector<uint8_t>& b) {
  v.insert(v.end(), b.begin(), b.end());
  return *this;
}
Bytes& Bytes::zeros(size_t n) {
  v.insert(v.end(), n, 0);
  return *this;
}

std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& body) {
  Bytes b;
  b.u32(uint32_t(body.size() + 8)).str(std::string(type, 4)).raw(body);
  return b.v;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Offsets grow from 4 to 8 bytes, so the containers on the way to stco are built anew with box,
// which sets their sizes again; other boxes are copied whole. The result's length depends on the
// number of entries, not on delta.
static std::vector<uint8_t> rebuild(const uint8_t* p, uint64_t n, int64_t delta) {
  std::vector<uint8_t> out;
  uint64_t pos = 0;
  while (pos + 8 <= n) {
    uint32_t size = be32(p + pos);
    std::string type(reinterpret_cast<const char*>(p + pos + 4), 4);
    const uint8_t* body = p + pos + 8;
    uint64_t blen = size - 8;
    if (type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
      auto inner = rebuild(body, blen, delta);
      auto b = box(type.c_str(), inner);
      out.insert(out.end(), b.begin(), b.end());
    } else if (type == "stco") {
      uint32_t count = be32(body + 4);
      Bytes c;
      c.u32(0).u32(count);
      for (uint32_t i = 0; i < count; ++i) c.u64(uint64_t(int64_t(be32(body + 8 + 4 * i)) + delta));
      auto b = box("co64", c.v);
      out.insert(out.end(), b.begin(), b.end());
    } else {
      out.insert(out.end(), p + pos, p + pos + size);
    }
    pos += size;
  }
  return out;
}

std::vector<uint8_t> moov_to_co64(const std::vector<uint8_t>& moov_box, int64_t delta) {
  return box("moov", rebuild(moov_box.data() + 8, moov_box.size() - 8, delta));
}

}  // namespace vnx::test
