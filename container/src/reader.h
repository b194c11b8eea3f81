// Reading side of the container: the movie box (and any movie fragments)
// parsed once into compact sample tables, and ReaderFile, the handle MP4Read
// gives out.
#pragma once

#include <cstdint>
#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "be_bytes.h"
#include "file.h"
#include "read_source.h"

namespace vnx::mp4 {

// One decode-time run of stts: count samples of equal duration.
struct TimeRun {
  uint32_t first_sample;  // 0-based
  uint32_t count;
  uint32_t delta;
  uint64_t first_time;  // decode time of first_sample
};

// One rendering-offset run of ctts.
struct OffsetRun {
  uint32_t first_sample;  // 0-based
  uint32_t count;
  uint64_t offset;
};

// One stsc run: chunks from first_chunk on hold samples_per_chunk samples.
// (named apart from the writer's ChunkRun: one name, two layouts broke the
// vector code the two sides share)
struct StscRunRead {
  uint32_t first_chunk;  // 0-based
  uint32_t samples_per_chunk;
  uint32_t first_sample;  // 0-based, first sample of first_chunk
  uint32_t desc;          // 1-based sample description index as stored
};

struct ParamSets {
  std::vector<std::vector<uint8_t>> vps, sps, pps;
};

// One entry of stsd.
struct SampleDesc {
  char code[5] = {};  // its 4CC
  bool has_avcc = false, has_hvcc = false;
  uint8_t length_size = 0;  // bytes of a NAL length field (avcC/hvcC), 0 without one
  ParamSets params;
};

// One entry of elst: duration in movie ticks, media time in track ticks (-1: empty edit).
struct Edit {
  uint64_t duration;
  int64_t media_time;
  int16_t rate;  // integer part of the media rate; 0 is a dwell
};

// The entries of a table of fixed-size big-endian numbers (sample sizes,
// chunk offsets). Those of the movie box stay in the file and are read
// through a small window when asked for, so that an open neither copies nor
// faults in tables of megabytes; entries added later (movie fragments) or
// taken from a movie box held in memory follow them in memory. One reader at
// a time: the window is shared.
class Entries {
 public:
  // The first entries: count entries of width bytes (4 or 8) at file offset at.
  void in_file(Source* src, uint64_t at, uint64_t count, unsigned width);
  void push_back(uint64_t v) { held_.push_back(v); }
  void reserve(uint64_t n) { held_.reserve(n); }
  uint64_t size() const { return in_file_ + held_.size(); }
  bool empty() const { return size() == 0; }
  // Entry i < size(), or false when the file cannot give it.
  bool get(uint64_t i, uint64_t& v) const {
    if (i < in_file_) {
      if ((i < first_ || i - first_ >= have_) && !fill(i)) return false;
      v = decode(i);
      return true;
    }
    i -= in_file_;
    if (i >= held_.size()) return false;
    v = held_[i];
    return true;
  }
  // Calls f(v) for every entry in order; false when the file cannot give one.
  template <typename F>
  bool each(F f) const;

 private:
  static constexpr uint64_t kWindowBytes = 16u << 10;
  bool fill(uint64_t i) const;
  uint64_t decode(uint64_t i) const {  // i within the window
    const uint8_t* p = window_.get() + (i - first_) * width_;
    return width_ == 8 ? get_be64(p) : get_be32(p);
  }
  Source* src_ = nullptr;
  uint64_t at_ = 0;
  uint64_t in_file_ = 0;
  unsigned width_ = 4;
  std::vector<uint64_t> held_;
  mutable std::unique_ptr<uint8_t[]> window_;
  mutable uint64_t first_ = 0, have_ = 0;  // entries [first_, first_ + have_) are in the window
};

template <typename F>
bool Entries::each(F f) const {
  for (uint64_t i = 0; i < in_file_; i += have_) {
    if (!fill(i)) return false;
    const uint8_t* p = window_.get();
    if (width_ == 8) {
      for (uint64_t k = 0; k < have_; ++k) f(get_be64(p + 8 * k));
    } else {
      for (uint64_t k = 0; k < have_; ++k) f(uint64_t(get_be32(p + 4 * k)));
    }
  }
  for (uint64_t v : held_) f(v);
  return true;
}

// Per-sample sizes, or one size for all; with the byte total before every
// kMark-th sample, so that the bytes of any run of samples cost at most two
// short sums.
class SampleSizes {
 public:
  static constexpr uint64_t kUnreadable = ~uint64_t(0);
  static constexpr uint32_t kMark = 32;
  uint32_t uniform = 0;  // the size of every sample while entries is empty
  // Sizes of count samples left in the file; false when they cannot be read.
  // The largest, the smallest (0 without samples) and the sum come back.
  bool in_file(Source* src, uint64_t at, uint32_t count, uint32_t& largest, uint32_t& smallest, uint64_t& total);
  void push_back(uint32_t size);
  void reserve(uint64_t n) { entries_.reserve(n); }
  bool varies() const { return !entries_.empty(); }
  uint64_t count() const { return entries_.size(); }
  // Size of sample s (0-based, below the sample count), kUnreadable when the
  // file cannot give it.
  uint64_t of(uint32_t s) const;
  // Bytes of the samples [a, b), b not above the sample count; kUnreadable
  // when the file cannot give them.
  uint64_t between(uint32_t a, uint32_t b) const;

