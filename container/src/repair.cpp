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
#include "reader.h"
#include "recovery.h"
#include "writer.h"

namespace vnx::mp4 {

namespace {

namespace rec = recovery;

constexpr size_t kBlock = size_t{4} << 20;  // one read of the damaged file
constexpr uint32_t kMaxBody = 16u << 20;    // set-up and box records are small
constexpr uint64_t kMaxMoov = 256u << 20;   // a movie box read as a second source of samples
constexpr uint64_t kFreeZeros = 128;        // the 136-byte free box after a movie box
constexpr uint64_t kNone = UINT64_MAX;
constexpr uint64_t kMaxLeadIn = 64u << 10;  // where the movie record must be found
constexpr uint64_t kSegmentHeader = 16;     // free (8) + mdat, or a 64-bit mdat header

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
  // Bytes leave the window without being copied anywhere.
  void discard() { discard_ = true; }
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
    if (written_ < pos && !discard_) {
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
  bool discard_ = false;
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
  const WriterTrack& track_at(uint32_t id) const { return *w_->tracks_[id - 1]; }
  bool set_up(uint32_t id) const { return id >= 1 && id <= w_->tracks_.size() && w_->tracks_[id - 1]->handler != 0; }
  uint32_t movie_time_scale() const { return w_->time_scale_; }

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
    WriterTrack* t = slot(id);
    t->handler = get_be32(b);
    t->time_scale = ts;
    t->duration_per_chunk = ts;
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
      if (bytes != len - 12 || kind > MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE || track > 0xFFFF) return false;
      std::map<int, std::vector<uint8_t>>* store = &w_->file_extra_;
      if (track != 0) store = &slot(static_cast<uint16_t>(track))->extra;
      (*store)[static_cast<int>(kind)].assign(p + 12, p + len);
      return true;
    }
    if (type == fourcc("vxfr")) {
      if (len != 6) return false;
      uint32_t track = get_be32(p);
      if (track == 0 || track > 0xFFFF) return false;
      WriterTrack* t = slot(static_cast<uint16_t>(track));
      t->has_frame_rate = true;
      t->frame_rate = get_be16(p + 4);
      return true;
    }
    if (id != 0) return false;
    StoredItem item;
    if (!parse_item(b, n, &item)) return false;
    w_->items_.push_back(std::move(item));
    return true;
  }

  // Tracks whose set-up never came back cannot be described; the ones from
  // the first of them on go (track ids must stay 1..n).
  void drop_tracks_from(uint32_t id) {
    if (id >= 1 && id <= w_->tracks_.size()) w_->tracks_.resize(id - 1);
  }

  struct Sample {
    uint64_t pos;
    uint32_t size, duration, offset;
    uint8_t flags;
    bool has_values;
    uint32_t values[4];
  };

  bool add_sample(uint32_t id, const Sample& s) {
    WriterTrack& t = *w_->tracks_[id - 1];
    bool sync = (s.flags & rec::kFlagSync) != 0;
    if (s.flags & rec::kFlagByteSamples) {
      if (t.table.count() > UINT32_MAX - s.size) return false;
      t.table.reserve_bytes(s.size);
      t.table.add_bytes(s.size, s.pos);
      ++w_->total_samples_;
      return true;
    }
    if (t.table.count() == UINT32_MAX) return false;
    t.table.reserve_one(s.size, s.offset, sync);
    t.table.add(s.size, s.duration, s.offset, sync, s.pos, t.duration_per_chunk);
    if (s.has_values) t.records.push_back({t.table.count(), s.values[0], s.values[1], s.values[2], s.values[3]});
    ++w_->total_samples_;
    return true;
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
  // The track of an id, made empty (no set-up yet) when it is new.
  WriterTrack* slot(uint16_t id) {
    auto& tracks = w_->tracks_;
    while (tracks.size() < id) {
      tracks.push_back(std::make_unique<WriterTrack>());
      tracks.back()->id = static_cast<uint32_t>(tracks.size());
      tracks.back()->handler = 0;
    }
    return tracks[id - 1].get();
  }

  std::unique_ptr<WriterFile> w_;
};

namespace {

using Sample = RebuiltMovie::Sample;

struct Segment {
  uint64_t start;  // its 16-byte header
  uint64_t end;    // end of what it holds
};

// Per track: the samples whose records (and, from the second record version
// on, bytes) check out, and the ones whose record was found damaged.
struct TrackFinds {
  std::vector<Sample> samples;
  uint64_t damaged = 0;
};

// The last sample of a first-version walk: kept only once something valid
// follows it, or its last byte is not zero (that version has no check over
// the bytes, and a power cut leaves zeros).
struct Pending {
  bool has = false;
  uint16_t track = 0;
  Sample s{};
  uint64_t end = 0;
  uint8_t last_byte = 0;
};

bool is_segment_header(const uint8_t* p, size_t avail) {
  if (avail < 16) return false;
  if (get_be32(p) == 1 && get_be32(p + 4) == fourcc("mdat")) return get_be64(p + 8) >= 16;
  return get_be32(p) == 8 && get_be32(p + 4) == fourcc("free") && get_be32(p + 12) == fourcc("mdat") &&
         (get_be32(p + 8) == 0 || get_be32(p + 8) >= 8);
}

bool known_top_level(FourCC type) {
  return type == fourcc("ftyp") || type == fourcc("free") || type == fourcc("skip") || type == fourcc("wide") ||
         type == fourcc("moov") || type == fourcc("mdat");
}

class Repair {
 public:
  Repair(const std::string& damaged, const std::string& repaired, const RepairOptions& opt)
      : damaged_(damaged), repaired_(repaired), opt_(opt) {}
  ~Repair() {
    if (out_ >= 0) ::close(out_);
    if (!done_ && created_) ::unlink(repaired_.c_str());
  }

