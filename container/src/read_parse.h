// The box parsers of the reading side and what they share. Boxes are found
// through tables of four-character codes (read_boxes.cpp); each parser reads
// one box into the movie being built and records its reason when it refuses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "read_cursor.h"
#include "reader.h"

namespace vnx::mp4 {

inline constexpr int kMaxDepth = 12;

// Paths of boxes inside a trak, hashed: hash(parent path, child type).
inline uint64_t path_hash(uint64_t parent, FourCC type) {
  uint64_t h = (parent ^ type) * 0x100000001B3ull;
  return h ^ (h >> 29);
}
inline constexpr uint64_t kTrakPath = 0xCBF29CE484222325ull;

// The tables of one stbl, kept until all are seen; absent ones stay empty.
struct StblBoxes {
  std::optional<BoxView> stsd, stts, ctts, stsc, stsz, stz2, stco, co64, stss;
  uint64_t stsd_path = 0;
};

// Sample size and chunk offset tables and per-sample records whose entries
// were left in the file when the movie box was read: where to read them, and
// the file offsets of their bodies. Their entries must not be read from the
// movie box's bytes.
struct TablesInFile {
  Source* src = nullptr;
  std::vector<uint64_t> bodies;  // increasing
  bool holds(const BoxView& b) const {
    return src != nullptr && std::binary_search(bodies.begin(), bodies.end(), b.body_at);
  }
};

// Per-track state while its trak is walked; the first of each box counts.
struct TrakScratch {
  Track& track;
  StblBoxes stbl;
  std::optional<BoxView> tkhd, mdhd, elst;
};

// Tracks by id, for records that name a track.
class TrackIndex {
 public:
  // False (reason recorded) when two tracks share an id.
  [[nodiscard]] bool build(std::vector<Track>& tracks);
  Track* find(uint32_t id) const;

 private:
  std::vector<std::pair<uint32_t, Track*>> by_id_;
};

// file: the tables the movie box was read without, or null when it is whole.
[[nodiscard]] bool parse_moov(const BoxView& moov, Movie& m, const TablesInFile* file = nullptr);
[[nodiscard]] bool parse_trak(const BoxView& trak, Track& t, const TablesInFile* file);
[[nodiscard]] bool parse_udta(const BoxView& udta, Movie& m, const TrackIndex& tracks, const TablesInFile* file);
[[nodiscard]] bool parse_stsd(const BoxView& stsd, Track& t, uint64_t path);
[[nodiscard]] bool parse_elst(const BoxView& elst, Track& t);
// Turns the stbl tables into the track's sample tables.
[[nodiscard]] bool build_tables(const StblBoxes& b, Track& t, const TablesInFile* file);
// The defaults of mvex/trex into the tracks they name.
[[nodiscard]] bool parse_mvex(const BoxView& mvex, const TrackIndex& tracks);
// Appends the samples of one moof to the tracks it names; samples whose bytes
// would lie past file_size end their run, and so does a sample beyond the
// budget (bytes of the file not yet given to a fragment sample, an empty
// sample counting as one).
[[nodiscard]] bool parse_moof(const BoxView& moof, const TrackIndex& tracks, uint64_t file_size, uint64_t& budget);
// Fragment samples of H.264/H.265 video that their run calls non-sync but that hold an IDR
// (H.264) or IRAP (H.265) picture become sync samples: some muxers flag only each fragment's
// first sample. Only samples at least half the size of the last key picture before them are
// read. Samples before `first[i]` of track i (those of the movie box) stay as stss says. False
// when the file cannot be read.
[[nodiscard]] bool mark_key_pictures(Source& src, std::vector<Track>& tracks, const std::vector<uint32_t>& first);

}  // namespace vnx::mp4
