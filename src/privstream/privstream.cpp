// The private stream file: reading with every length checked, and writing.
#include "privstream/privstream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace vnx::privstream {

namespace {

// Converts private stream bytes to records and back, and reads and writes whole files of them. The
// Reader keeps three positions: pos_ is the next frame, buf_pos_ the file offset of the buffered
// bytes, and file_at_ where the FILE stands. For a regular file next() asks fill() for the header,
// checks its lengths, asks fill() for the whole frame and lets parse_frame() split it; a pipe
// takes a path without seeking. The Writer derives length fields from the parts it is given and
// remembers a failed write until close() reports it.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: as an int, a top byte of 0x80 or more shifted by 24 would
// reach the sign bit.
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool seek_to(std::FILE* f, std::uint64_t off) { return ::fseeko(f, static_cast<off_t>(off), SEEK_SET) == 0; }

}  // namespace

const char* status_text(Status s) {
  switch (s) {
    case Status::kOk: return "no error";
    case Status::kEnd: return "end of file";
    case Status::kIoError: return "the file could not be read or written";
    case Status::kBadHead: return "the file is too short for the 88-byte stream head";
    case Status::kBadFrameId: return "a frame does not start with the private frame identifier";
    case Status::kTruncated: return "the file ends inside a frame";
    case Status::kBadLength: return "a frame declares lengths that do not add up";
    case Status::kBadArgument: return "a frame part is too large or the audio parts differ in size";
  }
  // Reached only by a value that is no enumerator, since each of them returns above.
  return "unknown error";
}

// The casts matter: 65535 x 65535 does not fit an int, and a sum in 32 bits could wrap to a small,
// plausible size. Example: 1000 video bytes and 2 sub-frames of 324 give 32 + 1000 + 648 = 1680.
std::uint64_t declared_frame_size(const S_FrameHeader& h) {
  return kFrameHeaderSize + static_cast<std::uint64_t>(h.u32VStreamLen) +
         static_cast<std::uint64_t>(h.u16AFrames) * h.u16AFrameSize;
}

void encode_frame_header(const S_FrameHeader& h, std::uint8_t out[kFrameHeaderSize]) {
  // Bytes 9 to 11 and 29 belong to no field; clearing first gives them a fixed value, so equal
  // records encode to equal bytes.
  std::memset(out, 0, kFrameHeaderSize);
  put32(out + 0, h.u32FrameID);
  put32(out + 4, h.u32FrameSize);
  out[8] = h.u8FrameType;
  put32(out + 12, h.u32FrameNO);
  put32(out + 16, h.u32TimeStamp);
  put32(out + 20, h.u32VStreamLen);
  put16(out + 24, h.u16AFrames);
  put16(out + 26, h.u16AFrameSize);
  out[28] = h.u8ACoder;
  put16(out + 30, h.reserved);
}

// Only unpacks: no field is checked here, so callers must test the identifier and lengths before
// using them.
S_FrameHeader decode_frame_header(const std::uint8_t in[kFrameHeaderSize]) {
  S_FrameHeader h{};
  h.u32FrameID = get32(in + 0);
  h.u32FrameSize = get32(in + 4);
  h.u8FrameType = in[8];
  h.u32FrameNO = get32(in + 12);
  h.u32TimeStamp = get32(in + 16);
  h.u32VStreamLen = get32(in + 20);
  h.u16AFrames = get16(in + 24);
  h.u16AFrameSize = get16(in + 26);
  h.u8ACoder = in[28];
  h.reserved = get16(in + 30);
  return h;
}

void encode_head(const SDVFileHead& h, std::uint8_t out[kHeadSize]) {
  std::memset(out, 0, kHeadSize);
  put16(out + 0, h.FrameRate);
  put16(out + 2, h.Width);
  put16(out + 4, h.Height);
  put16(out + 6, h.Mode);
  put16(out + 8, h.bAudio);
  put16(out + 10, h.Year);
  put16(out + 12, h.Month);
  put16(out + 14, h.Day);
  put16(out + 16, h.Hour);
  put16(out + 18, h.Minute);
  put16(out + 20, h.Second);
  put16(out + 22, h.CoverMask);
  // Copied as raw bytes, with whatever follows the text. The next field starts at 60, so the array
  // has room for 36 bytes here.
  std::memcpy(out + 24, h.cCovWord, sizeof h.cCovWord);
  put32(out + 60, h.m_uiFrameNoDiff);
  put32(out + 64, h.TriggerHigh);
  put32(out + 68, h.TriggerLow);
  put16(out + 72, h.reserved);
  out[74] = h.AChannels;
  out[75] = h.BitsPerSample;
  put32(out + 76, h.AudioSample);
  put32(out + 80, h.TotalSize);
  put32(out + 84, h.FrameCount);
}

