// varnex pack: an H.264/H.265 elementary stream, optionally with audio, into a private stream file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "annexb.h"
#include "audio_in.h"
#include "cli.h"
#include "privstream/privstream.h"
#include "stream/sps.h"
#include "trelm_cipher.h"

namespace vnx::tool {

namespace ps = vnx::privstream;

namespace {

// Turns an elementary stream and optional audio, both loaded whole, into numbered and time-stamped
// frames. run_pack settles options, key, codec and audio before it opens the output, then writes
// marker frames, one frame per access unit with the audio that starts in its time, and audio-only
// frames for the rest. build_frame lays a frame out in PackState's buffer and emit encrypts and
// writes that buffer, so the two are called in pairs. The counts are known only at the end, when
// the stream head is written a second time if the output allows it.
struct PackState {
  ps::Writer writer;
  std::vector<std::uint8_t> frame;  // reused for every frame
  // The last number given out. It is raised before use, so the first video frame is number 1;
  // marker frames leave it alone and carry 0.
  std::uint32_t frame_no = 0;
  // Lower bound for the stamps of audio-only frames, so that these do not run backwards.
  std::uint32_t last_ts = 0;
  // Goes into each video and audio-only frame's header; marker frames do not take it.
  std::uint16_t reserved_bits = 0;
  // Empty means that the frames are written unencrypted.
  vnx::SecretBytes key;
  std::uint8_t acoder = 0;
};

// Builds the frame in st.frame: header, video, audio parts (each prefixed when `prefix`).
void build_frame(PackState& st, S_FrameHeader h, std::span<const std::uint8_t> video,
                 std::span<const std::span<const std::uint8_t>> parts, bool prefix) {
  // The header has one size field for all the parts, so the first part's size stands for the
  // others. Callers must pass parts of equal size, which take_audio sees to.
  const std::size_t part_size = parts.empty() ? 0 : parts[0].size() + (prefix ? ps::kAudioPrefixSize : 0);
  h.u32FrameID = MP4_FRAME_ID;
  h.u32VStreamLen = static_cast<std::uint32_t>(video.size());
  h.u16AFrames = static_cast<std::uint16_t>(parts.size());
  h.u16AFrameSize = static_cast<std::uint16_t>(part_size);
  // declared_frame_size works from the header, so the lengths above must be filled in before it is
  // called, and the frame size must be set before the header is encoded.
  h.u32FrameSize = static_cast<std::uint32_t>(ps::declared_frame_size(h));
  st.frame.resize(h.u32FrameSize);
  ps::encode_frame_header(h, st.frame.data());
  std::uint8_t* p = st.frame.data() + ps::kFrameHeaderSize;
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!video.empty()) std::memcpy(p, video.data(), video.size());
  p += video.size();
  for (const auto& part : parts) {
    if (prefix) {
      ps::make_audio_prefix(part.size(), p);
      p += ps::kAudioPrefixSize;
    }
    if (!part.empty()) std::memcpy(p, part.data(), part.size());
    p += part.size();
  }
}

// Encrypts st.frame in place, so build_frame has to fill it again before the next call. The error
// is reported here; callers just return the failure status.
bool emit(PackState& st, const Args& args) {
  if (!st.key.empty()) {
    const int r = encrypt_frame(st.frame, {st.key.data(), st.key.size()});
    if (r != 0) {
      error(args, "encryption of frame " + std::to_string(st.frame_no) + " failed (result " + std::to_string(r) + ")");
      return false;
    }
  }
  if (st.writer.write_raw(st.frame) != ps::Status::kOk) {
    error(args, "cannot write the output file: " + reason(errno));
    return false;
  }
  return true;
}

}  // namespace

