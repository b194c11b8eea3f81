#include "repair.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "be_bytes.h"
#include "boxes.h"
#include "recovery.h"
#include "writer.h"

namespace vnx::mp4 {

namespace {

namespace rec = recovery;

constexpr size_t kBlock = size_t{4} << 20;     // one read of the damaged file
constexpr uint32_t kMaxBody = 16u << 20;       // set-up and box records are small
constexpr uint64_t kFreeZeros = 128;           // the 136-byte free box after a movie box
constexpr uint64_t kNone = UINT64_MAX;

bool write_all(int fd, const uint8_t* p, size_t n, uint64_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += static_cast<uint64_t>(w);
  }
  return true;
}

// The damaged file, read forward in large blocks. Bytes leave the window
// only forwards; once a sink is set, every byte that leaves it is first
// written there at the same offset, so the copy is made on the way.
class Input {
 public:
  ~Input() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size_ = static_cast<uint64_t>(st.st_size);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return true;
  }
  uint64_t size() const { return size_; }
  bool same_file(const struct stat& st) const { return st.st_dev == dev_ && st.st_ino == ino_; }
  void set_sink(int fd) { sink_ = fd; }
  uint64_t written() const { return written_; }

  // Bytes [pos, pos + n) in memory, clipped to the end of the file (*avail
  // says how many). Null on a read or write failure, or before a sink is set
  // when bytes not yet copied would have to leave the window.
  const uint8_t* window(uint64_t pos, size_t n, size_t* avail) {
    *avail = 0;
    if (pos < start_) return nullptr;
    static const uint8_t kNothing = 0;
    if (pos >= size_) return &kNothing;
    if (n > size_ - pos) n = static_cast<size_t>(size_ - pos);
    if (pos + n <= start_ + len_) {
      *avail = n;
      return buf_.data() + (pos - start_);
    }
    if (buf_.size() < kBlock + n) {
      try {
        buf_.resize(kBlock + n);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    // Blocks wholly before pos pass straight through.
    while (start_ + len_ < pos) {
      if (!drop(start_ + len_)) return nullptr;
      if (!fill(buf_.size())) return nullptr;
      if (len_ == 0) return nullptr;  // the file shrank under us
    }
    if (!drop(pos)) return nullptr;
    while (len_ < n) {
      size_t before = len_;
      if (!fill(buf_.size())) return nullptr;
      if (len_ == before) break;
    }
    *avail = len_ < n ? len_ : n;
    return buf_.data();
  }

  // Copies what is still in the window up to end into the sink.
  bool flush_to(uint64_t end) {
    if (sink_ < 0 || end <= written_) return sink_ >= 0;
    if (written_ < start_ || end > start_ + len_) return false;
    if (!write_all(sink_, buf_.data() + (written_ - start_), static_cast<size_t>(end - written_), written_)) {
      return false;
    }
    written_ = end;
    return true;
  }

 private:
  // Lets the bytes before pos go, copying them first.
  bool drop(uint64_t pos) {
    if (pos <= start_) return true;
    if (written_ < pos) {
      if (sink_ < 0 || !flush_to(pos)) return false;
    }
    size_t gone = static_cast<size_t>(pos - start_);
    std::memmove(buf_.data(), buf_.data() + gone, len_ - gone);
    len_ -= gone;
    start_ = pos;
    return true;
  }
  bool fill(size_t cap) {
    while (true) {
      ssize_t r = ::read(fd_, buf_.data() + len_, cap - len_);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      len_ += static_cast<size_t>(r);
      return true;
    }
  }

  int fd_ = -1;
  int sink_ = -1;
  uint64_t size_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::vector<uint8_t> buf_;
  uint64_t start_ = 0;  // file offset of buf_[0]
  size_t len_ = 0;
  uint64_t written_ = 0;
};

bool parse_item(const uint8_t* p, size_t n, StoredItem* out) {
  StoredItem item;
  size_t code_len = 4;
  while (code_len > 0 && p[4 + code_len - 1] == 0) --code_len;
  item.code.assign(reinterpret_cast<const char*>(p + 4), code_len);
  size_t pos = 8;
  while (pos < n) {
    if (n - pos < 8) return false;
    uint32_t size = get_be32(p + pos);
    FourCC type = get_be32(p + pos + 4);
    if (size < 8 || size > n - pos) return false;
    const uint8_t* c = p + pos;
    if (type == fourcc("mean") || type == fourcc("name")) {
      if (size < 12) return false;
      std::string text(reinterpret_cast<const char*>(c + 12), size - 12);
      if (type == fourcc("mean")) {
        item.mean = std::move(text);
        item.has_mean = true;
      } else {
        item.name = std::move(text);
        item.has_name = true;
      }
    } else if (type == fourcc("data")) {
      if (size < 16) return false;
      StoredItem::Data d;
      d.type_set = c[8];
      d.type_code = get_be24(c + 9);
      d.locale = get_be32(c + 12);
      d.value.assign(c + 16, c + size);
      item.data.push_back(std::move(d));
    } else {
      return false;
    }
    pos += size;
  }
  *out = std::move(item);
  return true;
}

// A sample entry as our writer makes it: a whole box of a video or sound
// track whose child boxes fill it exactly after the fixed fields.
bool entry_well_formed(FourCC handler, const uint8_t* e, size_t n) {
  size_t pos = 0;
  if (handler == fourcc("vide")) {
    pos = 8 + 78;
  } else if (handler == fourcc("soun")) {
    pos = 8 + 28;
  } else {
    return false;
  }
  if (n < pos) return false;
  while (pos < n) {
    if (n - pos < 8) return false;
    uint32_t size = get_be32(e + pos);
    if (size < 8 || size > n - pos) return false;
    pos += size;
  }
  return true;
}

EntryKind entry_kind(FourCC type) {
  if (type == fourcc("hev1")) return EntryKind::kHev1;
  if (type == fourcc("hvc1")) return EntryKind::kHvc1;
  if (type == fourcc("mp4a")) return EntryKind::kMp4a;
  if (type == fourcc("alaw")) return EntryKind::kAlaw;
  if (type == fourcc("ulaw")) return EntryKind::kUlaw;
  return EntryKind::kAvc1;
}

}  // namespace

// A writer without a file, filled from the records; its movie box is built
// by the writer's own code.
class RebuiltMovie {
 public:
  RebuiltMovie() : w_(new WriterFile(std::string(), CreateOptions{})) {}