SDVFileHead decode_head(const std::uint8_t in[kHeadSize]) {
  SDVFileHead h{};
  h.FrameRate = get16(in + 0);
  h.Width = get16(in + 2);
  h.Height = get16(in + 4);
  h.Mode = get16(in + 6);
  h.bAudio = get16(in + 8);
  h.Year = get16(in + 10);
  h.Month = get16(in + 12);
  h.Day = get16(in + 14);
  h.Hour = get16(in + 16);
  h.Minute = get16(in + 18);
  h.Second = get16(in + 20);
  h.CoverMask = get16(in + 22);
  std::memcpy(h.cCovWord, in + 24, sizeof h.cCovWord);
  h.m_uiFrameNoDiff = get32(in + 60);
  h.TriggerHigh = get32(in + 64);
  h.TriggerLow = get32(in + 68);
  h.reserved = get16(in + 72);
  h.AChannels = in[74];
  h.BitsPerSample = in[75];
  h.AudioSample = get32(in + 76);
  h.TotalSize = get32(in + 80);
  h.FrameCount = get32(in + 84);
  return h;
}

// Fields not set below stay zero, among them the date, FrameCount and TotalSize. Any mode other
// than MP4_MODE_H265 gets the H.264 cover word.
SDVFileHead make_head(std::uint16_t frame_rate, std::uint16_t width, std::uint16_t height, std::uint16_t mode) {
  SDVFileHead h{};
  h.FrameRate = frame_rate;
  h.Width = width;
  h.Height = height;
  h.Mode = mode;
  const char* word = mode == MP4_MODE_H265 ? kCoverWordH265 : kCoverWordH264;
  // At most size - 1 bytes are copied into a zeroed array, so the last byte stays zero and the
  // word is terminated.
  std::strncpy(h.cCovWord, word, sizeof h.cCovWord - 1);
  return h;
}

void make_audio_prefix(std::size_t payload_len, std::uint8_t out[kAudioPrefixSize]) {
  out[0] = 0x00;
  out[1] = 0x01;
  // A payload of 320 bytes gives 160, so the prefix is 00 01 A0 00. The high bits are lost: 832
  // bytes give 416 = 0x1A0 and the same A0.
  out[2] = static_cast<std::uint8_t>((payload_len / 2) & 0xFF);
  out[3] = 0x00;
}

// Builds the prefix that a part of this size would carry and compares. A match is strong evidence,
// not proof: audio without a prefix may happen to start with the same four bytes.
bool has_audio_prefix(std::span<const std::uint8_t> part) {
  if (part.size() < kAudioPrefixSize) return false;
  std::uint8_t want[kAudioPrefixSize];
  make_audio_prefix(part.size() - kAudioPrefixSize, want);
  return std::memcmp(part.data(), want, kAudioPrefixSize) == 0;
}

bool is_virtual(std::span<const std::uint8_t> frame) {
  if (frame.size() < kFrameHeaderSize) return false;
  if (get32(frame.data() + 12) != 0) return false;
  // Counted from the end of the span, so it must be exactly one frame; trailing bytes would shift
  // the place read. The size test above keeps the subtraction from wrapping; in a bare 32-byte
  // header the mark falls on bytes 24 to 27.
  return get32(frame.data() + frame.size() - 8) == MP4_FRAME_MARK_VIRTUAL;
}

// An index out of range gives an empty span. The subspan relies on audio holding u16AFrames x
// u16AFrameSize bytes, as parse_frame() sets it; a view filled by hand must keep to that.
std::span<const std::uint8_t> FrameView::audio_part(std::size_t i) const {
  const std::size_t size = header.u16AFrameSize;
  if (i >= header.u16AFrames) return {};
  return audio.subspan(i * size, size);
}

// On failure *out is left as it was; a null out only checks. The frame may be followed by other
// bytes: the view is cut to the declared total.
Status parse_frame(std::span<const std::uint8_t> frame, FrameView* out, bool check_frame_size) {
  if (frame.size() < kFrameHeaderSize) return Status::kTruncated;
  const S_FrameHeader h = decode_frame_header(frame.data());
  if (h.u32FrameID != MP4_FRAME_ID) return Status::kBadFrameId;
  const std::uint64_t total = declared_frame_size(h);
  // Tested before the comparison with the span, so an absurd length is reported as a bad length
  // and not as a truncated frame.
  if (total > kMaxFrameSize) return Status::kBadLength;
  if (check_frame_size && h.u32FrameSize != total) return Status::kBadLength;
  if (total > frame.size()) return Status::kTruncated;
  if (out != nullptr) {
    out->header = h;
    out->bytes = frame.first(static_cast<std::size_t>(total));
    out->video = out->bytes.subspan(kFrameHeaderSize, h.u32VStreamLen);
    out->audio = out->bytes.subspan(kFrameHeaderSize + h.u32VStreamLen);
  }
  return Status::kOk;
}

