// The read handle: the top-level walk of a file, the movie box read once
// into memory and parsed into tables, and the calls that answer from them.
#include "reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "read_parse.h"

namespace vnx::mp4 {
namespace {

// A movie box larger than this is refused; a day-long recording's is about
// 90 MB.
constexpr uint64_t kMaxMoov = 256ull << 20;

struct TopBox {
  FourCC type;
  uint64_t at, header, size;
};

// Top-level box headers, read from the file 4 KiB at a time: a file of many
// small boxes costs one read per 4 KiB of them, not one per box.
class HeaderReads {
 public:
  bool read(Source& src, uint64_t pos, uint8_t* out, uint64_t n) {
    if (pos < at_ || pos - at_ > len_ || n > len_ - (pos - at_)) {
      at_ = pos;
      len_ = std::min<uint64_t>(sizeof buf_, src.size() - pos);
      if (!src.read_direct(pos, buf_, len_)) {
        len_ = 0;
        return false;
      }
    }
    std::memcpy(out, buf_ + (pos - at_), n);
    return true;
  }

 private:
  uint8_t buf_[4096];
  uint64_t at_ = 0, len_ = 0;
};

// The next top-level box at pos; false at the end or where the rest cannot
// be a box (then what came before is kept). A box running past the end of
// the file (an unfinished mdat) ends the walk after it is reported.
bool next_top_box(Source& src, HeaderReads& reads, uint64_t pos, TopBox& b, bool& ok) {
  const uint64_t size = src.size();
  ok = true;
  if (size - pos < 8) return false;
  uint8_t h[16];
  uint64_t hlen = std::min<uint64_t>(16, size - pos);
  if (!reads.read(src, pos, h, hlen)) {
    ok = failed(MP4_FAIL_IO, "box at %llu: reading its header failed", ull(pos));
    return false;
  }
  b = {get_be32(h + 4), pos, 8, get_be32(h)};
  if (b.size == 1) {
    if (hlen < 16) return false;
    b.size = get_be64(h + 8);
    b.header = 16;
  } else if (b.size == 0) {
    b.size = size - pos;
  }
  return b.size >= b.header;  // unreadable from here on
}

// Every complete moof, in file order, into the movie's tables. buf is
// reused for each.
bool read_fragments(Source& src, Movie& m, std::vector<uint8_t>& buf) {
  TrackIndex index;
  if (!index.build(m.tracks)) return false;
  const uint64_t size = src.size();
  uint64_t budget = size;
  uint64_t pos = 0;
  std::vector<uint32_t> first;  // each track's samples of the movie box
  for (const auto& t : m.tracks) first.push_back(t.sample_count);
  TopBox b;
  bool ok;
  HeaderReads reads;
  while (next_top_box(src, reads, pos, b, ok) && b.size <= size - pos) {
    pos += b.size;
    if (b.type != fourcc("moof")) continue;
    const uint64_t len = b.size - b.header;
    if (len > kMaxMoov)
      return failed(MP4_FAIL_LIMIT, "moof at %llu: %llu bytes exceed the limit of %llu", ull(b.at), ull(len),
                    ull(kMaxMoov));
    buf.resize(len);
    if (!src.read_direct(b.at + b.header, buf.data(), len))
      return failed(MP4_FAIL_IO, "moof at %llu: reading %llu bytes failed", ull(b.at), ull(len));
    if (!parse_moof({fourcc("moof"), buf, b.at, b.at + b.header}, index, size, budget)) return false;
  }
  if (!ok || !mark_key_pictures(src, m.tracks, first)) return false;
  for (auto& t : m.tracks)
    if (t.fragmented) t.duration = std::max(t.duration, t.decode_end);
  return true;
}

// Reads a movie box body of len bytes at file offset at into buf, all but
// the entries of the sample size and chunk offset tables (moov/trak/mdia/
// minf/stbl/stsz, stco, co64) and of the per-sample records (moov/udta/vnxe/
// vxsr): those stay in the file, their bytes of buf untouched, and their
// bodies' offsets go to left. Where a box header does not fit, the rest of
// its parent is read whole for the parser to judge.
class MovieBoxReader {
 public:
  MovieBoxReader(Source& src, uint64_t at, uint64_t len, uint8_t* buf, std::vector<uint64_t>& left)
      : src_(src), at_(at), len_(len), buf_(buf), left_(left) {}
  bool read() { return walk(0, len_, fourcc("moov")); }