  uint32_t create_flags() const { return w_->opt_.flags; }
  uint32_t tracks() const { return static_cast<uint32_t>(w_->tracks_.size()); }
  uint64_t samples() const { return w_->total_samples_; }

  bool movie(const uint8_t* b, size_t n) {
    if (n < 14) return false;
    uint32_t ts = get_be32(b);
    if (ts == 0) return false;
    w_->time_scale_ = ts;
    w_->creation_ = get_be64(b + 4);
    w_->opt_.flags = b[12] & 3;
    w_->opt_.add_iods = b[13] != 0;
    if (n >= 16) {
      w_->audio_pl_ = b[14];
      w_->visual_pl_ = b[15];
    }
    return true;
  }

  bool track(uint16_t id, const uint8_t* b, size_t n) {
    if (n < 18 + 8 || id == 0) return false;
    const uint8_t* entry = b + 18;
    size_t entry_len = n - 18;
    if (get_be32(entry) != entry_len || !entry_well_formed(get_be32(b), entry, entry_len)) return false;
    uint32_t ts = get_be32(b + 4);
    if (ts == 0) return false;
    auto& tracks = w_->tracks_;
    WriterTrack* t = nullptr;
    if (id == tracks.size() + 1) {
      tracks.push_back(std::make_unique<WriterTrack>());
      t = tracks.back().get();
      t->id = id;
      t->duration_per_chunk = ts;
    } else if (id <= tracks.size()) {
      t = tracks[id - 1].get();
    } else {
      return false;
    }
    t->handler = get_be32(b);
    t->time_scale = ts;
    t->fixed_duration = get_be64(b + 8);
    t->language = get_be16(b + 16);
    t->raw_entry.assign(entry, entry + entry_len);
    t->entry = entry_kind(get_be32(entry + 4));
    if (t->is_video() && entry_len >= 36) {
      t->width = get_be16(entry + 32);
      t->height = get_be16(entry + 34);
    } else if (!t->is_video() && entry_len >= 26) {
      t->channels = get_be16(entry + 24);
    }
    return true;
  }