// ---- Reader -----------------------------------------------------------------------------

Reader::~Reader() { close(); }

// Also fine on a reader that is not open. The memory of buf_ and the check_frame_size_ setting
// survive, so both carry over to the next open(); buf_len_ = 0 keeps old bytes from being served
// for the new file.
void Reader::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  head_ = {};
  file_size_ = 0;
  pos_ = 0;
  file_at_ = kUnknownPos;
  buf_pos_ = 0;
  buf_len_ = 0;
  streaming_ = false;
}

Status Reader::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return Status::kIoError;
  // Frames are read in large chunks into buf_ and handed out from there, so stdio's own buffer
  // would only add a copy.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  struct stat st {};
  // These kinds have no size to find by seeking. If fstat fails, the file is tried as a seekable
  // one below.
  if (::fstat(::fileno(file_), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode))) {
    streaming_ = true;
    std::uint8_t raw[kHeadSize];
    if (std::fread(raw, 1, kHeadSize, file_) != kHeadSize) {
      // Must be asked before close(), which frees the FILE.
      const bool failed = std::ferror(file_) != 0;
      close();
      return failed ? Status::kIoError : Status::kBadHead;
    }
    head_ = decode_head(raw);
    pos_ = kHeadSize;
    file_at_ = kHeadSize;
    buf_pos_ = kHeadSize;
    return Status::kOk;
  }
  if (::fseeko(file_, 0, SEEK_END) != 0) {
    close();
    return Status::kIoError;
  }
  const off_t end = ::ftello(file_);
  if (end < 0 || !seek_to(file_, 0)) {
    close();
    return Status::kIoError;
  }
  file_size_ = static_cast<std::uint64_t>(end);
  if (file_size_ < kHeadSize) {
    close();
    return Status::kBadHead;
  }
  std::uint8_t raw[kHeadSize];
  // The size was found sufficient above, so a short read here is a failure of the read, not a
  // short file.
  if (std::fread(raw, 1, kHeadSize, file_) != kHeadSize) {
    close();
    return Status::kIoError;
  }
  head_ = decode_head(raw);
  pos_ = kHeadSize;
  file_at_ = kHeadSize;
  // An empty buffer that starts where the FILE stands: the first fill() reads on without a seek.
  buf_pos_ = kHeadSize;
  return Status::kOk;
}

// Touches neither the file nor the buffer; fill() sorts that out on the next read. The file size
// itself is accepted, and next() then gives kEnd. Whether a frame starts at the offset is not
// checked.
Status Reader::seek(std::uint64_t offset) {
  if (file_ == nullptr || streaming_) return Status::kIoError;
  if (offset < kHeadSize || offset > file_size_) return Status::kBadArgument;
  pos_ = offset;
  return Status::kOk;
}

Status Reader::fill(std::uint64_t end) {
  // Callers check `end` against the file size first.
  const std::uint64_t have_end = buf_pos_ + buf_len_;
  // The usual case: many small frames are served from one read.
  if (pos_ >= buf_pos_ && end <= have_end) return Status::kOk;
  if (pos_ < buf_pos_ || pos_ > have_end) {
    buf_pos_ = pos_;  // e.g. after seek(): start afresh
    buf_len_ = 0;
  } else if (end - buf_pos_ > buf_.size() && pos_ > buf_pos_) {
    // Keep the start of the frame, move it to the front.
    const auto keep = static_cast<std::size_t>(have_end - pos_);
    // Example: a 131072-byte buffer from offset 88 ends at 131160. A frame at 131000 of 5000 bytes
    // does not fit behind it, so its 160 buffered bytes move to the front and the read goes on
    // after them. Source and target may overlap, hence memmove.
    std::memmove(buf_.data(), buf_.data() + (pos_ - buf_pos_), keep);
    buf_pos_ = pos_;
    buf_len_ = keep;
  }
  const std::uint64_t need = end - buf_pos_;
  // Growing keeps the bytes already held. The first call needs only 32 bytes but gets a full
  // chunk; the buffer never shrinks.
  if (need > buf_.size()) buf_.resize(static_cast<std::size_t>(std::max<std::uint64_t>(need, kChunkSize)));
  const std::uint64_t at = buf_pos_ + buf_len_;
  // Reads ahead as far as the buffer has room, but not past the size seen at open(), so bytes
  // appended since then are not picked up.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size() - buf_len_, file_size_ - at));
  if (file_at_ != at && !seek_to(file_, at)) {
    file_at_ = kUnknownPos;
    return Status::kIoError;
  }
  file_at_ = at;
  const std::size_t got = std::fread(buf_.data() + buf_len_, 1, want, file_);
  file_at_ += got;
  buf_len_ += got;
  if (buf_pos_ + buf_len_ < end) {
    // Forces a seek on the next attempt, and pos_ has not moved, so a retry starts at the same
    // frame.
    file_at_ = kUnknownPos;  // the file shrank or failed under us
    return Status::kIoError;
  }
  return Status::kOk;
}

