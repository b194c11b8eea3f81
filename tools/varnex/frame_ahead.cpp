#include "frame_ahead.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "quiet_thread.h"

namespace vnx::tool {

namespace ps = vnx::privstream;

FrameAhead::FrameAhead(ps::Reader& reader) : reader_(reader), position_(reader.position()) {
  free_.resize(kBlocks);
  try {
    worker_ = quiet_thread([this] { run(); });
  } catch (const std::system_error&) {
    // read on the caller's thread, block by block
  }
}

FrameAhead::~FrameAhead() {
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
    if (!b.frames.empty() && b.bytes.size() + v.bytes.size() > b.bytes.capacity()) return true;
    const std::size_t at = b.bytes.size();
    b.bytes.insert(b.bytes.end(), v.bytes.begin(), v.bytes.end());
    const auto offset = [&v](std::span<const std::uint8_t> part) {
      return part.empty() ? 0 : static_cast<std::size_t>(part.data() - v.bytes.data());
    };
    b.frames.push_back(Frame{v.header, at, v.bytes.size(), offset(v.video), v.video.size(), offset(v.audio),
                             v.audio.size(), pending_position_});
    has_pending_ = false;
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
    {
      std::lock_guard<std::mutex> lock(mu_);
      full_.push_back(std::move(b));
    }
    ready_.notify_one();
    if (!more) return;
  }
}

ps::Status FrameAhead::next(ps::FrameView* out) {
  while (!have_current_ || next_frame_ == current_.frames.size()) {
    if (have_current_) {
      if (current_.end != ps::Status::kOk) {
        position_ = current_.end_position;
        errno_ = current_.end_errno;
        errno = errno_;
        return current_.end;
      }
      std::lock_guard<std::mutex> lock(mu_);
      free_.push_back(std::move(current_));
    }
    have_current_ = false;
    if (worker_.joinable()) {
      std::unique_lock<std::mutex> lock(mu_);
      room_.notify_one();
      ready_.wait(lock, [this] { return !full_.empty(); });
      current_ = std::move(full_.front());
      full_.pop_front();
    } else {
      Block b;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!free_.empty()) {
          b = std::move(free_.front());
          free_.pop_front();
        }
      }
      (void)fill(b);
      current_ = std::move(b);
    }
    have_current_ = true;
    next_frame_ = 0;
  }
  const Frame& f = current_.frames[next_frame_++];
  const std::uint8_t* base = current_.bytes.data() + f.at;
  out->header = f.header;
  out->bytes = {base, f.size};
  out->video = {base + f.video_at, f.video_size};
  out->audio = {base + f.audio_at, f.audio_size};
  position_ = f.position_after;
  return ps::Status::kOk;
}

}  // namespace vnx::tool