 private:
  uint64_t before(uint32_t s) const;  // bytes of the samples [0, s)
  Entries entries_;
  std::vector<uint64_t> marks_;  // marks_[k]: bytes of the samples [0, k * kMark)
  uint64_t sum_ = 0;             // of the entries
};

struct Track {
  uint32_t id = 0;
  char handler[5] = {};      // "vide", "soun", ...
  char entry[5] = {};        // 4CC of the sample entry, empty unless exactly one
  uint32_t entry_count = 0;  // stsd entries
  uint32_t timescale = 0;
  uint64_t duration = 0;  // mdhd, track ticks
  uint16_t width = 0, height = 0;
  uint16_t channels = 0;
  // esds
  bool has_esds = false;
  uint8_t object_type = 0;
  uint32_t avg_bitrate = 0;
  uint8_t audio_object_type = 0;  // from the decoder-specific info, 0 unknown
  std::vector<uint8_t> dsi;       // the decoder-specific info as stored
  // avcC / hvcC of the first entry
  bool has_avcc = false, has_hvcc = false;
  uint8_t avc_profile = 0, avc_level = 0;
  std::vector<SampleDesc> descs;  // the entries of stsd in order
  std::vector<Edit> edits;

  // sample tables
  uint32_t sample_count = 0;
  SampleSizes sizes;
  uint32_t max_size = 0;
  uint32_t min_size = 0;  // 0 too when there are no samples
  uint64_t total_bytes = 0;
  std::vector<TimeRun> times;
  uint64_t decode_end = 0;  // sum of stts
  std::vector<OffsetRun> offsets;
  std::vector<StscRunRead> chunks;
  Entries chunk_offsets;
  bool has_stss = false;
  std::vector<uint32_t> sync;  // 1-based ids, increasing

  // Hashes of the dotted paths of the boxes seen inside trak, sorted, unique.
  std::vector<uint64_t> box_paths;
  bool has_box(std::string_view dotted) const;

  // Defaults of the track's movie fragments (trex), and whether any came.
  struct FragmentDefaults {
    uint32_t desc = 1, duration = 0, size = 0, flags = 0;
  } trex;
  bool fragmented = false;

  // Per-sample records of our own, in stored order: five values each (id, A,
  // B, C, D), those of the movie box left in the file.
  Entries records;
  uint64_t record_count() const { return records.size() / 5; }
  // Value k (0: the sample id) of record i < record_count(); false when the
  // file cannot give it.
  bool record_value(uint64_t i, unsigned k, uint32_t& v) const {
    uint64_t x;
    if (!records.get(5 * i + k, x)) return false;
    v = uint32_t(x);
    return true;
  }
  uint16_t frame_rate = 0;

  // Where the lookups below found their last sample: a player asks for the samples in order,
  // so the next answer lies in the same run or the one after it (or, for a sample's place, a
  // few sizes further in the same chunk), found without a binary search. Checked before use;
  // shared like the windows of Entries (one reader at a time).
  struct Cursors {
    uint32_t chunk_run = 0, time_run = 0, offset_run = 0, sync = 0;
    // The chunk found last: its run, its index and samples [first, end) (end not above
    // sample_count).
    bool in_chunk = false;
    uint32_t run = 0;
    uint64_t chunk = 0;
    uint32_t first = 0, end = 0;
    bool placed = false;  // the sample last placed, in that chunk, and its file offset
    uint32_t sample = 0;
    uint64_t offset = 0;
  };
  mutable Cursors cursors;
  // The chunk of sample s into cursors (in_chunk false when s lies in no chunk).
  void find_chunk(uint32_t s) const;