 private:
  static constexpr uint64_t kAhead = 4096;  // small boxes come in runs: read on past what is asked for
  struct Step {
    FourCC parent, child;
  };
  // The boxes walked into, and those whose entries stay in the file with what
  // is read of them: version, flags, (stsz: size,) count; vxsr: track, count.
  static constexpr Step kInto[] = {{fourcc("moov"), fourcc("trak")}, {fourcc("trak"), fourcc("mdia")},
                                   {fourcc("mdia"), fourcc("minf")}, {fourcc("minf"), fourcc("stbl")},
                                   {fourcc("moov"), fourcc("udta")}, {fourcc("udta"), fourcc("vnxe")}};
  static constexpr Step kLeft[] = {{fourcc("stbl"), fourcc("stsz")},
                                   {fourcc("stbl"), fourcc("stco")},
                                   {fourcc("stbl"), fourcc("co64")},
                                   {fourcc("vnxe"), fourcc("vxsr")}};
  static constexpr uint64_t kTableHead = 12;
  template <size_t N>
  static bool listed(const Step (&steps)[N], FourCC parent, FourCC child) {
    for (const Step& s : steps)
      if (s.parent == parent && s.child == child) return true;
    return false;
  }
  static bool into(FourCC parent, FourCC child) { return listed(kInto, parent, child); }
  static bool left(FourCC parent, FourCC child) { return listed(kLeft, parent, child); }

