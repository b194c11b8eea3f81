// Frames of a private stream file read ahead on a thread of the tool's: the
// recording's thread then spends no time in the reads. The frames, their
// statuses and positions come out exactly as the reader gives them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "privstream/privstream.h"

namespace vnx::tool {

class FrameAhead {
 public:
  // Reads on from where `reader` stands: on the caller's thread until start().
  explicit FrameAhead(privstream::Reader& reader) : reader_(reader), position_(reader.position()) {}
  ~FrameAhead() { stop(); }
  FrameAhead(const FrameAhead&) = delete;
  FrameAhead& operator=(const FrameAhead&) = delete;

  // From the next frame on, reads ahead on a thread; the reader is the thread's until stop().
  // Once is enough; where no thread can be had, the frames go on coming from the caller's.
  void start();
  // Ends the reading thread (as the destructor does): the frames read ahead are dropped, and
  // next() is not called again.
  void stop();

  // As Reader::next: the view lives until the next call.
  privstream::Status next(privstream::FrameView* out);
  // As Reader::position after the last next(), and the errno of a read that failed.
  std::uint64_t position() const { return position_; }
  int read_errno() const { return errno_; }

 private:
  struct Frame {
    S_FrameHeader header;
    std::size_t at, size;              // the frame in the block's bytes
    std::size_t video_at, video_size;  // from the frame's start
    std::size_t audio_at, audio_size;
    std::uint64_t position_after;
  };
  // Frames one after the other; the last one may carry the status that ended the reading.
  struct Block {
    std::vector<std::uint8_t> bytes;
    std::vector<Frame> frames;
    const std::uint8_t* lent = nullptr;                // or the one frame, in the reader's own buffer
    privstream::Status end = privstream::Status::kOk;  // not kOk: the reading stopped after the frames
    std::uint64_t end_position = 0;
    int end_errno = 0;
    const std::uint8_t* data() const { return lent != nullptr ? lent : bytes.data(); }
  };
  static constexpr std::size_t kBlockBytes = 1u << 20;
  static constexpr std::size_t kBlocks = 4;
  static constexpr std::size_t kWakeAt = kBlocks / 2;  // free blocks that wake the reader
  static constexpr std::size_t kPrefetchBytes = 16u << 10;

  void run();
  bool fill(Block& b);  // false: the reading ended in this block

  privstream::Reader& reader_;
  privstream::FrameView pending_;  // read, not yet in a block (the reading thread's)
  std::uint64_t pending_position_ = 0;
  bool has_pending_ = false;
  std::mutex mu_;
  std::condition_variable ready_, room_;
  std::deque<Block> full_, free_;
  bool stop_ = false;
  bool lent_out_ = false;  // a block lends the reader's buffer: the reader waits
  std::thread worker_;
  bool started_ = false;  // start() was called (whether or not a thread could be had)

  Block current_;
  std::size_t next_frame_ = 0;
  bool have_current_ = false;
  std::uint64_t position_ = 0;
  int errno_ = 0;
};

}  // namespace vnx::tool
