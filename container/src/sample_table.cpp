/*
 * Builds one track's sample tables step by step, so that they can be read at any moment of a
 * recording. Each append is a pair of calls: the reserve call takes all the memory the append may
 * need, then the append changes the tables without allocating. Both kinds of append share the
 * count, the totals and the open chunk, whose run stays out of the closed list until the next
 * chunk starts.
 */
#include "sample_table.h"

namespace vnx::mp4 {

// Must follow the same cases as add() and get the same size, offset and sync flag; a push_back
// added there needs its room made here.
void SampleTable::reserve_one(uint32_t size, uint32_t rendering_offset, bool sync) {
  if (count_ > 0 && !sizes_vary_ && size != uniform_size_) {
    sizes_.reserve(count_ + 16);
  } else if (sizes_vary_) {
    grow(sizes_);
  }
  grow(stts_);
  // Two entries, since the first non-zero offset may add both the leading zero run and its own
  // run.
  if (has_ctts_ || rendering_offset != 0) grow(ctts_, 2);
  if (has_stss_) {
    grow(stss_);
  } else if (!sync) {
    stss_.reserve(count_ + 16);
  }
  grow(chunk_offsets_);
  grow(stsc_closed_);
}

void SampleTable::add(uint32_t size, uint32_t duration, uint32_t rendering_offset, bool sync, uint64_t file_pos,
                      uint64_t chunk_cap) {
  // stsz
  if (count_ == 0) {
    uniform_size_ = size;
  } else if (!sizes_vary_ && size != uniform_size_) {
    sizes_vary_ = true;
    // Sizes 100, 100, 80: the third call fills the list with 100, 100 and then appends 80.
    sizes_.assign(count_, uniform_size_);
  }
  if (sizes_vary_) sizes_.push_back(size);

  // stts
  if (!stts_.empty() && stts_.back().value == duration) {
    ++stts_.back().count;
  } else {
    stts_.push_back({1, duration});
  }

  // ctts appears at the first non-zero offset, with a leading run of zeros.
  if (!has_ctts_ && rendering_offset != 0) {
    has_ctts_ = true;
    if (count_ > 0) ctts_.push_back({count_, 0});
  }
  if (has_ctts_) {
    if (!ctts_.empty() && ctts_.back().value == rendering_offset) {
      ++ctts_.back().count;
    } else {
      ctts_.push_back({1, rendering_offset});
    }
  }

  // stss appears at the first non-sync sample, listing all earlier ones.
  if (!has_stss_ && !sync) {
    has_stss_ = true;
    for (uint32_t i = 1; i <= count_; ++i) stss_.push_back(i);
  }
  if (has_stss_ && sync) stss_.push_back(count_ + 1);

  // chunks
  bool contiguous = open_chunk_samples_ > 0 && file_pos == last_end_ && open_chunk_duration_ < chunk_cap;
  // The cap is tested before the sample is added: with a cap of 90000 and samples of 3600 ticks,
  // the 25th brings the chunk to 90000 and the 26th opens a new one.
  if (!contiguous) start_chunk(file_pos);
  ++open_chunk_samples_;
  open_chunk_duration_ += duration;
  last_end_ = file_pos + size;

  ++count_;
  duration_ += duration;
  total_bytes_ += size;
  if (size > max_size_) max_size_ = size;
}

// Chunks of 5, 5 and 3 samples close as the runs {1, 5} and {3, 3}: a closing chunk adds an entry
// only when its sample count differs from the last run's.
void SampleTable::start_chunk(uint64_t file_pos) {
  if (open_chunk_samples_ > 0) {
    uint32_t chunk_no = static_cast<uint32_t>(chunk_offsets_.size());  // the open chunk's number
    if (stsc_closed_.empty() || stsc_closed_.back().samples_per_chunk != open_chunk_samples_) {
      stsc_closed_.push_back({chunk_no, open_chunk_samples_});
    }
  }
  chunk_offsets_.push_back(file_pos);
  open_chunk_samples_ = 0;
  open_chunk_duration_ = 0;
}

void SampleTable::reserve_bytes(uint32_t n) {
  if (count_ > 0 && !sizes_vary_ && uniform_size_ != 1) {
    sizes_.reserve(static_cast<size_t>(count_) + n + 16);
  } else if (sizes_vary_) {
    grow(sizes_, n);
  }
  grow(stts_);
  if (has_ctts_) grow(ctts_);
  if (has_stss_) grow(stss_, n);
  grow(chunk_offsets_);
  grow(stsc_closed_);
}

void SampleTable::add_bytes(uint32_t n, uint64_t file_pos) {
  if (n == 0) return;
  if (count_ == 0) {
    uniform_size_ = 1;
  } else if (!sizes_vary_ && uniform_size_ != 1) {
    sizes_vary_ = true;
    sizes_.assign(count_, uniform_size_);
  }
  if (sizes_vary_) sizes_.insert(sizes_.end(), n, 1u);
  if (!stts_.empty() && stts_.back().value == 1) {
    stts_.back().count += n;
  } else {
    stts_.push_back({n, 1});
  }
  if (has_ctts_) {
    if (!ctts_.empty() && ctts_.back().value == 0) {
      ctts_.back().count += n;
    } else {
      ctts_.push_back({n, 0});
    }
  }
  if (has_stss_) {
    for (uint32_t i = 1; i <= n; ++i) stss_.push_back(count_ + i);
  }
  // Comes before the open chunk's counters are set, as it needs the old ones to close the previous
  // chunk.
  start_chunk(file_pos);
  open_chunk_samples_ = n;
  open_chunk_duration_ = n;
  last_end_ = file_pos + n;
  count_ += n;
  duration_ += n;
  total_bytes_ += n;
  if (max_size_ < 1) max_size_ = 1;
}

std::vector<ChunkRun> SampleTable::stsc() const {
  std::vector<ChunkRun> runs = stsc_closed_;
  if (open_chunk_samples_ > 0) {
    uint32_t chunk_no = static_cast<uint32_t>(chunk_offsets_.size());
    if (runs.empty() || runs.back().samples_per_chunk != open_chunk_samples_) {
      runs.push_back({chunk_no, open_chunk_samples_});
    }
  }
  return runs;
}

uint32_t SampleTable::peak_bitrate(uint32_t time_scale) const {
  if (time_scale == 0 || duration_ <= time_scale || count_ == 0) return 0;
  // Two cursors over (decode time, size): the window holds samples whose
  // start lies within one second after the window's first sample.
  struct Cursor {
    const SampleTable* t;
    uint32_t index = 0;
    size_t run = 0;
    uint32_t in_run = 0;
    uint64_t time = 0;
    void next() {
      time += t->stts_[run].value;
      ++index;
      if (++in_run == t->stts_[run].count) {
        ++run;
        in_run = 0;
      }
    }
  };
  Cursor head{this}, tail{this};
  uint64_t bytes = 0, peak = 0;
  while (head.index < count_) {
    bytes += size_of(head.index);
    uint64_t start = head.time;
    head.next();
    // With a time scale of 1000 and samples at 0, 500 and 1000, the head at 1000 drops the one at
    // 0. The tail never passes the head's sample, as time_scale is not zero here.
    while (tail.time + time_scale <= start) {
      bytes -= size_of(tail.index);
      tail.next();
    }
    if (bytes > peak) peak = bytes;
  }
  uint64_t bits = peak * 8;
  return bits > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bits);
}

}  // namespace vnx::mp4