// The output is opened only once the options, key, stream, audio and cipher have been accepted, so
// a refusal before that point does not touch an existing file.
int run_pack(const Args& args) {
  const std::string& in = args.positional[0];
  const std::string& out = args.positional[1];

  double fps = 25;
  std::uint64_t width = 0, height = 0, start_ms = 1000, prerecord = 0, virtual_frames = 0;
  std::uint64_t g711_bytes = 160, g711_rate = 8000;
  // The limits follow the fields the values end up in: width and height fit 16 bits, and an audio
  // sub-frame still fits u16AFrameSize with its prefix added. Capping start-ms at half the 32-bit
  // range leaves more than 24 days of stamps above it.
  if (!get_double(args, "fps", 1, 240, 25, &fps) || !get_uint(args, "width", 0, 65535, 0, &width) ||
      !get_uint(args, "height", 0, 65535, 0, &height) ||
      !get_uint(args, "start-ms", 1, 0xFFFFFFFFu / 2, 1000, &start_ms) ||
      !get_uint(args, "prerecord", 0, 100000, 0, &prerecord) ||
      !get_uint(args, "virtual", 0, 100000, 0, &virtual_frames) ||
      !get_uint(args, "audio-frame-bytes", 1, 0xFFFF - ps::kAudioPrefixSize, 160, &g711_bytes) ||
      !get_uint(args, "audio-rate", 1, 384000, 8000, &g711_rate)) {
    return kExitUsage;
  }
  AudioKind akind = AudioKind::kAlaw;
  const bool with_audio = args.has("audio");
  // An explicit format wins over the file name, which is consulted only when --audio-format is
  // absent.
  if (args.has("audio-format")) {
    if (!parse_audio_kind(args.get("audio-format"), &akind)) {
      return usage_error(args,
                         "--audio-format wants alaw, mulaw, adts or adpcm, not '" + args.get("audio-format") + "'");
    }
    if (!with_audio) return usage_error(args, "--audio-format needs --audio FILE");
  } else if (with_audio && !audio_kind_from_path(args.get("audio"), &akind)) {
    return usage_error(args, "cannot tell the audio kind of '" + args.get("audio") +
                                 "' from its name: give --audio-format alaw|mulaw|adts|adpcm");
  }
  VideoCodec codec = VideoCodec::kH264;
  bool codec_given = false;
  if (args.has("codec")) {
    const std::string c = args.get("codec");
    if (c == "h264" || c == "avc")
      codec = VideoCodec::kH264;
    else if (c == "h265" || c == "hevc")
      codec = VideoCodec::kH265;
    else
      return usage_error(args, "--codec wants h264 or h265, not '" + c + "'");
    codec_given = true;
  }
  if (in == "-" && args.get("audio") == "-")
    return usage_error(args, "INPUT and --audio cannot both be standard input");
  if (out == "-" && ::isatty(STDOUT_FILENO) == 1) {
    return usage_error(args, "OUTPUT '-' is standard output, which is a terminal here: give a file or a pipe");
  }
  std::vector<std::string> inputs = {in};
  if (with_audio) inputs.push_back(args.get("audio"));
  if (const int rc = refuse_same_file(args, inputs, {out}); rc != kExitOk) return rc;
  PackState st;
  if (const int rc = get_key(args, &st.key); rc != kExitOk) return rc;

  std::vector<std::uint8_t> stream;
  std::string why;
  if (!read_file(in, &stream, &why)) return fail(args, in, "cannot read " + in + ": " + why);
  if (stream.empty()) return fail(args, in, "cannot read " + in + ": the file is empty");
  VideoCodec seen = VideoCodec::kH264;
  // Runs even when --codec is given, because the option does not override the stream: --codec h265
  // on an H.264 stream is refused below.
  if (!guess_codec(stream, &seen)) {
    return fail(args, in, in + " is not an H.264 or H.265 Annex B elementary stream (no start code)");
  }
  if (!codec_given) codec = seen;
  if (codec != seen) {
    return fail(args, in,
                in + " is an " + (seen == VideoCodec::kH264 ? "H.264" : "H.265") + " stream, not " +
                    (codec == VideoCodec::kH264 ? "H.264" : "H.265") + " as --codec says");
  }
  std::vector<AccessUnit> aus;
  // The access units hold offsets into `stream`, so it must stay unchanged until the last frame
  // has been built.
  if (!split_access_units(stream, codec, &aus)) {
    return fail(args, in, in + " holds no picture of an Annex B elementary stream");
  }
  // Size and rate the stream itself gives, where the options do not.
  vnx::PictureFormat pf;
  // Looks at no more than the first 1 MiB. Failure is no error here: width and height then keep 0
  // and fps keeps 25 unless options set them. Each value is settled by itself, so --width alone
  // still takes the height from the stream, and a stream rate outside 1 to 240 is ignored.
  if (vnx::picture_format(codec == VideoCodec::kH265, stream.data(), std::min<std::size_t>(stream.size(), 1u << 20),
                          &pf) == 0) {
    if (!args.has("width")) width = pf.width;
    if (!args.has("height")) height = pf.height;
    if (!args.has("fps") && pf.frame_rate >= 1 && pf.frame_rate <= 240) fps = pf.frame_rate;
  }
  AudioSource audio;
  if (with_audio) {
    if (!load_audio(args.get("audio"), akind, g711_bytes, static_cast<std::uint32_t>(g711_rate), &audio, &why)) {
      return fail(args, args.get("audio"), why);
    }
  }

  if (!st.key.empty()) {
    // the cipher marks each frame encrypted (reserved bits 0-1 = 2) itself
    if (!load_frame_cipher(&why)) return fail(args, in, why);
  }
  // Puts the value 2 in bits 6 and 7 (128), clear of the two low bits that the cipher sets.
  if (args.has("audio-in-video")) st.reserved_bits |= 2u << 6;

  const std::uint16_t mode = codec == VideoCodec::kH265 ? MP4_MODE_H265 : MP4_MODE_H264;
  // The head takes a whole frame rate, so 29.97 is stored as 30; the time stamps go on using the
  // exact fps.
  SDVFileHead head = ps::make_head(static_cast<std::uint16_t>(std::lround(fps)), static_cast<std::uint16_t>(width),
                                   static_cast<std::uint16_t>(height), mode);
  if (with_audio) {
    head.bAudio = 1;
    head.AChannels = audio.channels;
    head.BitsPerSample = 16;
    head.AudioSample = audio.sample_rate;
  }
  if (st.writer.open(out == "-" ? "/dev/stdout" : out, head) != ps::Status::kOk) {
    return fail(args, out, "cannot create " + out + ": " + reason(errno));
  }
  struct stat out_st {};
  // Standard output can be rewound only when it is redirected to a regular file: with `- > FILE`
  // the head is rewritten at the end, with `- | COMMAND` it is not.
  const bool out_seekable = out != "-" || (::fstat(STDOUT_FILENO, &out_st) == 0 && S_ISREG(out_st.st_mode));
  catch_interrupts(out + " lacks its last frames and the frame count in its head: 'varnex record " + out +
                   " OUT.mp4' still reads what is there");

  // Each stamp is computed from the start, so rounding does not add up: at 30 fps from 1000 the
  // frames get 1000, 1033, 1067 and 1100, where adding 33 each time would reach 1099.
  auto ts_of = [&](double seconds) {
    return static_cast<std::uint32_t>(start_ms + static_cast<std::uint64_t>(std::llround(seconds * 1000.0)));
  };
  // Audio units give their start in samples; dividing by this rate makes seconds of it.
  const double rate = with_audio ? audio.sample_rate : 1;
  // First audio unit not yet taken. Only take_audio moves it on, and the other lambdas and the
  // closing loop read it to see what is left.
  std::size_t next_audio = 0;
  // These three outlive take_audio because it returns spans into them. The next call overwrites
  // them, so a frame must be built before more audio is taken.
  std::vector<std::span<const std::uint8_t>> parts;
  std::vector<std::uint8_t> aac_part;
  std::span<const std::uint8_t> aac_one;

  // Audio units that start before `end_s`, as the parts of one frame: G.711/ADPCM parts of one
  // size (a differing size waits for the next frame), or one AAC part of whole ADTS frames.
  auto take_audio = [&](double end_s) -> std::span<const std::span<const std::uint8_t>> {
    parts.clear();
    if (!with_audio) return {};
    if (audio.prefixed) {
      // The small tolerance leaves a unit that starts right at the frame's end to the next frame.
      // At 25 fps and 8000 Hz with 160-sample units, the first frame ends at 0.04 s: the units at
      // 0 and 0.02 go in, the one at sample 320 waits. The part count is held to what u16AFrames
      // can store.
      while (next_audio < audio.units.size() && audio.units[next_audio].start / rate < end_s - 1e-9 &&
             parts.size() < 0xFFFF) {
        const AudioUnit& u = audio.units[next_audio];
        if (!parts.empty() && u.size != parts[0].size()) break;
        parts.emplace_back(audio.data.data() + u.offset, u.size);
        ++next_audio;
      }
      return parts;
    }
    aac_part.clear();
    while (next_audio < audio.units.size() && audio.units[next_audio].start / rate < end_s - 1e-9) {
      const AudioUnit& u = audio.units[next_audio];
      // Keeps the joined part within the 16-bit size field. The first unit is taken without this
      // test, so a call with audio due still moves forward.
      if (!aac_part.empty() && aac_part.size() + u.size > 0xFFFF) break;
      aac_part.insert(aac_part.end(), audio.data.begin() + u.offset, audio.data.begin() + u.offset + u.size);
      ++next_audio;
    }
    if (aac_part.empty()) return {};
    // Set only after the last insert, since growing aac_part may move its bytes and leave an
    // earlier span dangling.
    aac_one = aac_part;
    return std::span<const std::span<const std::uint8_t>>(&aac_one, 1);
  };
  auto audio_pending_before = [&](double end_s) {
    // Must stay the same test as in take_audio: if it said yes where take_audio takes nothing,
    // emit_audio_only would stop with audio still due.
    return with_audio && next_audio < audio.units.size() && audio.units[next_audio].start / rate < end_s - 1e-9;
  };
  // Audio-only frames for what a video frame could not carry.
  auto emit_audio_only = [&](double end_s) -> bool {
    // Goes round once per frame. If 160-byte units are followed by a 100-byte one in the same
    // frame time, the shorter one ends the first batch and gets a frame of its own here.
    while (audio_pending_before(end_s)) {
      const double at = audio.units[next_audio].start / rate;
      auto p = take_audio(end_s);
      if (p.empty()) break;
      S_FrameHeader h{};
      h.u8FrameType = 1;
      h.u32FrameNO = ++st.frame_no;
      // With 25 fps and a start of 1000, a unit left over from 0.02 s is stamped 1020, between the
      // video frames at 1000 and 1040. The maximum keeps rounding from putting it before the frame
      // written last.
      h.u32TimeStamp = std::max(st.last_ts, ts_of(at));
      st.last_ts = h.u32TimeStamp;
      h.u8ACoder = audio.acoder;
      h.reserved = st.reserved_bits;
      build_frame(st, h, {}, p, audio.prefixed);
      if (!emit(st, args)) return false;
    }
    return true;
  };

  // The markers share the first video frame's time stamp, so they add no time in front of it.
  const std::uint32_t first_ts = ts_of(0);
  // Marker frames come first, as a recorder's pre-record buffer and virtual frames would.
  for (std::uint64_t i = 0; i < prerecord; ++i) {
    S_FrameHeader h{};
    h.u8FrameType = 1;
    h.u32TimeStamp = first_ts;
    h.reserved = MP4_FRAME_MARK_PRERECORD;
    build_frame(st, h, {}, {}, false);
    if (!emit(st, args)) return kExitFailed;
  }
  for (std::uint64_t i = 0; i < virtual_frames; ++i) {
    // 16 bytes whose u32 at (frame length - 8) is the virtual mark.
    std::uint8_t body[16] = {};
    const std::uint32_t mark = MP4_FRAME_MARK_VIRTUAL;
    // Written byte by byte, lowest first, whatever the host's byte order. Offset 8 of the body is
    // 8 bytes from the frame's end only because no audio part follows.
    for (int b = 0; b < 4; ++b) body[8 + b] = static_cast<std::uint8_t>(mark >> (8 * b));
    S_FrameHeader h{};
    h.u8FrameType = 1;
    h.u32TimeStamp = first_ts;
    build_frame(st, h, body, {}, false);
    if (!emit(st, args)) return kExitFailed;
  }

  Progress progress(args, "packing", aus.size());
  std::uint64_t keys = 0;
  std::size_t packed = 0;  // access units
  for (std::size_t i = 0; i < aus.size() && !interrupted(); ++i) {
    const AccessUnit& au = aus[i];
    // End of this frame's time; audio that starts before it belongs to this frame.
    const double end_s = static_cast<double>(i + 1) / fps;
    S_FrameHeader h{};
    h.u8FrameType = au.key ? 0 : 1;
    h.u32FrameNO = ++st.frame_no;
    h.u32TimeStamp = ts_of(static_cast<double>(i) / fps);
    st.last_ts = h.u32TimeStamp;
    h.reserved = st.reserved_bits;
    // The audio is taken before the frame is built. What did not fit follows in audio-only frames
    // straight after it, before the next video frame moves the time on.
    auto p = take_audio(end_s);
    if (!p.empty()) h.u8ACoder = audio.acoder;
    build_frame(st, h, std::span<const std::uint8_t>(stream.data() + au.offset, au.size), p, audio.prefixed);
    if (!emit(st, args)) return kExitFailed;
    if (!emit_audio_only(end_s)) return kExitFailed;
    keys += au.key ? 1 : 0;
    // Kept for the report of an interrupted run, where fewer access units than aus.size() were
    // written.
    packed = i + 1;
    progress.update(i + 1);
  }
  // Audio that lasts longer than the video follows in audio-only frames, one per frame time.
  for (std::size_t slot = aus.size(); with_audio && next_audio < audio.units.size() && !interrupted(); ++slot) {
    const double start_s = audio.units[next_audio].start / rate;
    // Jumps over silence to the frame time in which the next unit starts. After 100 video frames
    // at 25 fps, a unit at 5 s moves slot from 100 to 125, and the limit of 126 / 25 = 5.04 s
    // takes it in. The limit thus lies behind that unit's start, and each round gets something to
    // write.
    slot = std::max<std::size_t>(slot, static_cast<std::size_t>(start_s * fps));
    if (!emit_audio_only(static_cast<double>(slot + 1) / fps)) return kExitFailed;
  }
  // Read once, so that the progress display and the exit status agree. An interrupted run still
  // goes through the head rewrite and the close below, and only then returns failure.
  const bool stopped = interrupted();
  if (stopped) {
    progress.finish();
  } else {
    progress.complete();
  }

  head.FrameCount = static_cast<std::uint32_t>(st.writer.frames_written());
  // The field has 32 bits: a longer stream is entered as 0xFFFFFFFF instead of a wrapped, small
  // number.
  head.TotalSize =
      st.writer.bytes_written() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.writer.bytes_written());
  // A pipe keeps the head as it went out first.
  if ((out_seekable && st.writer.rewrite_head(head) != ps::Status::kOk) || st.writer.close() != ps::Status::kOk) {
    return fail(args, out, "cannot finish writing " + out + ": " + reason(errno));
  }
  release_interrupts();
  if (stopped) {
    report_interrupted(args, st.writer.frames_written(), out);
    if (args.has("json")) {
      std::printf("{\"error\":\"interrupted\",\"file\":\"%s\",\"frames\":%llu,\"video_frames\":%zu}\n",
                  json_text(in).c_str(), static_cast<unsigned long long>(st.writer.frames_written()), packed);
    }
    return kExitFailed;
  }
  if (out == "-") return kExitOk;  // standard output carries the stream: no summary there
  // Tested before quiet, so --json prints its object even when both are given.
  if (args.has("json")) {
    std::printf(
        "{\"output\":\"%s\",\"frames\":%llu,\"video_frames\":%zu,\"key_frames\":%llu,"
        "\"audio_units\":%zu,\"marker_frames\":%llu}\n",
        json_text(out).c_str(), static_cast<unsigned long long>(st.writer.frames_written()), aus.size(),
        static_cast<unsigned long long>(keys), with_audio ? audio.units.size() : std::size_t{0},
        static_cast<unsigned long long>(prerecord) + static_cast<unsigned long long>(virtual_frames));
  } else if (!args.has("quiet")) {
    std::printf("%s: %zu video frames (%llu key frames)", out.c_str(), aus.size(),
                static_cast<unsigned long long>(keys));
    if (with_audio) std::printf(", %zu audio units", audio.units.size());
    if (prerecord + virtual_frames > 0) {
      std::printf(", %llu marker frames",
                  static_cast<unsigned long long>(prerecord) + static_cast<unsigned long long>(virtual_frames));
    }
    std::printf("\n");
  }
  return kExitOk;
}