  bool run(RepairReport* report);

 private:
  bool walk();
  bool enter_segment(uint64_t seg_start, uint64_t body, uint64_t seg_end, bool open, uint64_t* pos);
  bool enter_lost_head(uint64_t* pos);
  bool walk_segment(uint64_t body, uint64_t seg_end, bool open, uint64_t* next);
  // Takes the record at q; false when it is to be skipped.
  bool take_record(const rec::Record& r, uint64_t q, uint64_t* end);
  bool apply_block(const rec::Record& r, uint64_t payload);
  void commit() {
    if (!pending_.has) return;
    finds(pending_.track).samples.push_back(pending_.s);
    used_ += pending_.s.size;
    cut_ = std::max(cut_, pending_.end);
    pending_.has = false;
  }
  TrackFinds& finds(uint16_t track) {
    if (finds_.size() <= track) finds_.resize(track + 1u);
    return finds_[track];
  }
  void read_movie_box(uint64_t pos, uint64_t size);
  bool build();
  bool listed_samples_from_movie_box(uint32_t tracks, std::vector<std::vector<Sample>>* out);
  bool start_output();
  bool finish_output();
  bool output_reads_back();
  bool looks_like_moov(uint64_t pos);
  // Whether a box of a known type (or the end of the file) is at pos.
  bool known_box_at(uint64_t pos);