  bool box(uint16_t id, const uint8_t* b, size_t n) {
    if (n < 8 || get_be32(b) != n) return false;
    FourCC type = get_be32(b + 4);
    const uint8_t* p = b + 8;
    size_t len = n - 8;
    if (type == fourcc("vxti")) {
      if (len < 12) return false;
      uint32_t track = get_be32(p);
      uint32_t kind = get_be32(p + 4);
      uint32_t bytes = get_be32(p + 8);
      if (bytes != len - 12 || kind > MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE) return false;
      std::map<int, std::vector<uint8_t>>* store = &w_->file_extra_;
      if (track != 0) {
        if (track > w_->tracks_.size()) return false;
        store = &w_->tracks_[track - 1]->extra;
      }
      (*store)[static_cast<int>(kind)].assign(p + 12, p + len);
      return true;
    }
    if (type == fourcc("vxfr")) {
      if (len != 6) return false;
      uint32_t track = get_be32(p);
      if (track == 0 || track > w_->tracks_.size()) return false;
      w_->tracks_[track - 1]->has_frame_rate = true;
      w_->tracks_[track - 1]->frame_rate = get_be16(p + 4);
      return true;
    }
    if (id != 0) return false;
    StoredItem item;
    if (!parse_item(b, n, &item)) return false;
    w_->items_.push_back(std::move(item));
    return true;
  }

  bool sample_fits(const rec::Record& r) const {
    return r.track != 0 && r.track <= w_->tracks_.size() && r.duration <= UINT32_MAX &&
           r.rendering_offset <= UINT32_MAX && w_->tracks_[r.track - 1]->table.count() < UINT32_MAX;
  }

  void add_sample(const rec::Record& r, uint64_t payload_pos) {
    WriterTrack& t = *w_->tracks_[r.track - 1];
    bool sync = (r.flags & rec::kFlagSync) != 0;
    t.table.reserve_one(r.size, static_cast<uint32_t>(r.rendering_offset), sync);
    t.table.add(r.size, static_cast<uint32_t>(r.duration), static_cast<uint32_t>(r.rendering_offset), sync,
                payload_pos, t.duration_per_chunk);
    if (r.flags & rec::kFlagRecord) {
      t.records.push_back({t.table.count(), r.values[0], r.values[1], r.values[2], r.values[3]});
    }
    ++w_->total_samples_;
  }

  // The movie box and the zero free box behind it.
  std::vector<uint8_t> tail() const {
    auto moov = w_->build_moov();
    std::vector<uint8_t> out = serialize(*moov);
    auto free_box = serialize(FreeBox(kFreeZeros));
    out.insert(out.end(), free_box.begin(), free_box.end());
    return out;
  }

 private:
  std::unique_ptr<WriterFile> w_;
};

namespace {

struct Segment {
  uint64_t start;  // its 16-byte header
  uint64_t end;    // end of its last whole record
};

// The last sample seen: kept only once something valid follows it, or its
// last byte is not zero.
struct Pending {
  bool has = false;
  rec::Record r;
  uint64_t payload = 0, end = 0;
  uint8_t last_byte = 0;
};

class Repair {
 public:
  Repair(const std::string& damaged, const std::string& repaired) : damaged_(damaged), repaired_(repaired) {}
  ~Repair() {
    if (out_ >= 0) ::close(out_);
    if (!done_ && created_) ::unlink(repaired_.c_str());
  }

  bool run(RepairReport* report);

 private:
  bool walk();
  bool walk_segment(uint64_t body, uint64_t seg_end, bool open, uint64_t* next);
  bool apply_block(const rec::Record& r, uint64_t payload);
  void commit() {
    if (!pending_.has) return;
    movie_.add_sample(pending_.r, pending_.payload);
    cut_ = pending_.end;
    pending_.has = false;
  }
  bool start_output();
  bool finish_output();
  bool looks_like_moov(uint64_t pos);