  // 0-based, s < sample_count; SampleSizes::kUnreadable when the file cannot give it.
  uint64_t sample_size(uint32_t s) const { return sizes.of(s); }
  // ~0 when s lies in no chunk or its place cannot be read.
  uint64_t sample_offset(uint32_t s) const;
  // Samples of s's chunk from s on (s included); 0 when s lies in no chunk.
  uint32_t chunk_rest(uint32_t s) const;
  uint64_t sample_time(uint32_t s) const;
  uint32_t sample_delta(uint32_t s) const;
  uint64_t sample_render_offset(uint32_t s) const;
  bool sample_sync(uint32_t s) const;
  // 1-based id of the last sync sample at or before id (1-based); 0 when none.
  MP4SampleId sync_at_or_before(MP4SampleId id) const;
  uint32_t sample_desc(uint32_t s) const;         // 1-based, 0 when unknown
  const SampleDesc* desc(uint32_t index) const {  // 1-based
    return index >= 1 && index <= descs.size() ? &descs[index - 1] : nullptr;
  }
  // 1-based id as MP4GetSampleIdFromTime gives it.
  MP4SampleId id_from_time(uint64_t when, bool want_sync) const;
};

struct TrackRecord {
  uint32_t track;
  uint32_t kind;
  std::vector<uint8_t> bytes;
};

// The metadata items of ilst, compact: a file may hold millions. Texts and
// values are runs of Movie::item_bytes, an item's data a run of item_data.
struct ItemData {
  uint8_t type_set;
  uint32_t type_code;
  uint32_t locale;
  uint32_t value_at, value_size;
};

struct Item {
  char code[5] = {};
  bool has_mean = false, has_name = false;
  uint32_t mean_at = 0, mean_size = 0, name_at = 0, name_size = 0;
  uint32_t data_first = 0, data_count = 0;
};

struct Movie {
  uint32_t timescale = 0;
  bool has_moof = false;
  std::vector<Track> tracks;
  std::vector<TrackRecord> track_records;
  std::vector<Item> items;
  std::vector<ItemData> item_data;
  std::vector<uint8_t> item_bytes;
};

// Parses a whole file: the top-level boxes, then the last movie box found,
// then the movie fragments. False, with the reason recorded, for anything
// malformed or with no movie box.
[[nodiscard]] bool parse_movie(Source& src, Movie& out);
// Parses a movie box payload (what follows its header of header bytes, which
// lies at file offset at) into out.
[[nodiscard]] bool parse_moov(std::span<const uint8_t> moov, Movie& out, uint64_t at = 0, uint64_t header = 8);

class ReaderFile final : public File {
 public:
  static ReaderFile* open(const char* name, const MP4FileProvider* provider);
  ~ReaderFile() override;

  void close(uint32_t flags) override;
  MP4ItmfItemList* get_items() override;
  bool add_item(const MP4ItmfItem& /*item*/) override { return false; }
  int get_extra_info(MP4TrackId track, int kind, uint8_t* out, uint32_t out_size) override;

  uint32_t movie_time_scale() const override { return movie_.timescale; }
  const Movie& movie() const { return movie_; }
  // Inline with reader_from_handle: every per-sample call of the API starts with the two.
  const Track* track(MP4TrackId id) const {
    if (id == MP4_INVALID_TRACK_ID) return nullptr;
    for (const auto& t : movie_.tracks)
      if (t.id == id) return &t;
    return nullptr;
  }
  uint64_t file_size() const { return file_size_; }
  [[nodiscard]] bool read_at(uint64_t pos, void* buf, uint64_t n);

 private:
  ReaderFile(std::string name, std::unique_ptr<Source> src);
  std::unique_ptr<Source> src_;
  Movie movie_;
  uint64_t file_size_ = 0;
};

inline ReaderFile* reader_from_handle(MP4FileHandle h) {  // null unless a reader
  File* f = file_from_handle(h);
  return (f != nullptr && f->kind() == File::Kind::kReader) ? static_cast<ReaderFile*>(f) : nullptr;
}

}  // namespace vnx::mp4