  const std::string& damaged_;
  const std::string& repaired_;
  RepairOptions opt_;
  Input in_;
  RebuiltMovie movie_;
  int out_ = -1;
  bool created_ = false, done_ = false;
  bool ours_ = false;     // a movie record of ours was found
  int version_ = 0;       // of the records, once the first one is taken
  bool stopped_ = false;  // first version: the walk ends at a bad record
  bool foreign_ = false;
  uint64_t cut_ = 0;
  uint64_t used_ = 0;  // input bytes that were understood and kept
  Pending pending_;
  rec::Record last_block_;
  uint64_t last_block_end_ = kNone;
  std::vector<Segment> segments_;
  std::vector<uint64_t> free_at_;  // movie boxes (and torn ones) that become free boxes
  uint64_t head_free_ = kNone;     // damaged boxes in front of the first segment: one free box from here
  std::vector<TrackFinds> finds_;
  Movie listed_;  // the fullest valid movie box of the input
  uint64_t listed_samples_ = 0;
  std::vector<uint64_t> listed_ms_;
};

bool Repair::start_output() {
  if (opt_.check_only) {
    in_.discard();
    return true;
  }
  struct stat st;
  if (::stat(repaired_.c_str(), &st) == 0 && in_.same_file(st)) return false;
  out_ = ::open(repaired_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_ < 0) return false;
  created_ = true;
  in_.set_sink(out_);
  return true;
}

bool Repair::known_box_at(uint64_t pos) {
  if (pos == in_.size()) return true;
  size_t n = 0;
  const uint8_t* q = pos < in_.size() ? in_.window(pos, 8, &n) : nullptr;
  return q != nullptr && n == 8 && known_top_level(get_be32(q + 4));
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
  if (b == nullptr || avail < r.size || !rec::payload_matches(r, b)) return false;
  switch (r.type) {
    case rec::kMovie: return movie_.movie(b, r.size);
    case rec::kTrack: return movie_.track(r.track, b, r.size);
    case rec::kBox: return movie_.box(r.track, b, r.size);
    default: return false;
  }
}

bool Repair::take_record(const rec::Record& r, uint64_t q, uint64_t* end) {
  const uint64_t payload = q + r.head_length;
  *end = payload + r.size;
  if (r.type != rec::kSample) {
    // The second copy of a block taken already.
    const bool copy = r.version == 2 && last_block_end_ == q && last_block_.type == r.type &&
                      last_block_.track == r.track && last_block_.size == r.size &&
                      last_block_.payload_crc == r.payload_crc;
    if (!copy && !apply_block(r, payload)) return false;
    last_block_ = r;
    last_block_end_ = *end;
    if (r.type == rec::kMovie) ours_ = true;
    used_ += r.head_length + r.size;
    cut_ = std::max(cut_, *end);
    return true;
  }
  if (r.duration > UINT32_MAX || r.rendering_offset > UINT32_MAX || r.track == 0) return false;
  Sample s{payload,
           r.size,
           static_cast<uint32_t>(r.duration),
           static_cast<uint32_t>(r.rendering_offset),
           r.flags,
           (r.flags & rec::kFlagRecord) != 0,
           {r.values[0], r.values[1], r.values[2], r.values[3]}};
  if (r.version == 1) {
    if (!movie_.set_up(r.track)) return false;
    pending_ = {true, r.track, s, *end, 0};
    size_t avail = 0;
    const uint8_t* last = r.size == 0 ? nullptr : in_.window(*end - 1, 1, &avail);
    pending_.last_byte = r.size == 0 ? 1 : (last != nullptr && avail == 1 ? *last : 0);
    used_ += r.head_length;
    return true;
  }
  size_t avail = 0;
  const uint8_t* b = in_.window(payload, r.size, &avail);
  used_ += r.head_length;
  if (b == nullptr || avail < r.size || !rec::payload_matches(r, b)) {
    ++finds(r.track).damaged;
    return true;  // its record holds: the walk goes on behind its bytes
  }
  finds(r.track).samples.push_back(s);
  used_ += r.size;
  cut_ = std::max(cut_, *end);
  return true;
}

// Walks the records of one segment. *next is where the top-level walk goes
// on. A record that does not check out is skipped by scanning forward for
// the next one that does (first version: the walk stops there).
bool Repair::walk_segment(uint64_t body, uint64_t seg_end, bool open, uint64_t* next) {
  uint64_t q = body;
  while (q < seg_end) {
    size_t avail = 0;
    const uint8_t* p = in_.window(q, rec::kMaxSampleRecord, &avail);
    if (p == nullptr) return false;
    rec::Record r;
    bool ok = avail > 0 && rec::decode(p, avail, &r);
    const uint64_t room = seg_end - q;
    if (ok && (r.head_length > room || r.size > room - r.head_length)) {
      // A record of the second version that checks out but runs past the
      // stated end: that end (a closed segment's size) is damaged, and the
      // segment is walked as an open one.
      ok = !open && r.version == 2 && version_ == 2 && seg_end < in_.size() && r.size <= in_.size() - q - r.head_length;
      if (ok) {
        seg_end = in_.size();
        open = true;
      }
    }
    if (ok && version_ == 0) {
      // A recording of ours opens its first segment with a movie record; a
      // damaged one is found again by its second copy (second version only).
      ok = r.type == rec::kMovie && (r.version == 2 || q == body);
      if (ok) {
        version_ = r.version;
        if (!start_output()) return false;
        if (segments_.size() == 1) cut_ = std::max(cut_, body);
      }
    } else if (ok) {
      ok = r.version == version_;
    }
    if (ok) {
      if (version_ == 1) commit();  // a valid record follows the sample before
      uint64_t end = 0;
      if (take_record(r, q, &end)) {
        q = end;
        segments_.back().end = std::max(segments_.back().end, q);
        continue;
      }
      if (version_ == 1) {
        stopped_ = true;
        return true;
      }
      ok = false;
    }
    // A movie box or segment whose header never reached the disk, or a
    // damaged record.
    if (open && (looks_like_moov(q) || is_segment_header(p, avail))) {
      *next = q;
      return true;
    }
    if (version_ == 1) {
      stopped_ = true;
      return true;
    }
    // The movie record opens the file: when neither copy of it is found
    // near the start, this is no recording of ours.
    if (version_ == 0 && q - body > kMaxLeadIn) {
      foreign_ = true;
      return true;
    }
    ++q;
  }
  *next = seg_end;
  return true;
}

void Repair::read_movie_box(uint64_t pos, uint64_t size) {
  if (size < 8 || size > kMaxMoov) return;
  size_t avail = 0;
  const uint8_t* p = in_.window(pos, static_cast<size_t>(size), &avail);
  if (p == nullptr || avail < size) return;
  Movie m;
  try {
    if (!parse_moov(std::span<const uint8_t>(p + 8, static_cast<size_t>(size - 8)), m)) return;
  } catch (...) {
    return;
  }
  uint64_t n = 0;
  for (const Track& t : m.tracks) n += t.sample_count;
  if (n >= listed_samples_) {
    listed_ = std::move(m);
    listed_samples_ = n;
  }
}

// Walks one segment from its body; *pos is where the top-level walk goes on.
bool Repair::enter_segment(uint64_t seg_start, uint64_t body, uint64_t seg_end, bool open, uint64_t* pos) {
  commit();
  if (version_ != 0) cut_ = std::max(cut_, body);
  segments_.push_back({seg_start, body});
  uint64_t next = seg_end;
  if (!walk_segment(body, seg_end, open || seg_end == in_.size(), &next)) return false;
  if (foreign_ || version_ == 0) {
    foreign_ = true;
    return true;
  }
  // A closed segment keeps its whole stated size when the walk goes on behind it.
  if (next < in_.size()) segments_.back().end = std::max(segments_.back().end, next);
  *pos = next;
  return true;
}

// The boxes in front of the first segment do not lead to it: a damaged byte
// in its header or in a box before it. The segment is found again by its
// first movie record, which follows the 16-byte header (second version only:
// its check makes a false find unlikely); what lies in front of the header
// and no longer reads as whole boxes becomes one free box. Sets foreign_
// when there is no such record; false on a read failure.
bool Repair::enter_lost_head(uint64_t* pos) {
  const uint64_t limit = std::min(in_.size(), kMaxLeadIn);
  uint64_t at = kNone;
  for (uint64_t q = kSegmentHeader + 8; q < limit && at == kNone; ++q) {
    size_t avail = 0;
    const uint8_t* p = in_.window(q, rec::kHeadSize, &avail);
    if (p == nullptr) return false;
    rec::Record r;
    if (p[0] != rec::kMovie || !rec::decode(p, avail, &r) || r.version != 2 || r.size > kMaxBody) continue;
    const uint8_t* b = in_.window(q + r.head_length, r.size, &avail);
    if (b != nullptr && avail >= r.size && rec::payload_matches(r, b)) at = q;
  }
  if (at == kNone) {
    foreign_ = true;
    return true;
  }
  const uint64_t seg_start = at - kSegmentHeader;
  // Whole boxes from the start are kept as they are.
  uint64_t whole = 0, before = 0;
  while (whole < seg_start) {
    size_t avail = 0;
    const uint8_t* p = in_.window(whole, 8, &avail);
    if (p == nullptr || avail < 8) break;
    const uint64_t n = get_be32(p);
    if (n < 8 || n > seg_start - whole || !known_top_level(get_be32(p + 4)) || get_be32(p + 4) == fourcc("mdat")) break;
    before = whole;
    whole += n;
  }
  if (whole < seg_start) {
    if (seg_start - whole < 8) whole = before;  // too short for a box header of its own
    if (seg_start - whole < 8) {
      foreign_ = true;
      return true;
    }
    head_free_ = whole;
  }
  return enter_segment(seg_start, at, in_.size(), true, pos);
}

bool Repair::walk() {
  const uint64_t size = in_.size();
  uint64_t pos = 0;
  uint64_t free8_at = kNone;  // an 8-byte free box right in front of pos
  bool seen_mdat = false;
  while (pos < size && !stopped_ && !foreign_) {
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
    bool sized = box_size >= header;
    if (sized && type == fourcc("mdat")) {
      uint64_t seg_start = kNone;
      if (header == 16 && !open) seg_start = pos;
      if (header == 8 && free8_at != kNone && free8_at + 8 == pos) seg_start = free8_at;
      if (seg_start == kNone && seen_mdat) break;
      if (seg_start == kNone) {
        if (!enter_lost_head(&pos)) return false;
        if (foreign_) break;
        seen_mdat = true;
        free8_at = kNone;
        continue;
      }
      seen_mdat = true;
      used_ += pos + header - seg_start;
      // A closed segment cut short is walked up to the end of the file.
      uint64_t seg_end = box_size > size - pos ? size : pos + box_size;
      if (!enter_segment(seg_start, pos + header, seg_end, open, &pos)) return false;
      if (foreign_) return true;
      free8_at = kNone;
      continue;
    }
    const bool torn = open || box_size > size - pos;
    // In front of the first segment a recording has only its few small boxes: anything else is damage
    // (or no recording of ours).
    const bool head_ok = seen_mdat || (!torn && type != fourcc("moov") && box_size <= kMaxLeadIn - pos);
    if (sized && known_top_level(type) && head_ok) {
      if (torn) break;
      commit();
      if (type == fourcc("moov")) {
        free_at_.push_back(pos);
        read_movie_box(pos, box_size);
      }
      used_ += box_size;
      free8_at = (type == fourcc("free") && box_size == 8) ? pos : kNone;
      pos += box_size;
      continue;
    }
    if (!seen_mdat) {
      if (!enter_lost_head(&pos)) return false;
      if (foreign_) break;
      seen_mdat = true;
      free8_at = kNone;
      continue;
    }
    if (version_ == 1) break;
    // A box of no known type after the first segment: a movie box whose type
    // was torn while it became a free box, when its size leads to a known box
    // (or the end); anything else is searched for records as part of the
    // segment before it.
    if (sized && !open && box_size <= size - pos) {
      uint64_t after = pos + box_size;
      if (known_box_at(after)) {
        commit();
        free_at_.push_back(pos);
        used_ += box_size;
        pos = after;
        free8_at = kNone;
        continue;
      }
    }
    uint64_t next = size;
    if (!walk_segment(pos, size, true, &next)) return false;
    if (next <= pos) break;
    if (next < size) segments_.back().end = std::max(segments_.back().end, next);
    pos = next;
    free8_at = kNone;
  }
  if (!seen_mdat || version_ == 0) foreign_ = true;
  // First version: the last sample stays unless its tail reads as zeros.
  if (pending_.has && pending_.last_byte != 0) commit();
  pending_.has = false;
  return true;
}

// Fills the rebuilt movie: per track, the samples of the records merged by
// position with those the fullest valid movie box of the input lists, so a
// damaged record never costs a sample that box still describes.
bool Repair::build() {
  uint32_t tracks = movie_.tracks();
  for (uint32_t id = 1; id <= tracks; ++id) {
    if (!movie_.set_up(id)) {
      movie_.drop_tracks_from(id);
      tracks = id - 1;
      break;
    }
  }
  listed_ms_.assign(tracks + 1, 0);
  std::vector<std::vector<Sample>> listed(tracks + 1);
  if (!listed_samples_from_movie_box(tracks, &listed)) {
    listed.assign(tracks + 1, {});
    listed_ms_.assign(tracks + 1, 0);
    listed_samples_ = 0;
  }
  for (uint32_t id = 1; id <= tracks; ++id) {
    const std::vector<Sample>& from_moov = listed[id];
    const std::vector<Sample> none;
    const std::vector<Sample>& found = id < finds_.size() ? finds_[id].samples : none;
    size_t i = 0, j = 0;
    while (i < found.size() || j < from_moov.size()) {
      const Sample* take = nullptr;
      if (j == from_moov.size() || (i < found.size() && found[i].pos <= from_moov[j].pos)) {
        take = &found[i];
        if (j < from_moov.size() && from_moov[j].pos == found[i].pos) ++j;
        ++i;
      } else {
        take = &from_moov[j++];
        used_ += take->size;  // its record was lost; its bytes are used all the same
      }
      if (!movie_.add_sample(id, *take)) return false;
      cut_ = std::max(cut_, take->pos + take->size);
    }
  }
  return true;
}

// G.711 written as one-byte samples: the samples of each chunk are one write,
// as the records have them.
void byte_runs(const Track& t, std::vector<Sample>* samples) {
  for (const Sample& x : *samples) {
    if (x.size != 1 || x.duration != 1) return;  // one sample per write
  }
  std::vector<Sample> runs;
  uint64_t c = 0, at = 0;
  for (const Sample& x : *samples) {
    while (t.chunk_offsets.get(c, at) && at < x.pos) ++c;
    const bool starts = t.chunk_offsets.get(c, at) && at == x.pos;
    if (!starts && !runs.empty() && runs.back().pos + runs.back().size == x.pos) {
      runs.back().size += 1;
      runs.back().duration += 1;
      continue;
    }
    Sample r = x;
    r.flags = rec::kFlagSync | rec::kFlagByteSamples;
    runs.push_back(r);
  }
  samples->swap(runs);
}

// The samples the fullest movie box of the input lists, per track; false
// when that box does not agree with the file: a sample outside every
// segment, out of order, or overlapping a sample of the records elsewhere.
bool Repair::listed_samples_from_movie_box(uint32_t tracks, std::vector<std::vector<Sample>>* out) {
  const uint64_t size = in_.size();
  auto in_segment = [&](uint64_t pos, uint64_t n) {
    for (const Segment& g : segments_) {
      if (pos >= g.start + 16 && pos <= g.end && n <= g.end - pos) return true;
    }
    return false;
  };
  for (uint32_t id = 1; id <= tracks; ++id) {
    std::vector<Sample>& from_moov = (*out)[id];
    for (const Track& t : listed_.tracks) {
      if (t.id != id || t.sample_count == 0) continue;
      const WriterTrack& w = movie_.track_at(id);
      if (fourcc(t.handler) != w.handler || t.timescale != w.time_scale) break;
      if (t.timescale != 0) listed_ms_[id] = t.decode_end * 1000 / t.timescale;
      size_t rec_at = 0;
      uint64_t prev_end = 0;
      for (uint32_t s = 0; s < t.sample_count; ++s) {
        uint64_t pos = t.sample_offset(s), n = t.sample_size(s);
        if (pos > size || n > size - pos || n > UINT32_MAX || pos < prev_end || !in_segment(pos, n)) return false;
        prev_end = pos + n;
        uint64_t off = t.sample_render_offset(s);
        Sample x{pos,
                 static_cast<uint32_t>(n),
                 t.sample_delta(s),
                 off > UINT32_MAX ? 0 : static_cast<uint32_t>(off),
                 static_cast<uint8_t>(t.sample_sync(s) ? rec::kFlagSync : 0),
                 false,
                 {0, 0, 0, 0}};
        uint32_t rec_id = 0;
        while (t.record_value(rec_at, 0, rec_id) && rec_id < s + 1) ++rec_at;
        if (rec_at < t.record_count() && rec_id == s + 1) {
          bool all = true;
          for (unsigned k = 0; k < 4; ++k) all = all && t.record_value(rec_at, k + 1, x.values[k]);
          if (all) {
            x.has_values = true;
            x.flags |= rec::kFlagRecord;
          }
        }
        from_moov.push_back(x);
      }
      if (w.entry == EntryKind::kAlaw || w.entry == EntryKind::kUlaw) byte_runs(t, &from_moov);
      break;
    }
    // Where the records know a sample, the box must know the same one.
    const std::vector<Sample> none;
    const std::vector<Sample>& found = id < finds_.size() ? finds_[id].samples : none;
    size_t i = 0;
    for (const Sample& x : from_moov) {
      while (i < found.size() && found[i].pos + found[i].size <= x.pos && found[i].pos < x.pos) ++i;
      if (i < found.size() && found[i].pos < x.pos + x.size && (found[i].pos != x.pos || found[i].size != x.size)) {
        return false;
      }
    }
  }
  return true;
}

bool Repair::finish_output() {
  if (!in_.flush_to(cut_)) return false;
  if (in_.written() > cut_ && ::ftruncate(out_, static_cast<off_t>(cut_)) != 0) return false;
  // Close every segment as one mdat of its exact size, the writer's way.
  for (Segment& s : segments_) {
    if (s.start >= cut_) continue;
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
  if (head_free_ != kNone && !segments_.empty()) {
    uint8_t head[8];
    put_be32(head, static_cast<uint32_t>(segments_.front().start - head_free_));
    std::memcpy(head + 4, free_code, 4);
    if (!write_all(out_, head, sizeof head, head_free_)) return false;
  }
  for (uint64_t at : free_at_) {
    if (at + 8 <= cut_ && !write_all(out_, free_code, 4, at + 4)) return false;
  }
  std::vector<uint8_t> tail = movie_.tail();
  if (tail.empty() || !write_all(out_, tail.data(), tail.size(), cut_)) return false;
  if (::fdatasync(out_) != 0) return false;
  int fd = out_;
  out_ = -1;
  return ::close(fd) == 0;
}

// The copy is read back by our own reader: a repair that leaves a file the
// reader refuses (or reads otherwise) has failed.
bool Repair::output_reads_back() {
  std::unique_ptr<ReaderFile> r(ReaderFile::open(repaired_.c_str(), nullptr));
  if (r == nullptr) return false;
  const Movie& m = r->movie();
  if (m.tracks.size() != movie_.tracks()) return false;
  for (const Track& t : m.tracks) {
    if (t.id == 0 || t.id > movie_.tracks() || t.entry_count != 1) return false;
    if (t.sample_count != movie_.track_at(t.id).table.count()) return false;
  }
  return true;
}

bool Repair::run(RepairReport* report) {
  if (damaged_.empty() || (repaired_.empty() && !opt_.check_only) || !in_.open(damaged_) || in_.size() < 16) {
    return false;
  }
  if (!walk() || foreign_ || !ours_) return false;
  if (!build()) return false;
  if (report != nullptr) {
    report->samples = movie_.samples();
    report->tracks = movie_.tracks();
    report->kept_bytes = cut_;
    report->file_size = in_.size();
    report->unused_bytes = in_.size() > used_ ? in_.size() - used_ : 0;
    report->listed_samples = listed_samples_;
    report->per_track.clear();
    for (uint32_t id = 1; id <= movie_.tracks(); ++id) {
      const WriterTrack& t = movie_.track_at(id);
      RepairTrackReport tr;
      tr.id = id;
      tr.handler = t.handler;
      tr.samples = t.table.count();
      tr.damaged = id < finds_.size() ? finds_[id].damaged : 0;
      tr.duration_ms = t.time_scale != 0 ? t.table.duration() * 1000 / t.time_scale : 0;
      tr.listed_ms = id < listed_ms_.size() ? listed_ms_[id] : 0;
      report->per_track.push_back(tr);
    }
  }
  if (movie_.samples() == 0) return false;  // nothing to give back is no repair
  if (opt_.check_only) return true;
  if (!finish_output() || !output_reads_back()) return false;
  done_ = true;
  if (opt_.release_reserved) {
    // Blocks a killed writer had reserved past the end of the input.
    int fd = ::open(damaged_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && in_.same_file(st)) (void)::ftruncate(fd, st.st_size);
      ::close(fd);
    }
  }
  return true;
}

}  // namespace

bool repair_file(const std::string& damaged, const std::string& repaired, RepairReport* report,
                 const RepairOptions& options) {
  try {
    Repair r(damaged, repaired, options);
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

extern "C" bool Mp4RepairFileEx(const char* damagedFileName, const char* repairedFileName, uint32_t options,
                                MP4RepairReport* report) {
  using namespace vnx::mp4;
  RepairOptions opt;
  opt.release_reserved = (options & MP4_REPAIR_RELEASE_RESERVED) != 0;
  opt.check_only = (options & MP4_REPAIR_CHECK_ONLY) != 0;
  if (damagedFileName == nullptr || (repairedFileName == nullptr && !opt.check_only)) return false;
  RepairReport r;
  const bool ok = repair_file(damagedFileName, repairedFileName != nullptr ? repairedFileName : "", &r, opt);
  if (report != nullptr) {
    *report = MP4RepairReport{};
    report->trackCount = r.tracks;
    report->inputBytes = r.file_size;
    report->unusedBytes = r.unused_bytes;
    for (size_t i = 0; i < r.per_track.size() && i < MP4_REPAIR_MAX_TRACKS; ++i) {
      const RepairTrackReport& t = r.per_track[i];
      MP4RepairTrack& o = report->tracks[i];
      o.trackId = t.id;
      o.handler = t.handler;
      o.samples = t.samples > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(t.samples);
      o.damaged = t.damaged > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(t.damaged);
      o.durationMs = t.duration_ms;
      o.listedMs = t.listed_ms;
    }
  }
  return ok;
}