  const std::string& damaged_;
  const std::string& repaired_;
  Input in_;
  RebuiltMovie movie_;
  int out_ = -1;
  bool created_ = false, done_ = false;
  bool stopped_ = false;
  bool first_record_ = true;
  bool foreign_ = false;
  uint64_t cut_ = 0;
  Pending pending_;
  std::vector<Segment> segments_;
  std::vector<uint64_t> movie_boxes_;
};

bool Repair::start_output() {
  struct stat st;
  if (::stat(repaired_.c_str(), &st) == 0 && in_.same_file(st)) return false;
  out_ = ::open(repaired_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_ < 0) return false;
  created_ = true;
  in_.set_sink(out_);
  return true;
}

bool Repair::looks_like_moov(uint64_t pos) {
  size_t avail = 0;
  const uint8_t* p = in_.window(pos, 8, &avail);
  if (p == nullptr || avail < 8) return false;
  uint32_t size = get_be32(p);
  return get_be32(p + 4) == fourcc("moov") && size >= 8 && size <= in_.size() - pos;
}

bool Repair::apply_block(const rec::Record& r, uint64_t payload) {
  if (r.size > kMaxBody) return false;
  size_t avail = 0;
  const uint8_t* b = in_.window(payload, r.size, &avail);
  if (b == nullptr || avail < r.size) return false;
  switch (r.type) {
    case rec::kMovie: return movie_.movie(b, r.size);
    case rec::kTrack: return movie_.track(r.track, b, r.size);
    case rec::kBox: return movie_.box(r.track, b, r.size);
    default: return false;
  }
}

// Walks the records of one segment. *next is where the top-level walk goes
// on; stopped_ is set where the records stop making sense.
bool Repair::walk_segment(uint64_t body, uint64_t seg_end, bool open, uint64_t* next) {
  uint64_t q = body;
  while (q < seg_end) {
    size_t avail = 0;
    const uint8_t* p = in_.window(q, rec::kMaxSampleRecord, &avail);
    if (p == nullptr) return false;
    if (avail > seg_end - q) avail = static_cast<size_t>(seg_end - q);
    rec::Record r;
    bool ok = rec::decode(p, avail, &r);
    if (first_record_) {
      // A recording of ours opens its first segment with a whole movie record.
      if (!ok || r.type != rec::kMovie || uint64_t{r.size} > seg_end - q - r.head_length ||
          !apply_block(r, q + r.head_length)) {
        foreign_ = true;
        return true;
      }
      first_record_ = false;
      if (!start_output()) return false;
      q += r.head_length + r.size;
      cut_ = q;
      segments_.back().end = q;
      continue;
    }
    if (!ok) {
      // A movie box whose segment header never reached the disk.
      if (open && looks_like_moov(q)) {
        segments_.back().end = q;
        *next = q;
        return true;
      }
      stopped_ = true;
      return true;
    }
    commit();  // a valid record follows the sample before
    uint64_t payload = q + r.head_length;
    if (uint64_t{r.size} > seg_end - payload) {  // torn: its bytes are not all there
      stopped_ = true;
      return true;
    }
    uint64_t end = payload + r.size;
    if (r.type == rec::kSample) {
      if (!movie_.sample_fits(r)) {
        stopped_ = true;
        return true;
      }
      pending_.has = true;
      pending_.r = r;
      pending_.payload = payload;
      pending_.end = end;
      if (r.size == 0) {
        pending_.last_byte = p[r.head_length - 1];
      } else {
        const uint8_t* last = in_.window(end - 1, 1, &avail);
        if (last == nullptr || avail < 1) return false;
        pending_.last_byte = *last;
      }
    } else {
      if (!apply_block(r, payload)) {
        stopped_ = true;
        return true;
      }
      cut_ = end;
    }
    q = end;
    segments_.back().end = q;
  }
  *next = seg_end;
  return true;
}

bool Repair::walk() {
  const uint64_t size = in_.size();
  uint64_t pos = 0;
  uint64_t free8_at = kNone;  // an 8-byte free box right in front of pos
  bool seen_mdat = false;
  while (pos < size && !stopped_) {
    size_t avail = 0;
    const uint8_t* p = in_.window(pos, 16, &avail);
    if (p == nullptr) return false;
    if (avail < 8) break;
    uint64_t box_size = get_be32(p);
    FourCC type = get_be32(p + 4);
    uint64_t header = 8;
    bool open = false;
    if (box_size == 1) {
      if (avail < 16) break;
      box_size = get_be64(p + 8);
      header = 16;
    } else if (box_size == 0) {
      open = true;
      box_size = size - pos;
    }
    if (box_size < header) break;
    if (type == fourcc("mdat")) {
      uint64_t seg_start = kNone;
      if (header == 16 && !open) seg_start = pos;
      if (header == 8 && free8_at != kNone && free8_at + 8 == pos) seg_start = free8_at;
      if (seg_start == kNone) {
        if (!seen_mdat) foreign_ = true;
        break;
      }
      commit();
      seen_mdat = true;
      uint64_t body = pos + header;
      // A closed segment cut short is walked up to the end of the file.
      uint64_t seg_end = box_size > size - pos ? size : pos + box_size;
      if (created_) cut_ = body;
      segments_.push_back({seg_start, body});
      uint64_t next = seg_end;
      if (!walk_segment(body, seg_end, open, &next)) return false;
      if (foreign_) return true;
      if (created_ && segments_.size() == 1 && cut_ < body) cut_ = body;
      pos = next;
      free8_at = kNone;
      continue;
    }
    bool known = type == fourcc("ftyp") || type == fourcc("free") || type == fourcc("skip") ||
                 type == fourcc("wide") || (type == fourcc("moov") && seen_mdat);
    if (!known) {
      if (!seen_mdat) foreign_ = true;
      break;
    }
    if (open || box_size > size - pos) break;  // torn
    commit();
    if (type == fourcc("moov")) movie_boxes_.push_back(pos);
    free8_at = (type == fourcc("free") && box_size == 8) ? pos : kNone;
    pos += box_size;
  }
  if (!seen_mdat) foreign_ = true;
  // Where the walk stopped: the last sample stays unless its tail reads as zeros.
  if (pending_.has && pending_.last_byte != 0) commit();
  pending_.has = false;
  return true;
}

bool Repair::finish_output() {
  if (!in_.flush_to(cut_)) return false;
  if (in_.written() > cut_ && ::ftruncate(out_, static_cast<off_t>(cut_)) != 0) return false;
  // Close every segment as one mdat of its exact size, the writer's way.
  for (Segment& s : segments_) {
    if (s.end > cut_) s.end = cut_;
    uint64_t seg_size = s.end - s.start;
    uint8_t head[16];
    if ((movie_.create_flags() & MP4_CREATE_64BIT_DATA) || seg_size > UINT32_MAX) {
      put_be32(head, 1);
      put_be32(head + 4, fourcc("mdat"));
      put_be64(head + 8, seg_size);
    } else {
      put_be32(head, 8);
      put_be32(head + 4, fourcc("free"));
      put_be32(head + 8, static_cast<uint32_t>(seg_size - 8));
      put_be32(head + 12, fourcc("mdat"));
    }
    if (!write_all(out_, head, sizeof head, s.start)) return false;
  }
  uint8_t free_code[4];
  put_be32(free_code, fourcc("free"));
  for (uint64_t at : movie_boxes_) {
    if (at + 8 <= cut_ && !write_all(out_, free_code, 4, at + 4)) return false;
  }
  std::vector<uint8_t> tail = movie_.tail();
  if (tail.empty() || !write_all(out_, tail.data(), tail.size(), cut_)) return false;
  if (::fdatasync(out_) != 0) return false;
  int fd = out_;
  out_ = -1;
  return ::close(fd) == 0;
}

bool Repair::run(RepairReport* report) {
  if (damaged_.empty() || repaired_.empty() || !in_.open(damaged_) || in_.size() < 16) return false;
  if (!walk() || foreign_ || !created_) return false;
  if (!finish_output()) return false;
  done_ = true;
  if (report != nullptr) {
    report->samples = movie_.samples();
    report->tracks = movie_.tracks();
    report->kept_bytes = cut_;
    report->file_size = in_.size();
  }
  return true;
}

}  // namespace

bool repair_file(const std::string& damaged, const std::string& repaired, RepairReport* report) {
  try {
    Repair r(damaged, repaired);
    return r.run(report);
  } catch (...) {
    return false;
  }
}

}  // namespace vnx::mp4

extern "C" bool Mp4RepairFile(const char* damagedFileName, const char* repairedFileName) {
  if (damagedFileName == nullptr || repairedFileName == nullptr) return false;
  return vnx::mp4::repair_file(damagedFileName, repairedFileName);
}
