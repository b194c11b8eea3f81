// varnex pack on FFmpeg clips: frames and key frames as ffprobe sees them, audio interleaved
// byte for byte, marker frames and frame marks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "privstream/privstream.h"
#include "trelm.h"
#include "test_paths.h"

namespace ps = vnx::privstream;
using vnx::test::fixture;

namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string varnex() { return (vnx::test::bin_dir() / "varnex").string(); }

// opts goes into the shell command as it is, so callers put their own quotes around paths inside
// it. The result is the command's exit status.
int pack(const std::string& opts, const std::filesystem::path& in, const std::filesystem::path& out) {
  return vnx::test::run(varnex() + " pack --quiet " + opts + " '" + in.string() + "' '" + out.string() + "' 2>&1");
}

// What read_packed gathers from a file. Marker frames are only counted, so frames and part_sizes
// share one index, while keys counts just the frames that carry video.
struct Packed {
  SDVFileHead head{};
  std::vector<S_FrameHeader> frames;
  std::vector<std::uint8_t> video;                   // all video bytes in order
  std::vector<std::uint8_t> audio;                   // all audio payloads, prefixes removed
  std::vector<int> keys;                             // indexes of video frames marked key
  // Sizes as stored, with the 4-byte prefix included where there is one.
  std::vector<std::vector<std::size_t>> part_sizes;  // per frame
  bool prefixes_ok = true;
  std::size_t markers = 0;
};

// Reads the file to its end and sorts the content by kind; prefixed says whether each audio part
// begins with a 4-byte prefix to check and strip. Failures are reported with EXPECT because ASSERT
// cannot be used in a function that returns a value.
Packed read_packed(const std::filesystem::path& p, bool prefixed) {
  Packed out;
  ps::Reader r;
  EXPECT_EQ(r.open(p.string()), ps::Status::kOk);
  out.head = r.head();
  ps::FrameView f;
  ps::Status s;
  int video_index = 0;
  while ((s = r.next(&f)) == ps::Status::kOk) {
    // Frame number 0 tells a marker frame from a real one. Skipping it here keeps markers out of
    // the frame list and the key indexes.
    if (f.header.u32FrameNO == 0) {
      ++out.markers;
      continue;
    }
    out.frames.push_back(f.header);
    out.video.insert(out.video.end(), f.video.begin(), f.video.end());
    // Audio-only frames do not advance video_index, so the key indexes stay comparable with the
    // packet numbers ffprobe gives for the bare video stream.
    if (!f.video.empty()) {
      if (f.header.u8FrameType == 0) out.keys.push_back(video_index);
      ++video_index;
    }
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < f.header.u16AFrames; ++i) {
      auto part = f.audio_part(i);
      sizes.push_back(part.size());
      if (prefixed) {
        if (!ps::has_audio_prefix(part)) out.prefixes_ok = false;
        // A part shorter than four bytes becomes empty; a fixed offset of 4 would lie outside the
        // span, which is undefined.
        part = part.subspan(std::min<std::size_t>(4, part.size()));
      }
      out.audio.insert(out.audio.end(), part.begin(), part.end());
    }
    out.part_sizes.push_back(sizes);
  }
  // The loop stops at any status other than kOk, and only kEnd means that the whole file was read.
  EXPECT_EQ(s, ps::Status::kEnd);
  return out;
}

// Key-frame flags of the packets ffprobe reads from an elementary stream.
std::vector<int> ffprobe_keys(const std::filesystem::path& p, std::size_t* packets) {
  std::string out;
  EXPECT_EQ(vnx::test::run("ffprobe -v error -show_entries packet=flags -of csv=p=0 '" + p.string() + "'", &out), 0);
  std::istringstream in(out);
  std::string line;
  std::vector<int> keys;
  int i = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // ffprobe prints one flags field per packet, with a K for a key frame: lines "K__", "___",
    // "K__" give the keys 0 and 2 and three packets.
    if (line.find('K') != std::string::npos) keys.push_back(i);
    ++i;
  }
  *packets = static_cast<std::size_t>(i);
  return keys;
}

}  // namespace

// The parameter is the name of a fixture clip; its extension also tells the test which codec to
// expect.
class PackVideo : public ::testing::TestWithParam<const char*> {};