// The option names must match the strings that run_pack asks for, and options with nullptr take no
// value. run_pack indexes two positional arguments without checking, so it relies on the count of
// 2 given here.
const Command kPackCommand = {
    "pack",
    "pack an H.264/H.265 elementary stream (and audio) into a private stream file",
    "[options] INPUT OUTPUT",
    "INPUT is an Annex B elementary stream (as ffmpeg -f h264 / -f hevc writes it; '-': standard\n"
    "input); OUTPUT is a private stream file ('-': standard output): an 88-byte stream head, then\n"
    "one private frame per access unit, with the audio interleaved by time. Audio: raw A-law (-f alaw) or mu-law (-f "
    "mulaw), ADTS AAC\n"
    "(-f adts), or a mono WAV file of adpcm_ima_wav blocks.",
    {
        {"codec", "h264|h265", "video codec (default: guessed from the stream)"},
        {"fps", "N", "frame rate for the time stamps (default: the stream's, else 25)"},
        {"width", "W", "picture width for the stream head (default: the stream's, cropping applied)"},
        {"height", "H", "picture height for the stream head (default: the stream's, cropping applied)"},
        {"start-ms", "MS", "time stamp of the first frame in milliseconds (default 1000)"},
        {"audio", "FILE", "audio to interleave"},
        {"audio-format", "KIND", "alaw, mulaw, adts or adpcm (default: by file extension)"},
        {"audio-frame-bytes", "N", "G.711 bytes per audio sub-frame, prefix excluded (default 160)"},
        {"audio-rate", "HZ", "G.711 sample rate (default 8000)"},
        {"audio-in-video", nullptr, "mark the audio as kept inside the video sample"},
        {"key", "TEXT", "encrypt every frame with this key (through libTrelm.so)"},
        {"key-file", "FILE", "the same, with the key in the first line of FILE"},
        {"prerecord", "N", "put N pre-record marker frames in front"},
        {"virtual", "N", "put N virtual marker frames in front"},
        {"json", nullptr, "print the summary as one JSON object"},
        {"quiet", nullptr, "print nothing on success"},
    },
    2,
    run_pack,
};

}  // namespace vnx::tool
