#include "frame_ahead.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "quiet_thread.h"

namespace vnx::tool {

namespace ps = vnx::privstream;

void FrameAhead::start() {
  if (started_) return;
  started_ = true;
  free_.resize(kBlocks);
  try {
    worker_ = quiet_thread([this] { run(); });
  } catch (const std::system_error&) {
    free_.clear();  // no thread: the frames go on coming from the reader here
  }
}

void FrameAhead::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  room_.notify_one();
  if (worker_.joinable()) worker_.join();
}

bool FrameAhead::fill(Block& b) {
  b.bytes.clear();
  b.frames.clear();
  b.lent = nullptr;
  b.end = ps::Status::kOk;
  if (b.bytes.capacity() < kBlockBytes) b.bytes.reserve(kBlockBytes);
  for (;;) {
    if (!has_pending_) {
      const ps::Status s = reader_.next(&pending_);
      if (s != ps::Status::kOk) {
        b.end = s;
        b.end_position = reader_.position();
        b.end_errno = errno;
        return false;
      }
      pending_position_ = reader_.position();
      has_pending_ = true;
    }
    // A frame that would not fit starts the next block (the reader's view of it holds till then).
    const ps::FrameView& v = pending_;
    const bool large = v.bytes.size() > kBlockBytes;
    if (!b.frames.empty() && (large || b.bytes.size() + v.bytes.size() > kBlockBytes)) return true;
    const auto offset = [&v](std::span<const std::uint8_t> part) {
      return part.empty() ? 0 : static_cast<std::size_t>(part.data() - v.bytes.data());
    };
    // A frame larger than a block is not copied: the block lends the reader's bytes, and the
    // reader reads on only when the block is back (the memory stays one frame, as without a thread).
    const std::size_t at = large ? 0 : b.bytes.size();
    if (large) {
      b.lent = v.bytes.data();
    } else {
      b.bytes.insert(b.bytes.end(), v.bytes.begin(), v.bytes.end());
    }
    b.frames.push_back(Frame{v.header, at, v.bytes.size(), offset(v.video), v.video.size(), offset(v.audio),
                             v.audio.size(), pending_position_});
    has_pending_ = false;
    if (large) return true;
  }
}

void FrameAhead::run() {
  for (;;) {
    Block b;
    {
      std::unique_lock<std::mutex> lock(mu_);
      room_.wait(lock, [this] { return stop_ || !free_.empty(); });
      if (stop_) return;
      b = std::move(free_.front());
      free_.pop_front();
    }
    const bool more = fill(b);
    const bool lent = b.lent != nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      full_.push_back(std::move(b));
      lent_out_ = lent;
    }
    ready_.notify_one();
    if (!more) return;
    if (lent) {
      std::unique_lock<std::mutex> lock(mu_);
      room_.wait(lock, [this] { return stop_ || !lent_out_; });
      if (stop_) return;
    }
  }
}

ps::Status FrameAhead::next(ps::FrameView* out) {
  if (!worker_.joinable() && !have_current_) {
    const ps::Status s = reader_.next(out);
    position_ = reader_.position();
    if (s != ps::Status::kOk) errno_ = errno;
    return s;
  }
  while (!have_current_ || next_frame_ == current_.frames.size()) {
    if (have_current_) {
      if (current_.end != ps::Status::kOk) {
        position_ = current_.end_position;
        errno_ = current_.end_errno;
        errno = errno_;
        return current_.end;
      }
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // The reader is woken when half the blocks are free, not for every one: a wake-up
        // costs this thread more than a block's worth of work.
        wake = current_.lent != nullptr || free_.size() + 1 >= kWakeAt;
        if (current_.lent != nullptr) lent_out_ = false;  // the reader may read on
        free_.push_back(std::move(current_));
      }
      if (wake) room_.notify_one();
    }
    have_current_ = false;
    std::unique_lock<std::mutex> lock(mu_);
    if (full_.empty()) room_.notify_one();  // nothing read ahead: the reader must not wait for more room
    ready_.wait(lock, [this] { return !full_.empty(); });
    current_ = std::move(full_.front());
    full_.pop_front();
    have_current_ = true;
    next_frame_ = 0;
  }
  const Frame& f = current_.frames[next_frame_++];
  const std::uint8_t* base = current_.data() + f.at;
  out->header = f.header;
  out->bytes = {base, f.size};
  out->video = {base + f.video_at, f.video_size};
  out->audio = {base + f.audio_at, f.audio_size};
  position_ = f.position_after;
  // The frames were written on the reading thread's core; the next one's first bytes are
  // asked for now, so that they arrive while this one is recorded.
  if (next_frame_ < current_.frames.size()) {
    const Frame& n = current_.frames[next_frame_];
    const std::uint8_t* at = current_.data() + n.at;
    const std::size_t len = n.size < kPrefetchBytes ? n.size : kPrefetchBytes;
    for (std::size_t i = 0; i < len; i += 64) __builtin_prefetch(at + i, 0, 3);
  }
  return ps::Status::kOk;
}

}  // namespace vnx::tool
