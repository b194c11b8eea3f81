// The sample tables of one track as they grow while recording. Per sample
// only the size is kept (and only once sizes differ); durations, rendering
// offsets and chunk layout are kept as runs, sync samples as a list once a
// non-sync sample appears, chunk offsets once per chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vnx::mp4 {

struct Run {
  uint32_t count;
  uint32_t value;
};

struct ChunkRun {
  uint32_t first_chunk;  // 1-based
  uint32_t samples_per_chunk;
};

class SampleTable {
 public:
  // Makes room for one more sample so that add() cannot fail after the
  // sample is on disk. Throws std::bad_alloc.
  void reserve_one(uint32_t size, uint32_t rendering_offset, bool sync);
  // Appends a sample stored at file_pos. A new chunk starts unless the
  // sample follows the previous one of this track directly in the file and
  // the open chunk is shorter than chunk_cap.
  void add(uint32_t size, uint32_t duration, uint32_t rendering_offset, bool sync, uint64_t file_pos,
           uint64_t chunk_cap);

  // Room for, and then the appending of, n one-byte samples of one tick
  // each stored at file_pos, as one chunk of their own (PCM-style tracks).
  void reserve_bytes(uint32_t n);
  void add_bytes(uint32_t n, uint64_t file_pos);

  uint32_t count() const { return count_; }
  uint64_t duration() const { return duration_; }
  uint64_t total_bytes() const { return total_bytes_; }
  uint32_t max_size() const { return max_size_; }

  // stsz: uniform_size() != 0 or sizes() holds every size.
  bool sizes_vary() const { return sizes_vary_; }
  uint32_t uniform_size() const { return uniform_size_; }
  const std::vector<uint32_t>& sizes() const { return sizes_; }
  uint32_t size_of(uint32_t index0) const { return sizes_vary_ ? sizes_[index0] : uniform_size_; }

  const std::vector<Run>& stts() const { return stts_; }
  bool has_ctts() const { return has_ctts_; }
  const std::vector<Run>& ctts() const { return ctts_; }
  bool has_stss() const { return has_stss_; }
  const std::vector<uint32_t>& stss() const { return stss_; }
  const std::vector<uint64_t>& chunk_offsets() const { return chunk_offsets_; }
  // stsc runs including the open chunk.
  std::vector<ChunkRun> stsc() const;

  // Peak bit rate over any one-second window (0 for tracks of a second or less).
  uint32_t peak_bitrate(uint32_t time_scale) const;

 private:
  void start_chunk(uint64_t file_pos);

  template <class V>
  static void grow(V& v, size_t extra = 1) {
    if (v.capacity() - v.size() < extra) v.reserve(v.size() + (v.size() > 16 ? v.size() : 16) + extra);
  }

  uint32_t count_ = 0;
  uint64_t duration_ = 0;
  uint64_t total_bytes_ = 0;
  uint32_t max_size_ = 0;

  bool sizes_vary_ = false;
  uint32_t uniform_size_ = 0;
  std::vector<uint32_t> sizes_;

  std::vector<Run> stts_;
  bool has_ctts_ = false;
  std::vector<Run> ctts_;
  bool has_stss_ = false;
  std::vector<uint32_t> stss_;

  std::vector<uint64_t> chunk_offsets_;
  std::vector<ChunkRun> stsc_closed_;
  uint32_t open_chunk_samples_ = 0;
  uint64_t open_chunk_duration_ = 0;
  uint64_t last_end_ = UINT64_MAX;  // file position after the previous sample of this track
};

}  // namespace vnx::mp4