  // Bytes [off, off + n) of the body in buf.
  bool need(uint64_t off, uint64_t n) {
    if (n == 0 || (off >= lo_ && off - lo_ <= hi_ - lo_ && n <= hi_ - off)) return true;
    const uint64_t want = std::min(len_ - off, std::max(n, kAhead));
    const uint64_t at = at_ + off;
    if (!src_.read_direct(at, buf_ + off, want))
      return failed(MP4_FAIL_IO, "moov at %llu: reading %llu bytes failed", ull(at), ull(want));
    lo_ = off;
    hi_ = off + want;
    return true;
  }
  // The children of a box of type parent, in [off, end).
  bool walk(uint64_t off, uint64_t end, FourCC parent) {
    while (end - off >= 8) {
      if (!need(off, std::min<uint64_t>(16, end - off))) return false;
      uint64_t size = get_be32(buf_ + off), header = 8;
      const FourCC type = get_be32(buf_ + off + 4);
      if (size == 1) {
        if (end - off < 16) break;
        size = get_be64(buf_ + off + 8);
        header = 16;
      } else if (size == 0) {
        size = end - off;
      }
      if (size < header || size > end - off) break;
      if (into(parent, type)) {
        if (!walk(off + header, off + size, type)) return false;
      } else if (left(parent, type) && size - header > kTableHead) {
        if (!need(off, header + kTableHead)) return false;
        left_.push_back(at_ + off + header);
      } else if (!need(off, size)) {
        return false;
      }
      off += size;
    }
    return need(off, end - off);
  }
  Source& src_;
  const uint64_t at_, len_;
  uint8_t* buf_;
  std::vector<uint64_t>& left_;
  uint64_t lo_ = 0, hi_ = 0;  // the bytes read last
};

}  // namespace

bool parse_movie(Source& src, Movie& out) {
  const uint64_t size = src.size();
  uint64_t pos = 0;
  std::optional<TopBox> moov;
  bool has_moof = false;
  TopBox b;
  bool ok;
  HeaderReads reads;
  while (next_top_box(src, reads, pos, b, ok)) {
    bool truncated = b.size > size - pos;
    if (b.type == fourcc("moov")) {
      if (truncated) break;
      moov = b;
    } else if (b.type == fourcc("moof")) {
      has_moof = true;
    }
    if (truncated) break;  // e.g. an unfinished mdat
    pos += b.size;
  }
  if (!ok) return false;
  if (!moov) return failed(MP4_FAIL_MISSING, "no complete moov box in the %llu bytes", ull(size));
  const uint64_t moov_len = moov->size - moov->header;
  if (moov_len > kMaxMoov)
    return failed(MP4_FAIL_LIMIT, "moov at %llu: %llu bytes exceed the limit of %llu", ull(moov->at), ull(moov_len),
                  ull(kMaxMoov));
  // Within the file: the walk saw all of it. Not value-initialised: the
  // pages of the tables left in the file are never touched.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[moov_len ? moov_len : 1]);
  TablesInFile file{&src, {}};
  if (!MovieBoxReader(src, moov->at + moov->header, moov_len, buf.get(), file.bodies).read()) return false;
  Movie m;
  const BoxView view{fourcc("moov"), {buf.get(), moov_len}, moov->at, moov->at + moov->header};
  if (!parse_moov(view, m, &file)) return false;
  buf.reset();
  m.has_moof = has_moof;
  std::vector<uint8_t> moof;
  if (has_moof && !read_fragments(src, m, moof)) return false;
  out = std::move(m);
  return true;
}

bool parse_moov(std::span<const uint8_t> moov, Movie& out, uint64_t at, uint64_t header) {
  const BoxView view{fourcc("moov"), moov, at, at + header};
  return parse_moov(view, out);
}

// ---- the handle ------------------------------------------------------------------

ReaderFile::ReaderFile(std::string name, std::unique_ptr<Source> src)
    : File(Kind::kReader, std::move(name)), src_(std::move(src)) {
  file_size_ = src_->size();
}

ReaderFile::~ReaderFile() = default;

ReaderFile* ReaderFile::open(const char* name, const MP4FileProvider* provider) {
  try {
    auto src = provider ? open_provider_source(name, *provider) : open_file_source(name);
    if (!src) {
      failed(MP4_FAIL_IO, "%s: cannot be opened for reading", name);
      return nullptr;
    }
    std::unique_ptr<ReaderFile> f(new ReaderFile(name, std::move(src)));
    const unsigned long before = failure_count();
    if (!parse_movie(*f->src_, f->movie_)) {
      if (failure_count() == before) failed(MP4_FAIL_MALFORMED_BOX, "%s: malformed movie box", name);
      return nullptr;
    }
    return f.release();
  } catch (const std::bad_alloc&) {
    failed(MP4_FAIL_MEMORY, "%s: out of memory while reading the movie box", name);
    return nullptr;
  } catch (...) {
    failed(MP4_FAIL_MEMORY, "%s: reading the movie box failed", name);
    return nullptr;
  }
}

void ReaderFile::close(uint32_t) {
  if (src_) src_->close();
}

bool ReaderFile::read_at(uint64_t pos, void* buf, uint64_t n) { return src_ && src_->read_at(pos, buf, n); }

int ReaderFile::get_extra_info(MP4TrackId track, int kind, uint8_t* out, uint32_t out_size) {
  if (out == nullptr || out_size == 0) return -1;
  if (kind == MP4_EXTRA_INFO_FILE_SIZE && track == 0) {
    uint64_t v = file_size_;
    std::memcpy(out, &v, std::min<uint32_t>(out_size, sizeof v));
    return 0;
  }
  if (kind < 0) return -1;
  const TrackRecord* found = nullptr;
  for (const auto& r : movie_.track_records)
    if (r.track == track && r.kind == uint32_t(kind)) found = &r;  // the last one stored wins
  if (found == nullptr) return -1;
  if (!found->bytes.empty()) std::memcpy(out, found->bytes.data(), std::min<uint64_t>(out_size, found->bytes.size()));
  return 0;
}

MP4ItmfItemList* ReaderFile::get_items() {
  // Plain C heap throughout: MP4ItmfItemListFree releases it with free().
  auto* list = static_cast<MP4ItmfItemList*>(calloc(1, sizeof(MP4ItmfItemList)));
  if (list == nullptr) return nullptr;
  const auto& items = movie_.items;
  if (items.empty()) return list;
  list->elements = static_cast<MP4ItmfItem*>(calloc(items.size(), sizeof(MP4ItmfItem)));
  if (list->elements == nullptr) {
    free(list);
    return nullptr;
  }
  const uint8_t* bytes = movie_.item_bytes.data();
  auto dup = [bytes](uint32_t at, uint32_t size) {
    char* p = static_cast<char*>(malloc(size_t(size) + 1));
    if (p) {
      if (size != 0) std::memcpy(p, bytes + at, size);
      p[size] = 0;
    }
    return p;
  };
  bool ok = true;
  for (size_t i = 0; i < items.size() && ok; ++i) {
    const Item& src = items[i];
    MP4ItmfItem& dst = list->elements[i];
    list->size = uint32_t(i + 1);
    dst.code = static_cast<char*>(malloc(sizeof src.code));
    ok = dst.code != nullptr;
    if (ok) std::memcpy(dst.code, src.code, sizeof src.code);
    if (ok && src.has_mean) ok = (dst.mean = dup(src.mean_at, src.mean_size)) != nullptr;
    if (ok && src.has_name) ok = (dst.name = dup(src.name_at, src.name_size)) != nullptr;
    if (ok && src.data_count != 0) {
      dst.dataList.elements = static_cast<MP4ItmfData*>(calloc(src.data_count, sizeof(MP4ItmfData)));
      ok = dst.dataList.elements != nullptr;
      for (uint32_t k = 0; ok && k < src.data_count; ++k) {
        const ItemData& d = movie_.item_data[size_t(src.data_first) + k];
        MP4ItmfData& o = dst.dataList.elements[k];
        dst.dataList.size = k + 1;
        o.typeSetIdentifier = d.type_set;
        o.typeCode = d.type_code <= 0xFF ? MP4ItmfBasicType(d.type_code) : MP4_ITMF_BT_UNDEFINED;
        o.locale = d.locale;
        o.valueSize = d.value_size;
        if (d.value_size != 0) {
          o.value = static_cast<uint8_t*>(malloc(d.value_size));
          ok = o.value != nullptr;
          if (ok) std::memcpy(o.value, bytes + d.value_at, d.value_size);
        }
      }
    }
  }
  if (!ok) {
    MP4ItmfItemListFree(list);
    return nullptr;
  }
  return list;
}

}  // namespace vnx::mp4
