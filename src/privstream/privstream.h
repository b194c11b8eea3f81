// The private stream file: an 88-byte SDVFileHead, then private frames back to back, each a
// 32-byte S_FrameHeader, u32VStreamLen video bytes and u16AFrames x u16AFrameSize audio bytes.
// This is the one place that knows the layout; the tool, the tests and the filter library use it.
// Depends on nothing but the C++ standard library and the public record definitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "varnex/varnex.h"

namespace vnx::privstream {

inline constexpr std::size_t kHeadSize = 88;
inline constexpr std::size_t kFrameHeaderSize = 32;
// No frame this module reads or writes is larger: a recorder frame is a few MiB at most, and a
// corrupt length must not make us allocate gigabytes.
inline constexpr std::uint64_t kMaxFrameSize = 64ull << 20;
// Audio sub-frames of G.711 and ADPCM begin with 00 01 L 00 (L = low 8 bits of payload / 2).
inline constexpr std::size_t kAudioPrefixSize = 4;

inline constexpr const char* kCoverWordH264 = "S MULTI-MEDIA STREAM (H.264)";
inline constexpr const char* kCoverWordH265 = "S MULTI-MEDIA STREAM (H.265)";

enum class Status {
  kOk = 0,
  kEnd,          // clean end of file: no more frames
  kIoError,      // open, read, write or seek failed (errno kept by the caller's OS)
  kBadHead,      // the file is shorter than the 88-byte head
  kBadFrameId,   // u32FrameID is not 00 00 00 02
  kTruncated,    // the file ends inside a frame header or a frame's declared payload
  kBadLength,    // declared lengths that cannot be right (u32FrameSize disagrees, too large, ...)
  kBadArgument,  // a caller's input that cannot be written (lengths that do not fit the fields)
};

// A short plain-words description of a status, for error messages.
const char* status_text(Status s);

// The whole frame size that a header declares, in 64 bits: 32 + video + frames x size.
std::uint64_t declared_frame_size(const S_FrameHeader& h);

// Checks one frame held in memory (header included) and splits it. Nothing is read past
// `frame`. kTruncated when `frame` is shorter than the lengths declare, kBadLength when
// u32FrameSize is not the declared total (check_frame_size) or the total is past kMaxFrameSize.
struct FrameView {
  S_FrameHeader header{};
  std::span<const std::uint8_t> bytes;  // the whole frame, header included
  std::span<const std::uint8_t> video;
  std::span<const std::uint8_t> audio;  // u16AFrames x u16AFrameSize bytes
  // Audio sub-frame i (0-based, i < u16AFrames), prefix included where there is one.
  std::span<const std::uint8_t> audio_part(std::size_t i) const;
};
Status parse_frame(std::span<const std::uint8_t> frame, FrameView* out, bool check_frame_size = true);

// Header bytes <-> record (little-endian on disk; the record is host order).
void encode_frame_header(const S_FrameHeader& h, std::uint8_t out[kFrameHeaderSize]);
S_FrameHeader decode_frame_header(const std::uint8_t in[kFrameHeaderSize]);
void encode_head(const SDVFileHead& h, std::uint8_t out[kHeadSize]);
SDVFileHead decode_head(const std::uint8_t in[kHeadSize]);

// A stream head filled the way our writers fill it: cover word by mode, audio fields.
SDVFileHead make_head(std::uint16_t frame_rate, std::uint16_t width, std::uint16_t height, std::uint16_t mode);

// The G.711/ADPCM sub-frame prefix for a payload of `payload_len` bytes (prefix excluded).
void make_audio_prefix(std::size_t payload_len, std::uint8_t out[kAudioPrefixSize]);
// True when `part` starts with a prefix that matches its own payload length.
bool has_audio_prefix(std::span<const std::uint8_t> part);

// Frame marks.
inline bool is_prerecord(const S_FrameHeader& h) { return h.u32FrameNO == 0 && h.reserved == MP4_FRAME_MARK_PRERECORD; }
// A virtual frame: frame number 0 and the u32 at (frame length - 8) is 0x0123ABCD.
bool is_virtual(std::span<const std::uint8_t> frame);
inline bool is_encrypted(const S_FrameHeader& h) { return (h.reserved & 3u) == 2u; }
inline bool audio_in_video(const S_FrameHeader& h) { return ((h.reserved >> 6) & 3u) == 2u; }

// Reads a private stream file frame by frame. Every length is checked in 64 bits against what
// is left of the file before anything is read; the frame buffer is kept and reused.
class Reader {
 public:
  Reader() = default;
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Opens the file and reads the head. kBadHead when the file is shorter than 88 bytes. A pipe
  // or FIFO is read as a stream: frames as they arrive, the end when the writer closes it.
  Status open(const std::string& path);
  // A stream (a pipe): no size known, no seeking.
  bool streaming() const { return streaming_; }
  void close();
  bool is_open() const { return file_ != nullptr; }