TEST_P(PackVideo, OneFramePerAccessUnitWithFfprobesKeyFrames) {
  const auto src = fixture(GetParam());
  const auto out = vnx::test::temp_dir() / "out.sdv";
  ASSERT_EQ(pack("--width 320 --height 240", src, out), 0);
  const Packed p = read_packed(out, false);
  std::size_t packets = 0;
  const auto keys = ffprobe_keys(src, &packets);
  // Equal counts mean that a picture of several slices was packed as one frame and not as one per
  // slice.
  EXPECT_EQ(p.frames.size(), packets);
  EXPECT_EQ(p.keys, keys);
  EXPECT_EQ(p.video, slurp(src));  // every byte, in order, once
  const bool h265 = std::string(GetParam()).ends_with(".h265");
  EXPECT_EQ(p.head.Mode, h265 ? MP4_MODE_H265 : MP4_MODE_H264);
  EXPECT_EQ(p.head.FrameRate, 25);
  // The size given on the command line is the same for every clip, the 1080p one included, so this
  // is the option's value and not the stream's.
  EXPECT_EQ(p.head.Width, 320);
  EXPECT_EQ(p.head.bAudio, 0);
  EXPECT_EQ(p.head.FrameCount, p.frames.size());
  EXPECT_STREQ(p.head.cCovWord, h265 ? "S MULTI-MEDIA STREAM (H.265)" : "S MULTI-MEDIA STREAM (H.264)");
  for (std::size_t i = 0; i < p.frames.size(); ++i) {
    EXPECT_EQ(p.frames[i].u32FrameNO, i + 1);
    // Without --start-ms the first frame is at 1000 ms, and 25 fps adds 40 ms each: the third
    // frame, i = 2, is at 1080.
    EXPECT_EQ(p.frames[i].u32TimeStamp, 1000 + 40 * i);
    EXPECT_EQ(p.frames[i].u16AFrames, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, PackVideo,
                         ::testing::Values("h264_baseline.h264", "h264_main_bframes.h264", "h264_high.h264",
                                           "h264_two_slices.h264", "h264_1080p.h264", "h265_main.h265",
                                           "h265_nobframes.h265", "h265_cra.h265"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the name is cut at the dot: h264_high.h264 becomes
                           // h264_high. What is left has to differ between clips.
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

namespace {

// The audio bytes of the data chunk of a WAV file.
std::vector<std::uint8_t> wav_data(const std::vector<std::uint8_t>& d) {
  // Chunks start after the 12 bytes of the RIFF header, and each begins with a 4-byte id and a
  // 4-byte length. The condition makes sure that those 8 bytes are there before they are read.
  for (std::size_t off = 12; off + 8 <= d.size();) {
    std::uint32_t len;
    // Copied rather than read through a pointer cast, since the offset need not be aligned for a
    // 32-bit value.
    std::memcpy(&len, d.data() + off + 4, 4);
    if (std::memcmp(d.data() + off, "data", 4) == 0) {
      // The length is capped at what the file still holds, so a chunk that claims more does not
      // lead past the end.
      return {d.begin() + off + 8, d.begin() + off + 8 + std::min<std::size_t>(len, d.size() - off - 8)};
    }
    // RIFF pads chunks to an even size without counting the padding: a length of 5 moves on by 8 +
    // 5 + 1 = 14.
    off += 8 + len + (len & 1);
  }
  return {};
}

}  // namespace

// One audio file with the options to pack it and what the stream must then say. part_size includes
// the 4-byte prefix, so 160-byte sub-frames are given as 164.
struct AudioCase {
  const char* name;
  const char* file;
  const char* opts;
  int acoder;
  std::uint32_t rate;
  int channels;
  std::size_t part_size;  // of every sub-frame with a prefix; 0 for AAC
  bool prefixed;
};

// GoogleTest finds this by argument type and prints the case's name instead of the bytes of the
// struct.
inline void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class PackAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(PackAudio, AudioInterleavedByTimeAndExactlyOnce) {
  const AudioCase& c = GetParam();
  const auto out = vnx::test::temp_dir() / "out.sdv";
  ASSERT_EQ(
      pack(std::string("--audio '") + fixture(c.file).string() + "' " + c.opts, fixture("h264_baseline.h264"), out), 0);
  const Packed p = read_packed(out, c.prefixed);
  const auto src = slurp(fixture(c.file));
  // A WAV input is expected to lose its container, leaving only the data chunk; the other kinds
  // must come back as the complete file.
  EXPECT_EQ(p.audio, c.acoder == MP4_ACODER_ADPCM ? wav_data(src) : src);
  EXPECT_TRUE(p.prefixes_ok);
  EXPECT_EQ(p.head.bAudio, 1);
  EXPECT_EQ(p.head.AudioSample, c.rate);
  EXPECT_EQ(p.head.AChannels, c.channels);
  // The loops at the end index the first 50 frames, so a shorter result has to stop the test here.
  ASSERT_GE(p.frames.size(), 50u);
  for (std::size_t i = 0; i < p.frames.size(); ++i) {
    const auto& h = p.frames[i];
    // The coder is compared only where a frame has audio; frames without any are left unchecked.
    if (h.u16AFrames > 0) {
      EXPECT_EQ(h.u8ACoder, c.acoder);
    }
    if (c.part_size != 0) {
      for (auto s : p.part_sizes[i]) EXPECT_EQ(s, c.part_size);
    } else {
      EXPECT_LE(h.u16AFrames, 1);  // AAC: one part of whole ADTS frames
    }
    if (i > 0) {
      EXPECT_GE(h.u32TimeStamp, p.frames[i - 1].u32TimeStamp);
    }
  }
  // G.711 at 8 kHz and 25 fps: 320 bytes per 40 ms frame.
  if (c.part_size == 164) {
    // Two sub-frames of 160 bytes make up the 320 bytes of a frame; with 320-byte sub-frames, in
    // the next check, it is one.
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(p.frames[i].u16AFrames, 2);
  }
  if (c.part_size == 324) {
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(p.frames[i].u16AFrames, 1);
  }
}

// The case alaw_named packs an .alaw file with --audio-format mulaw and expects mu-law in the
// stream: the option overrides the extension.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PackAudio,
    ::testing::Values(
        AudioCase{"alaw160", "audio_8k.alaw", "", MP4_ACODER_ALAW, 8000, 1, 164, true},
        AudioCase{"mulaw320", "audio_8k.mulaw", "--audio-frame-bytes 320", MP4_ACODER_ULAW, 8000, 1, 324, true},
        AudioCase{"alaw_named", "audio_8k.alaw", "--audio-format mulaw", MP4_ACODER_ULAW, 8000, 1, 164, true},
        AudioCase{"adpcm", "audio_8k_adpcm.wav", "", MP4_ACODER_ADPCM, 8000, 1, 260, true},
        AudioCase{"aac16k", "audio_16k_mono.aac", "", MP4_ACODER_AAC, 16000, 1, 0, false},
        AudioCase{"aac44k", "audio_44k_stereo.aac", "--audio-format adts", MP4_ACODER_AAC, 44100, 2, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pack, AudioLongerThanVideoFollowsInAudioOnlyFrames) {
  const auto out = vnx::test::temp_dir() / "out.sdv";
  // 1 s of video, 12 s of A-law.
  ASSERT_EQ(pack("--audio '" + fixture("audio_8k_12s.alaw").string() + "'", fixture("h264_240.h264"), out), 0);
  const Packed p = read_packed(out, true);
  EXPECT_EQ(p.audio, slurp(fixture("audio_8k_12s.alaw")));
  std::size_t audio_only = 0;
  for (const auto& h : p.frames) audio_only += h.u32VStreamLen == 0 ? 1 : 0;
  // 12 s at 25 fps make 300 frames, of which the first 25 have video, leaving 275. The last of
  // them starts 299 * 40 = 11960 ms after the first, as the next line checks.
  EXPECT_EQ(audio_only, 275u);  // 11 s more, one frame per 40 ms
  EXPECT_EQ(p.frames.back().u32TimeStamp, 1000u + 11960u);
}

TEST(Pack, SubFramesThatDoNotDivideTheAudioKeepEveryByte) {
  const auto out = vnx::test::temp_dir() / "out.sdv";
  // 16000 bytes in 300-byte sub-frames: the last one holds 100 bytes and travels on its own.
  ASSERT_EQ(pack("--audio-frame-bytes 300 --audio '" + fixture("audio_8k.alaw").string() + "'",
                 fixture("h264_baseline.h264"), out),
            0);
  const Packed p = read_packed(out, true);
  EXPECT_TRUE(p.prefixes_ok);
  EXPECT_EQ(p.audio, slurp(fixture("audio_8k.alaw")));
  // Calling back() on an empty vector is undefined, so this has to stop the test first.
  ASSERT_FALSE(p.part_sizes.empty());
  // 53 sub-frames take 53 * 300 = 15900 bytes and leave 100, stored as 104 with the prefix.
  EXPECT_EQ(p.part_sizes.back(), (std::vector<std::size_t>{104}));
}

TEST(Pack, MarkerFramesAndFrameMarks) {
  const auto dir = vnx::test::temp_dir();
  ASSERT_EQ(pack("--prerecord 2 --virtual 3 --audio-in-video --fps 30 --start-ms 5000", fixture("h264_baseline.h264"),
                 dir / "m.sdv"),
            0);
  ps::Reader r;
  ASSERT_EQ(r.open((dir / "m.sdv").string()), ps::Status::kOk);
  ps::FrameView f;
  int pre = 0, virt = 0, normal = 0;
  while (r.next(&f) == ps::Status::kOk) {
    // Prerecord markers are recognised by their header and virtual ones by their bytes. Whatever
    // is neither counts as a normal frame and must have a number.
    if (ps::is_prerecord(f.header)) {
      ++pre;
    } else if (ps::is_virtual(f.bytes)) {
      ++virt;
    } else {
      EXPECT_NE(f.header.u32FrameNO, 0u);
      EXPECT_TRUE(ps::audio_in_video(f.header));
      EXPECT_FALSE(ps::is_encrypted(f.header));
      // 30 fps: 1000 / 30 ms apart, rounded.
      EXPECT_EQ(f.header.u32TimeStamp, 5000u + static_cast<std::uint32_t>((normal * 1000 + 15) / 30));
      ++normal;
    }
  }
  EXPECT_EQ(pre, 2);
  EXPECT_EQ(virt, 3);
  std::string json;
  ASSERT_EQ(vnx::test::run(varnex() + " pack --json --virtual 1 '" + fixture("h265_main.h265").string() + "' '" +
                               (dir / "j.sdv").string() + "'",
                           &json),
            0);
  // "frames" includes the markers: 50 video frames and one virtual frame make 51.
  EXPECT_NE(json.find("\"frames\":51,\"video_frames\":50,\"key_frames\":2,\"audio_units\":0,\"marker_frames\":1}"),
            std::string::npos)
      << json;
  EXPECT_EQ(normal, 50);
  EXPECT_EQ(r.head().FrameRate, 30);
}

TEST(Sample, BundledSampleIsASmallCompletePrivateStream) {
  const auto path = vnx::test::source_dir() / "samples" / "sample.sdv";
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_LE(std::filesystem::file_size(path), 4u << 20);
  const Packed p = read_packed(path, true);
  EXPECT_EQ(p.head.Width, 640);
  EXPECT_EQ(p.head.Height, 360);
  EXPECT_EQ(p.head.Mode, MP4_MODE_H264);
  EXPECT_EQ(p.head.AudioSample, 8000u);
  EXPECT_EQ(p.frames.size(), 100u);
  // One key frame every 25 frames. At 25 fps the 100 frames last 4 s, which agrees with the 4 *
  // 8000 bytes of A-law, one byte a sample.
  EXPECT_EQ(p.keys, (std::vector<int>{0, 25, 50, 75}));
  EXPECT_EQ(p.audio.size(), 4u * 8000);
  EXPECT_TRUE(p.prefixes_ok);
  for (const auto& h : p.frames) EXPECT_EQ(h.u8ACoder, MP4_ACODER_ALAW);
}

// Packs the same input plain and encrypted, then decrypts frame by frame and compares with the
// plain file. The key is given once as an option and once in a file.
TEST(Pack, KeyEncryptsEveryFrameThroughTheCipher) {
  const auto dir = vnx::test::temp_dir();
  const auto video = fixture("h264_baseline.h264");
  const std::string audio = "--audio '" + fixture("audio_8k.alaw").string() + "' ";
  ASSERT_EQ(pack(audio, video, dir / "plain.sdv"), 0);
  ASSERT_EQ(pack(audio + "--key s3cret", video, dir / "enc.sdv"), 0);
  {
    FILE* f = std::fopen((dir / "key.txt").c_str(), "wb");
    // The key file ends in a newline; the two outputs can only be equal if that newline is not
    // taken as part of the key.
    std::fputs("s3cret\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(pack(audio + "--key-file '" + (dir / "key.txt").string() + "'", video, dir / "enc2.sdv"), 0);
  EXPECT_EQ(slurp(dir / "enc.sdv"), slurp(dir / "enc2.sdv"));

  ps::Reader plain, enc;
  ASSERT_EQ(plain.open((dir / "plain.sdv").string()), ps::Status::kOk);
  ASSERT_EQ(enc.open((dir / "enc.sdv").string()), ps::Status::kOk);
  ps::FrameView a, b;
  std::size_t n = 0;
  while (plain.next(&a) == ps::Status::kOk) {
    ASSERT_EQ(enc.next(&b), ps::Status::kOk);
    EXPECT_TRUE(ps::is_encrypted(b.header));
    // Encryption must keep the frame's length, so the two files can be walked in step.
    ASSERT_EQ(a.bytes.size(), b.bytes.size());
    // SA_DecryptOneFrame changes the buffer it is given, so it works on a copy and leaves the
    // reader's view alone.
    std::vector<std::uint8_t> frame(b.bytes.begin(), b.bytes.end());
    EXPECT_NE(std::vector<std::uint8_t>(a.video.begin(), a.video.end()),
              std::vector<std::uint8_t>(b.video.begin(), b.video.end()));
    const std::string key = "s3cret";
    ASSERT_EQ(SA_DecryptOneFrame(frame.data(), static_cast<int>(frame.size()),
                                 reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size())),
              0);
    // The entire frame is compared, header included, so decryption must also take back the
    // encrypted mark.
    EXPECT_EQ(frame, std::vector<std::uint8_t>(a.bytes.begin(), a.bytes.end()));
    ++n;
  }
  EXPECT_EQ(n, 50u);
  // The loop ends with the plain file; this shows that the encrypted one has no frames beyond it.
  EXPECT_EQ(enc.next(&b), ps::Status::kEnd);
}

TEST(Pack, ProgressBarOnlyOnATerminal) {
  const auto dir = vnx::test::temp_dir();
  const std::string cmd =
      varnex() + " pack '" + fixture("h264_baseline.h264").string() + "' '" + (dir / "p.sdv").string() + "'";
  std::string text;
  // Output is captured here and not shown on a terminal, so the carriage return that redraws the
  // bar must not appear.
  ASSERT_EQ(vnx::test::run(cmd + " 2>&1", &text), 0);
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  // script(1) gives the tool a terminal.
  text.clear();
  // -e makes script return the command's exit status, -q drops its own messages, and /dev/null
  // takes the typescript.
  ASSERT_EQ(vnx::test::run("script -qec \"" + cmd + "\" /dev/null", &text), 0);
  EXPECT_NE(text.find("\rpacking ["), std::string::npos) << text;
  EXPECT_NE(text.find("100%"), std::string::npos) << text;
  // --quiet: nothing at all, on a terminal too.
  text.clear();
  ASSERT_EQ(vnx::test::run("script -qec \"" + cmd + " --quiet\" /dev/null", &text), 0);
  EXPECT_EQ(text, "");
}

// Packs without size or rate options, so the head has to be filled from the stream itself, and
// then once more with options that differ from it.
TEST(Pack, PictureSizeAndRateComeFromTheStreamWhenNotGiven) {
  const auto dir = vnx::test::temp_dir();
  struct Case {
    const char* name;
    std::string make;  // an ffmpeg input and encoder, or a fixture
    double fps;        // the rate in the stream's VUI
  } cases[] = {
      {"h264_1080p.h264", "", 25},  // coded 1920x1088, cropped to 1080
      {"ntsc.h264", "testsrc2=size=320x180:rate=30000/1001 -c:v libx264", 30000.0 / 1001},
      {"hevc.h265", "testsrc2=size=320x180:rate=50 -c:v libx265 -x265-params log-level=0", 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = fixture(c.name);
    // A nonempty make has ffmpeg generate the clip in the test's folder, and src then points there
    // instead of at the fixtures.
    if (!c.make.empty()) {
      src = dir / c.name;
      ASSERT_EQ(
          vnx::test::run("ffmpeg -nostdin -v error -f lavfi -i " + c.make + " -frames:v 12 '" + src.string() + "'"), 0);
    }
    std::string wh;
    vnx::test::run(
        "ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 '" + src.string() + "'", &wh);
    const auto out = dir / "out.sdv";
    ASSERT_EQ(pack("", src, out), 0);
    const Packed p = read_packed(out, false);
    // ffprobe prints the size as one CSV line, such as "320,180" and a newline, so the head's
    // numbers are put into the same form.
    EXPECT_EQ(std::to_string(p.head.Width) + "," + std::to_string(p.head.Height) + "\n", wh);
    // The head holds a whole number, so 30000/1001, about 29.97, is expected as 30.
    EXPECT_EQ(p.head.FrameRate, static_cast<int>(c.fps + 0.5));
    ASSERT_GE(p.frames.size(), 12u);
    // The twelfth frame is 11 intervals after 1000 ms: 1440 at 25 fps, 1220 at 50, and 1367 at
    // 30000/1001, where 367.03 is rounded.
    EXPECT_EQ(p.frames[11].u32TimeStamp, 1000 + static_cast<std::uint32_t>(11 * 1000 / c.fps + 0.5));
    // The options still win.
    ASSERT_EQ(pack("--width 64 --height 48 --fps 10", src, out), 0);
    const Packed given = read_packed(out, false);
    EXPECT_EQ(given.head.Width, 64);
    EXPECT_EQ(given.head.Height, 48);
    EXPECT_EQ(given.frames[1].u32TimeStamp, 1100u);
  }
}

// A wrong codec name must fail in both directions with status 1; the last run shows that the right
// name is accepted, so the option itself is not the cause.
TEST(Pack, ACodecThatIsNotTheStreamsFails) {
  const auto out = vnx::test::temp_dir() / "out.sdv";
  std::string text;
  EXPECT_EQ(vnx::test::run(varnex() + " pack --codec h265 '" + fixture("h264_baseline.h264").string() + "' '" +
                               out.string() + "' 2>&1",
                           &text),
            1);
  EXPECT_NE(text.find("is an H.264 stream, not H.265"), std::string::npos) << text;
  EXPECT_EQ(vnx::test::run(varnex() + " pack --codec h264 '" + fixture("h265_main.h265").string() + "' '" +
                               out.string() + "' 2>&1",
                           &text),
            1);
  EXPECT_EQ(vnx::test::run(varnex() + " pack --codec h265 '" + fixture("h265_main.h265").string() + "' '" +
                           out.string() + "' 2>&1"),
            0);
}

TEST(Pack, StandardInputAndOutputThroughAPipeIntoRecord) {
  // pack reads standard input and writes standard output; record reads the pipe as it comes.
  const auto dir = vnx::test::temp_dir();
  const auto src = fixture("h264_baseline.h264");
  const std::string mp4 = (dir / "piped.mp4").string();
  std::string text;
  // A pipeline returns the status of its last command, here record. The frame counts below are
  // what show that pack delivered everything.
  ASSERT_EQ(vnx::test::run("cat '" + src.string() + "' | " + varnex() + " pack - - | " + varnex() +
                               " record --json - '" + mp4 + "' 2>&1",
                           &text),
            0)
      << text;
  std::size_t packets = 0;
  ffprobe_keys(src, &packets);
  EXPECT_NE(text.find("\"written\":" + std::to_string(packets) + ","), std::string::npos) << text;
  std::string frames;
  vnx::test::run(
      "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 '" + mp4 + "'",
      &frames);
  EXPECT_EQ(frames, std::to_string(packets) + "\n");
  // A FIFO too.
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(vnx::test::run("mkfifo '" + fifo + "'"), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so pack runs in the background
  // while record reads; wait then lets it finish. The same MP4 path is written again, so the count
  // below belongs to this run.
  ASSERT_EQ(vnx::test::run(varnex() + " pack '" + src.string() + "' - > '" + fifo + "' & " + varnex() +
                           " record --quiet '" + fifo + "' '" + mp4 + "'; wait"),
            0);
  frames.clear();
  vnx::test::run(
      "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 '" + mp4 + "'",
      &frames);
  EXPECT_EQ(frames, std::to_string(packets) + "\n");
}