Status Reader::next_streamed(FrameView* out) {
  // Exactly the bytes of one frame, as they arrive: a live writer is not made to wait for more.
  if (buf_.size() < kFrameHeaderSize) buf_.resize(kChunkSize);
  std::size_t got = std::fread(buf_.data(), 1, kFrameHeaderSize, file_);
  // Only an end with no byte read falls between frames; 1 to 31 bytes are a header cut short.
  if (got == 0 && std::feof(file_)) return Status::kEnd;
  if (got != kFrameHeaderSize) return std::ferror(file_) ? Status::kIoError : Status::kTruncated;
  const S_FrameHeader h = decode_frame_header(buf_.data());
  if (h.u32FrameID != MP4_FRAME_ID) return Status::kBadFrameId;
  const std::uint64_t total = declared_frame_size(h);
  if (total > kMaxFrameSize) return Status::kBadLength;
  if (check_frame_size_ && h.u32FrameSize != total) return Status::kBadLength;
  // The header already read survives the resize, and the rest is placed right behind it, so the
  // frame lies in one piece for parse_frame().
  if (total > buf_.size()) buf_.resize(static_cast<std::size_t>(total));
  const auto rest = static_cast<std::size_t>(total - kFrameHeaderSize);
  got = rest == 0 ? 0 : std::fread(buf_.data() + kFrameHeaderSize, 1, rest, file_);
  if (got != rest) return std::ferror(file_) ? Status::kIoError : Status::kTruncated;
  const Status s =
      parse_frame(std::span<const std::uint8_t>(buf_.data(), static_cast<std::size_t>(total)), out, check_frame_size_);
  // Here pos_ only counts the bytes handed out. What was read from a pipe cannot be put back, so
  // after an error a further call reads on from where the pipe stands.
  if (s == Status::kOk) pos_ += total;
  return s;
}

Status Reader::next(FrameView* out) {
  if (file_ == nullptr) return Status::kIoError;
  if (streaming_) return next_streamed(out);
  if (pos_ >= file_size_) return Status::kEnd;
  const std::uint64_t left = file_size_ - pos_;
  if (left < kFrameHeaderSize) return Status::kTruncated;
  if (const Status s = fill(pos_ + kFrameHeaderSize); s != Status::kOk) return s;
  // Valid only until the second fill(), which may move or reallocate the buffer; that is why the
  // address is worked out again for parse_frame().
  const std::uint8_t* raw = buf_.data() + (pos_ - buf_pos_);
  const S_FrameHeader h = decode_frame_header(raw);
  if (h.u32FrameID != MP4_FRAME_ID) return Status::kBadFrameId;
  const std::uint64_t total = declared_frame_size(h);
  if (total > kMaxFrameSize) return Status::kBadLength;
  if (check_frame_size_ && h.u32FrameSize != total) return Status::kBadLength;
  // Must come before fill(), which relies on the end lying within the file.
  if (total > left) return Status::kTruncated;
  if (const Status s = fill(pos_ + total); s != Status::kOk) return s;
  const auto n = static_cast<std::size_t>(total);
  const Status s =
      parse_frame(std::span<const std::uint8_t>(buf_.data() + (pos_ - buf_pos_), n), out, check_frame_size_);
  if (s == Status::kOk) pos_ += total;
  return s;
}

// ---- Writer -----------------------------------------------------------------------------

Writer::~Writer() {
  // The body runs before the members are destroyed, so buffer_ still exists while fclose flushes
  // through it.
  if (file_ != nullptr) std::fclose(file_);
}

