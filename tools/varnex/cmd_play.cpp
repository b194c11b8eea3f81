// varnex play: an MP4 file read back as private frames, into a private
// stream file, an Annex B video stream and/or the audio payloads.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "mp4_shape.h"
#include "privstream/privstream.h"
#include "varnex/varnex.h"

namespace vnx::tool {

extern const Command kPlayCommand;  // named by main.cpp

namespace {

namespace ps = vnx::privstream;

constexpr uint32_t kMinBuffer = 2u << 20;          // above the reader's per-frame limit
constexpr size_t kRun = ps::Writer::kWriteBuffer;  // bytes gathered before a write

// H.265 when the first unit behind the first start code is an H.265 VPS,
// SPS or PPS; else H.264.
uint16_t guess_mode(const uint8_t* v, uint32_t len) {
  for (uint32_t i = 0; i + 3 < len; ++i) {
    if (v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 1) {
      uint8_t b = v[i + 3];
      uint8_t t = (b >> 1) & 0x3F;
      return ((b & 0x81) == 0 && t >= 32 && t <= 34) ? MP4_MODE_H265 : MP4_MODE_H264;
    }
  }
  return MP4_MODE_H264;
}

// TIME of --from: milliseconds ("2500"), seconds ("2.5s") or [HH:]MM:SS[.fff].
bool parse_time_ms(const std::string& v, uint64_t* ms) {
  if (v.empty() || v.size() > 32 || v.find_first_not_of("0123456789.:s") != std::string::npos) return false;
  auto number = [](const std::string& t, double* out) {
    if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(t.begin(), t.end(), '.') > 1 || t == ".")
      return false;
    *out = std::strtod(t.c_str(), nullptr);
    return true;
  };
  double seconds = 0;
  if (v.find(':') != std::string::npos) {
    size_t start = 0;
    int parts = 0;
    while (true) {
      const size_t colon = v.find(':', start);
      double part = 0;
      if (!number(v.substr(start, colon == std::string::npos ? std::string::npos : colon - start), &part)) return false;
      seconds = seconds * 60 + part;
      if (++parts > 3) return false;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  } else if (v.back() == 's') {
    if (!number(v.substr(0, v.size() - 1), &seconds)) return false;
  } else {
    double n = 0;
    if (!number(v, &n) || v.find('.') != std::string::npos) return false;
    *ms = static_cast<uint64_t>(n);
    return n < 1e15;
  }
  if (seconds >= 1e12) return false;
  *ms = static_cast<uint64_t>(std::llround(seconds * 1000));
  return true;
}

class OutFile {
 public:
  ~OutFile() { close(); }
  // "-" is standard output. runs: the caller writes runs of many frames, which go to the file
  // unbuffered, without a copy.
  bool open(const std::string& p, bool runs = false) {
    path_ = p;
    if (p == "-") {
      f_ = stdout;
      path_ = "standard output";
      return true;
    }
    f_ = std::fopen(p.c_str(), "wb");
    if (f_ == nullptr) return false;
    if (runs) {
      std::setvbuf(f_, nullptr, _IONBF, 0);
      return true;
    }
    // Two writes a frame otherwise: the buffer is supplied, since the C
    // library ignores the size given with a null one.
    if (buffer_ == nullptr) buffer_.reset(new (std::nothrow) char[ps::Writer::kWriteBuffer]);
    if (buffer_ != nullptr) std::setvbuf(f_, buffer_.get(), _IOFBF, ps::Writer::kWriteBuffer);
    return true;
  }
  bool is_open() const { return f_ != nullptr; }
  bool write(const uint8_t* p, size_t n) { return f_ == nullptr || n == 0 || std::fwrite(p, 1, n, f_) == n; }
  bool close() {
    if (f_ == nullptr) return true;
    bool ok = f_ == stdout ? std::fflush(f_) == 0 : std::fclose(f_) == 0;
    f_ = nullptr;
    return ok;
  }
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<char[]> buffer_;
  std::FILE* f_ = nullptr;
  std::string path_;
};

int run_play(const Args& args) {
  const std::string out = args.positional[1];
  const bool to_sdv = out != "-";
  uint64_t from_ms = 0, max_frames = 0;
  if (args.has("from") && !parse_time_ms(args.get("from"), &from_ms)) {
    return usage_error(args, "--from wants a time: milliseconds, seconds with 's' or [HH:]MM:SS[.fff], not '" +
                                 args.get("from") + "'");
  }
  if (!get_uint(args, "frames", 1, UINT32_MAX, 0, &max_frames)) return kExitUsage;
  if (args.get("annexb") == "-" && args.get("audio") == "-") {
    return usage_error(args, "--annexb and --audio cannot both go to standard output");
  }
  const bool summary_on_stdout = args.get("annexb") != "-" && args.get("audio") != "-";
  if (const int rc =
          refuse_same_file(args, {args.positional[0]}, {to_sdv ? out : "", args.get("annexb"), args.get("audio")});
      rc != kExitOk) {
    return rc;
  }
  Input input;
  if (const int rc = open_input(args, true, &input); rc != kExitOk) return rc;
  const std::string in = input.name();
  void* h = MP4_Open(input.path().c_str());
  if (h == nullptr) {
    Mp4Shape shape;
    std::string why;
    if (!read_mp4_shape(input.path(), &shape, &why)) return fail(args, in, "cannot read " + in + ": " + why);
    return fail(args, in, "cannot play " + in + ": " + unplayable_reason(shape, in));
  }
  S_MP4FileInfo info{};
  (void)MP4_SetFunctionConfig(h, MP4_CMD_GET_FILE_INFO, &info, sizeof info);
  const uint32_t cap = std::max(MP4_GetMaxPrivateFrameSize(h), kMinBuffer);
  // Seek-style extraction: the first key frame at (or after) the time, then --frames frames.
  // A time at or before the first frame reads from the start without a seek: a seek numbers
  // frames from their time, so the frame at 0 ms would get frame number 0, which marks a
  // pre-record or virtual frame and is refused when the output is recorded again.
  uint64_t start_ms = 0;
  const bool at_start = MP4_GetStartSampleTime(h, &start_ms) == 0 && from_ms <= start_ms;
  if (args.has("from") && !at_start && MP4_SeekByTime(h, from_ms, MP4_SEEK_ABSOLUTE) != 0) {
    MP4_Close(h);
    return fail(args, in,
                "cannot seek to " + std::to_string(from_ms) + " ms in " + in + ": no key frame there or later");
  }

  OutFile annexb, audio;
  bool ok = true;
  std::string failure;  // the first one
  auto failed = [&](const std::string& text) {
    if (failure.empty()) failure = text;
    ok = false;
  };
  // Frames are read straight into one buffer and leave it in runs of about kRun bytes, not
  // copied through the C library's buffers: whole frames for the private stream file or, when
  // the Annex B stream is the only run written, the videos alone back to back: each read lands
  // with its 32-byte header over the end of the video before it, which is put back after it.
  const bool video_runs = !to_sdv && args.has("annexb");
  const size_t run_base = video_runs ? 32 : 0;  // where the bytes of a run start
  // Not value-initialised: only the pages the frames reach are touched.
  const std::unique_ptr<uint8_t[]> buf(new uint8_t[run_base + kRun + cap]);
  size_t fill = 0;  // bytes of the run gathered so far
  uint64_t run_frames = 0;
  if (args.has("annexb") && !annexb.open(args.get("annexb"), video_runs)) {
    failed("cannot create " + args.get("annexb") + ": " + std::strerror(errno));
  }
  if (ok && args.has("audio") && !audio.open(args.get("audio"))) {
    failed("cannot create " + args.get("audio") + ": " + std::strerror(errno));
  }

  ps::Writer writer;
  SDVFileHead head{};
  bool head_from_file = false;
  uint64_t frames = 0, keys = 0, encrypted = 0, video_bytes = 0, audio_bytes = 0, audio_parts = 0;
  uint32_t first_ts = 0, last_ts = 0;
  Progress progress(args, "playing", max_frames != 0 ? max_frames : info.ulDuration);
  auto write_run = [&] {
    if (fill == 0) return;
    if (writer.is_open() && writer.write_raw({buf.get(), fill}, run_frames) != ps::Status::kOk) {
      failed("cannot write " + out + ": " + std::strerror(errno));
    } else if (video_runs && !annexb.write(buf.get() + run_base, fill)) {
      failed("cannot write " + annexb.path() + ": " + std::strerror(errno));
    }
    fill = 0;
    run_frames = 0;
  };
  bool read_failed = false;  // MP4_Read gave -1: the end of the file, or samples it could not read
  while (ok && (max_frames == 0 || frames < max_frames)) {
    uint8_t* frame = buf.get() + fill;
    uint8_t covered[32];
    if (video_runs) std::memcpy(covered, frame, sizeof covered);
    const int rc = MP4_Read(h, frame, cap);
    S_FrameHeader fh;
    std::memcpy(&fh, frame, sizeof fh);
    if (video_runs) std::memcpy(frame, covered, sizeof covered);
    if (rc != 0) {
      read_failed = true;
      break;
    }
    const uint64_t audio_len = static_cast<uint64_t>(fh.u16AFrames) * fh.u16AFrameSize;
    const uint64_t total = 32 + static_cast<uint64_t>(fh.u32VStreamLen) + audio_len;
    if (total > cap) {
      failed("frame " + std::to_string(frames + 1) + " declares more bytes than were read");
      break;
    }
    const uint8_t* video = frame + 32;
    const uint8_t* aud = video + fh.u32VStreamLen;
    const bool enc = ps::is_encrypted(fh);
    if (to_sdv && !writer.is_open()) {
      if (MP4_GetFileHead(h, &head) == 0) {
        head_from_file = true;
      } else {
        // No head of its own: one from the file's tracks and the first frame.
        head = ps::make_head(static_cast<uint16_t>(std::lround(info.dFrameRate)), static_cast<uint16_t>(info.uiWidth),
                             static_cast<uint16_t>(info.uiHeight), guess_mode(video, fh.u32VStreamLen));
        if (info.uiASampleRate != 0) {
          head.bAudio = 1;
          head.AudioSample = info.uiASampleRate;
          head.AChannels = 1;
          head.BitsPerSample = 16;
        }
      }
      if (writer.open(out, head, ps::Writer::Buffering::kCallerRuns) != ps::Status::kOk) {
        failed("cannot create " + out + ": " + std::strerror(errno));
        break;
      }
    }
    if (writer.is_open()) {
      fill += static_cast<size_t>(total);
      ++run_frames;
    }
    // Encrypted video cannot be decoded: it stays out of the Annex B stream.
    if (!enc) {
      if (video_runs) {
        fill += fh.u32VStreamLen;
      } else if (!annexb.write(video, fh.u32VStreamLen)) {
        failed("cannot write " + annexb.path() + ": " + std::strerror(errno));
      }
    }
    if (audio.is_open() && audio_len != 0) {
      bool wrote = true;
      if (fh.u8ACoder == MP4_ACODER_AAC) {
        wrote = audio.write(aud, audio_len);  // ADTS frames as they stand
      } else {
        // G.711 / ADPCM: the payloads without their 4-byte prefixes.
        for (uint32_t i = 0; i < fh.u16AFrames && wrote; ++i) {
          const uint8_t* part = aud + static_cast<size_t>(i) * fh.u16AFrameSize;
          if (fh.u16AFrameSize > ps::kAudioPrefixSize)
            wrote = audio.write(part + ps::kAudioPrefixSize, fh.u16AFrameSize - ps::kAudioPrefixSize);
        }
      }
      if (!wrote) {
        failed("cannot write " + audio.path() + ": " + std::strerror(errno));
      }
    }
    if (frames == 0) first_ts = fh.u32TimeStamp;
    last_ts = fh.u32TimeStamp;
    ++frames;
    keys += fh.u8FrameType == 0 ? 1 : 0;
    encrypted += enc ? 1 : 0;
    video_bytes += fh.u32VStreamLen;
    audio_bytes += audio_len;
    audio_parts += fh.u16AFrames;
    progress.update(max_frames != 0 ? frames : last_ts - first_ts);
    if (fill >= kRun) write_run();
  }
  write_run();  // what was read before a failure is kept, as a buffered write would keep it
  // -1 also comes after samples that could not be read; moves fail only once the last frame
  // has been read, so a move that still works says the reading stopped short of the end.
  if (ok && read_failed && frames > 0 && MP4_SeekByTime(h, 0, MP4_SEEK_BACKWARD) == 0) {
    failed(in + ": damaged or cut off after " + std::to_string(frames) + " frames (at " + std::to_string(last_ts) +
           " ms); " + (to_sdv ? out : std::string("the output")) + " holds the frames before it");
  }
  if (ok && frames > 0) {
    progress.complete();
  } else {
    progress.finish();
  }
  if (writer.is_open()) {
    head.FrameCount = static_cast<uint32_t>(frames);
    if (writer.rewrite_head(head) != ps::Status::kOk || writer.close() != ps::Status::kOk) {
      failed("cannot finish " + out + ": " + std::strerror(errno));
    }
  }
  if (!annexb.close() || !audio.close()) {
    failed("cannot close an output file: " + std::string(std::strerror(errno)));
  }
  MP4_Close(h);
  if (ok && frames == 0) return fail(args, in, in + " holds no frame that could be read");
  if (!ok) {
    // The error is said; a summary of a job that failed would read like success.
    return fail(args, in, failure);
  }
  if (!summary_on_stdout) {
    // standard output carries the video or audio: no summary there
  } else if (args.has("json")) {
    std::printf(
        "{\"frames\":%llu,\"key_frames\":%llu,\"encrypted\":%llu,\"video_bytes\":%llu,"
        "\"audio_bytes\":%llu,\"audio_parts\":%llu,\"first_ms\":%u,\"last_ms\":%u,\"head\":\"%s\"}\n",
        static_cast<unsigned long long>(frames), static_cast<unsigned long long>(keys),
        static_cast<unsigned long long>(encrypted), static_cast<unsigned long long>(video_bytes),
        static_cast<unsigned long long>(audio_bytes), static_cast<unsigned long long>(audio_parts), first_ts, last_ts,
        !to_sdv ? "none" : (head_from_file ? "file" : "built"));
  } else if (!args.has("quiet")) {
    std::printf(
        "%s: %llu frames (%llu key, %llu encrypted), %llu video bytes, %llu audio bytes in %llu parts, "
        "%u..%u ms\n",
        in.c_str(), static_cast<unsigned long long>(frames), static_cast<unsigned long long>(keys),
        static_cast<unsigned long long>(encrypted), static_cast<unsigned long long>(video_bytes),
        static_cast<unsigned long long>(audio_bytes), static_cast<unsigned long long>(audio_parts), first_ts, last_ts);
  }
  return kExitOk;
}

}  // namespace

const Command kPlayCommand = {
    "play",
    "read an MP4 file back as private frames through the playback calls",
    "[options] INPUT OUTPUT",
    "INPUT is an H.264/H.265 MP4 file ('-': standard input); every frame MP4_Read returns goes into the private "
    "stream\n"
    "file OUTPUT (its head from MP4_GetFileHead, or built from the tracks). OUTPUT '-' writes no\n"
    "private stream file. Encrypted frames stay out of the --annexb stream.\n"
    "--from seeks first (MP4_SeekByTime): reading starts at the key frame of that time, or the next\n"
    "one; --frames stops after N frames. Together they extract a stretch, e.g. --from 2s --frames 25.",
    {
        {"annexb", "FILE", "also write the video as an Annex B elementary stream ('-': standard output)"},
        {"audio", "FILE", "also write the audio payloads (ADTS for AAC, raw G.711/ADPCM; '-': standard output)"},
        {"from", "TIME", "start at the key frame of TIME (ms, 2.5s or MM:SS.fff)"},
        {"frames", "N", "read at most N frames"},
        {"json", nullptr, "print the summary as one JSON object"},
        {"quiet", nullptr, "print nothing on success"},
    },
    2,
    run_play,
};

}  // namespace vnx::tool
