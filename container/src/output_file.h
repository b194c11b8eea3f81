// The file a writer streams to: positioned writes straight to the operating
// system, no user-space buffering, so every accepted byte is the kernel's.
// A bulk job that can be run again may turn on staging instead: writes that
// follow each other are gathered and reach the kernel in large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mp4v2/mp4v2.h"

namespace vnx::mp4 {

struct Slice {
  const void* data;
  size_t size;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { (void)close(); }  // owners close() first where the result counts
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or truncates the file and puts its name on the disk; false
  // when it cannot be written.
  [[nodiscard]] bool create(const std::string& path);
  // Writes all slices back to back at pos in one system call where the
  // kernel takes them whole; false on any failure (errno kept).
  [[nodiscard]] bool write_at(uint64_t pos, const Slice* slices, int count);
  [[nodiscard]] bool write_at(uint64_t pos, const void* data, size_t n) {
    Slice s{data, n};
    return write_at(pos, &s, 1);
  }
  [[nodiscard]] bool sync();
  // Blocks are reserved ahead in steps of about this many bytes (4 KiB to 8 MiB).
  void set_reserve_step(uint64_t bytes) {
    if (stage_ != nullptr) return;  // staging reserves in the largest steps
    reserve_step_ = bytes < kMinReserveStep   ? kMinReserveStep
                    : bytes > kMaxReserveStep ? kMaxReserveStep
                                              : bytes & ~(kMinReserveStep - 1);
  }
  [[nodiscard]] bool truncate(uint64_t size);
  [[nodiscard]] bool close();
  bool is_open() const { return fd_ >= 0; }

  // On: writes that continue the last one are gathered and written out in
  // blocks that end on multiples of kStagingSize in the file; anything else
  // (a write elsewhere, sync, truncate, close, turning it off) writes out
  // what is gathered first; every 8 MiB written out are handed to the disk's
  // write-back at once. A failed write-out loses the
  // gathered bytes, so from then on every write fails. False when it cannot
  // be turned on (no memory) or what was gathered cannot be written out.
  [[nodiscard]] bool set_staging(bool on);
  bool staging() const { return stage_ != nullptr; }

  static constexpr size_t kStagingSize = 256u << 10;

  // Room for n bytes at pos straight in the gathered bytes, so that the
  // caller can build them there instead of copying them in; null when
  // staging is off or failed, pos does not continue them, or they would
  // cross the next write-out. commit_staged(n) then takes them (false: the
  // write-out failed, as for write_at).
  [[nodiscard]] uint8_t* stage_room(uint64_t pos, size_t n);
  [[nodiscard]] bool commit_staged(size_t n);

  // Asked to start the write-back of staged blocks instead of this thread
  // (the descriptor is valid during the call only); null: started here.
  using WriteBackStarter = void (*)(int fd, uint64_t offset, uint64_t length);
  void set_write_back_starter(WriteBackStarter starter) { write_back_starter_ = starter; }

  // A program's queue that writes the staged blocks (and starts their write-back) on a
  // thread of its own, up to kQueuedBlocks at a time; null: they are written here. Taken
  // over with staging on; sync, truncate and close wait for every queued write first.
  // False when what was queued before failed.
  [[nodiscard]] bool set_write_queue(const MP4WriteQueueCalls* calls);
  static constexpr size_t kQueuedBlocks = 8;

 private:
  static constexpr uint64_t kMinReserveStep = 4096;
  static constexpr uint64_t kMaxReserveStep = 8ull << 20;
  static size_t room_to_block_end(uint64_t pos) { return kStagingSize - static_cast<size_t>(pos % kStagingSize); }
  void reserve_for(uint64_t end);
  [[nodiscard]] bool write_through(uint64_t pos, const Slice* slices, int count);
  [[nodiscard]] bool write_out();
  // The range whose write-back is due once [pos, pos + n) is written out (length 0: none yet).
  void next_write_back(uint64_t pos, size_t n, uint64_t* from, uint64_t* length);
  void start_write_back(uint64_t from, uint64_t length);
  // Until at most `pending` queued writes are unfinished; false (errno, stage_error_ set)
  // when one failed.
  [[nodiscard]] bool wait_queued(size_t pending);
  void open_queue();
  [[nodiscard]] bool close_queue();
  void keep_one_block();
  int fd_ = -1;
  uint64_t reserved_end_ = 0;  // blocks are reserved up to here
  uint64_t reserve_step_ = kMinReserveStep;
  bool reserve_ = true;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;  // the staging buffers: one, or the queue's ring
  size_t block_ = 0;                                // the one gathering, stage_
  uint8_t* stage_ = nullptr;                        // null: staging off
  uint64_t stage_pos_ = 0;                          // the file offset of stage_[0]
  size_t stage_len_ = 0;
  int stage_error_ = 0;  // errno of the write-out that lost gathered bytes
  static constexpr uint64_t kWriteBackStep = 8u << 20;
  uint64_t write_back_from_ = 0;  // written out, not yet handed to the disk
  uint64_t write_back_end_ = 0;
  WriteBackStarter write_back_starter_ = nullptr;
  const MP4WriteQueueCalls* queue_calls_ = nullptr;
  void* queue_ = nullptr;  // open while staging with queue calls
  size_t queued_ = 0;      // writes taken by the queue and not yet waited for to the end
};

}  // namespace vnx::mp4