Status Writer::open(const std::string& path, const SDVFileHead& head, Buffering buffering) {
  // The result for the earlier file is dropped here; call close() first to learn it.
  if (file_ != nullptr) close();
  frames_ = 0;
  bytes_ = 0;
  failed_ = false;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return Status::kIoError;
  if (buffering == Buffering::kCallerRuns) {
    std::setvbuf(file_, nullptr, _IONBF, 0);
  } else {
    // The buffer is kept for later opens. If it cannot be allocated, stdio's default buffering
    // stays. Either way setvbuf must come before the first write.
    if (buffer_ == nullptr) buffer_.reset(new (std::nothrow) char[kWriteBuffer]);
    if (buffer_ != nullptr) std::setvbuf(file_, buffer_.get(), _IOFBF, kWriteBuffer);
  }
  std::uint8_t raw[kHeadSize];
  encode_head(head, raw);
  if (std::fwrite(raw, 1, kHeadSize, file_) != kHeadSize) {
    // The file stays open after this failure, and close() will report it too.
    failed_ = true;
    return Status::kIoError;
  }
  bytes_ = kHeadSize;
  return Status::kOk;
}

Status Writer::rewrite_head(const SDVFileHead& head) {
  if (file_ == nullptr) return Status::kIoError;
  std::uint8_t raw[kHeadSize];
  encode_head(head, raw);
  // The return to the end is needed so that later frames are appended and do not overwrite the
  // first ones. bytes_ stays as it is, since the head was counted at open().
  if (!seek_to(file_, 0) || std::fwrite(raw, 1, kHeadSize, file_) != kHeadSize || ::fseeko(file_, 0, SEEK_END) != 0) {
    failed_ = true;
    return Status::kIoError;
  }
  return Status::kOk;
}

Status Writer::write_frame(S_FrameHeader header, std::span<const std::uint8_t> video,
                           std::span<const std::span<const std::uint8_t>> audio_parts) {
  if (file_ == nullptr) return Status::kIoError;
  // The first part sets the size for all. Without parts both audio fields become 0.
  const std::size_t part_size = audio_parts.empty() ? 0 : audio_parts[0].size();
  for (const auto& p : audio_parts) {
    if (p.size() != part_size) return Status::kBadArgument;
  }
  if (video.size() > 0xFFFFFFFFu || audio_parts.size() > 0xFFFF || part_size > 0xFFFF) {
    return Status::kBadArgument;
  }
  // The header is the function's own copy, so the caller's record does not change. Type, number,
  // time stamp, coder and reserved go out as given.
  header.u32FrameID = MP4_FRAME_ID;
  header.u32VStreamLen = static_cast<std::uint32_t>(video.size());
  header.u16AFrames = static_cast<std::uint16_t>(audio_parts.size());
  header.u16AFrameSize = static_cast<std::uint16_t>(part_size);
  const std::uint64_t total = declared_frame_size(header);
  // The limit the Reader applies, so a frame it would refuse is not written; it also makes the
  // cast below lossless.
  if (total > kMaxFrameSize) return Status::kBadArgument;
  header.u32FrameSize = static_cast<std::uint32_t>(total);
  std::uint8_t raw[kFrameHeaderSize];
  encode_frame_header(header, raw);
  bool ok = std::fwrite(raw, 1, kFrameHeaderSize, file_) == kFrameHeaderSize;
  if (ok && !video.empty()) ok = std::fwrite(video.data(), 1, video.size(), file_) == video.size();
  for (const auto& p : audio_parts) {
    if (!ok) break;
    if (!p.empty()) ok = std::fwrite(p.data(), 1, p.size(), file_) == p.size();
  }
  if (!ok) {
    // Part of the frame may already be out. The counters leave it out, and failed_ stays set until
    // the next open().
    failed_ = true;
    return Status::kIoError;
  }
  ++frames_;
  bytes_ += total;
  return Status::kOk;
}

// The bytes are not parsed: the frame count is the caller's word, and an empty span still adds it.
Status Writer::write_raw(std::span<const std::uint8_t> bytes, std::uint64_t frames) {
  if (file_ == nullptr) return Status::kIoError;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    failed_ = true;
    return Status::kIoError;
  }
  frames_ += frames;
  bytes_ += bytes.size();
  return Status::kOk;
}

Status Writer::close() {
  if (file_ == nullptr) return Status::kIoError;
  // With a buffer, a write may seem to succeed and fail only when flushed, so this result counts
  // as well.
  const bool flushed = std::fflush(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  // Cleared even when closing failed, since the FILE must not be used after fclose. A second
  // close() gives kIoError; the counters stay readable until the next open().
  file_ = nullptr;
  return (flushed && closed && !failed_) ? Status::kOk : Status::kIoError;
}

}  // namespace vnx::privstream