  const SDVFileHead& head() const { return head_; }
  std::uint64_t file_size() const { return file_size_; }  // 0 for a stream
  // Offset of the next frame to read.
  std::uint64_t position() const { return pos_; }
  // Moves to a frame boundary (e.g. kHeadSize for the first frame); past the end is refused.
  Status seek(std::uint64_t offset);

  // Reads the next frame. kEnd at a clean end of file; on any error the position stays at the
  // start of the bad frame and nothing past the file is read. The view lives until the next call.
  Status next(FrameView* out);

  // Whether next() also insists that u32FrameSize equals the declared total (default: yes).
  void set_check_frame_size(bool on) { check_frame_size_ = on; }

 private:
  std::FILE* file_ = nullptr;
  SDVFileHead head_{};
  std::uint64_t file_size_ = 0;
  static constexpr std::uint64_t kUnknownPos = ~0ull;
  std::uint64_t pos_ = 0;
  std::uint64_t file_at_ = kUnknownPos;  // where the FILE stands, to skip needless seeks
  bool check_frame_size_ = true;
  bool streaming_ = false;
  // Read-ahead: buf_[0, buf_len_) holds the file's bytes from offset buf_pos_. One system call
  // brings in many frames; a frame larger than a chunk grows the buffer to its size. A chunk
  // small enough to stay in the processor's cache: the kernel copies into it faster, and the
  // frames are still there when the caller reads them.
  static constexpr std::size_t kChunkSize = 128u << 10;
  std::vector<std::uint8_t> buf_;
  std::uint64_t buf_pos_ = 0;
  std::size_t buf_len_ = 0;
  // Makes buf_ hold [pos_, end) (end within the file).
  Status fill(std::uint64_t end);
  Status next_streamed(FrameView* out);
};

// Writes a private stream file: the head first, then one frame per call.
class Writer {
 public:
  Writer() = default;
  ~Writer();  // closes, without reporting errors: call close() to know
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // kCallerRuns: no buffer of the writer's; the caller gathers many frames and hands them over
  // in one write_raw, which reaches the file without a copy.
  enum class Buffering { kBuffered, kCallerRuns };
  Status open(const std::string& path, const SDVFileHead& head, Buffering buffering = Buffering::kBuffered);
  // Rewrites the head in place (e.g. FrameCount and TotalSize once known).
  Status rewrite_head(const SDVFileHead& head);

  // Writes a frame: the header (u32FrameID, u32VStreamLen, u16AFrames, u16AFrameSize and
  // u32FrameSize are set from the parts), the video bytes, then `audio_parts` sub-frames that
  // must all have the same size (kBadArgument otherwise, or when a length does not fit).
  Status write_frame(S_FrameHeader header, std::span<const std::uint8_t> video,
                     std::span<const std::span<const std::uint8_t>> audio_parts = {});
  // Writes `frames` frames whose bytes are already complete (headers included), as they are.
  Status write_raw(std::span<const std::uint8_t> bytes, std::uint64_t frames = 1);

  Status close();
  bool is_open() const { return file_ != nullptr; }
  std::uint64_t frames_written() const { return frames_; }
  std::uint64_t bytes_written() const { return bytes_; }

  // Frames go out through a buffer of this size (supplied: the C library
  // ignores the size given with a null buffer), a few writes per megabyte.
  static constexpr std::size_t kWriteBuffer = 1u << 20;

 private:
  std::unique_ptr<char[]> buffer_;
  std::FILE* file_ = nullptr;
  std::uint64_t frames_ = 0;
  std::uint64_t bytes_ = 0;
  bool failed_ = false;
};

}  // namespace vnx::privstream
