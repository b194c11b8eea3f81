// The reader against ffprobe's view of FFmpeg-made files and of patched
// variants (64-bit boxes, co64, a file past 4 GiB, size 0 boxes).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mp4v2/mp4v2.h"
#include "read_support.h"
#include "test_paths.h"

namespace vnx::test {
namespace {

// Reads MP4 files through the public C calls and compares every track and sample with what ffprobe
// reports. The parameterised tests and the patched-file tests all end in check_against_ffprobe,
// which takes the file to read and the file to probe separately, so a rewritten file can be held
// against its source. Fixtures are read as they are, fragmented files are made by running a
// command first, and patched ones are built from a fixture's bytes. The remaining tests cover
// fragment detection, parameter sets and reading through a caller's file provider.
struct Case {
  const char* file;
  std::vector<std::string> info_words;  // words MP4Info must contain
};

// Types other than video and audio come back unchanged, so such a stream would have to match the
// handler literally.
std::string codec_type_to_handler(const std::string& t) { return t == "video" ? "vide" : t == "audio" ? "soun" : t; }

// Takes what follows the slash: "1/12800" gives 12800. The numerator is ignored, so this equals
// the time scale only for time bases of the form 1/n.
uint32_t time_base_den(const std::string& tb) { return uint32_t(std::stoul(tb.substr(tb.find('/') + 1))); }

// Checks every track and sample of `path` against ffprobe's view of `probe`
// (the same file, or the original a patched file was made from; then sample
// bytes are compared with the original's packets).
void check_against_ffprobe(const std::filesystem::path& path, const std::filesystem::path& probe,
                           const std::vector<std::string>& info_words, bool fragmented = false) {
  SCOPED_TRACE(path.filename().string());
  auto streams = ffprobe_entries(probe,
                                 "stream=index,codec_type,codec_tag_string,time_base,duration_ts,bit_rate,width,height,"
                                 "channels,nb_frames");
  auto packets = ffprobe_entries(probe, "packet=stream_index,pts,dts,duration,size,pos,flags");
  // Packet positions from ffprobe are offsets into the probed file, so payloads are compared with
  // its bytes and not with those of the file being read.
  const std::vector<uint8_t> original = read_file(probe);

  MP4FileHandle h = MP4Read(path.c_str());
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  EXPECT_STREQ(MP4GetFilename(h), path.c_str());
  // moof is a top-level box that belongs to no track, hence 0xFFFF in place of a track id.
  EXPECT_EQ(MP4HaveTrackAtom(h, 0xFFFF, "moof"), fragmented);
  // Must stop here on a mismatch: the loop below pairs the i-th track with the i-th stream.
  ASSERT_EQ(MP4GetNumberOfTracks(h, nullptr, 0), streams.size());

  std::vector<uint8_t> buf;
  for (size_t i = 0; i < streams.size(); ++i) {
    auto& st = streams[i];
    SCOPED_TRACE("stream " + st["index"]);
    MP4TrackId id = MP4FindTrackId(h, uint16_t(i), nullptr, 0);
    ASSERT_NE(id, MP4_INVALID_TRACK_ID);
    std::string handler = codec_type_to_handler(st["codec_type"]);
    EXPECT_STREQ(MP4GetTrackType(h, id), handler.c_str());
    EXPECT_STREQ(MP4GetTrackMediaDataName(h, id), st["codec_tag_string"].c_str());
    const uint32_t ts = time_base_den(st["time_base"]);
    EXPECT_EQ(MP4GetTrackTimeScale(h, id), ts);
    const uint64_t duration = MP4GetTrackDuration(h, id);
    if (st["duration_ts"] != "N/A") {
      EXPECT_EQ(duration, std::stoull(st["duration_ts"]));
    }
    const uint64_t ms = MP4ConvertFromTrackDuration(h, id, duration, 1000);
    // Integer division cuts off the fraction: 1001 ticks at a scale of 30000 are 33 ms, not 33.4.
    // The bit rate and frame rate checks below start from this truncated value.
    EXPECT_EQ(ms, duration * 1000 / ts);
    if (handler == "vide") {
      EXPECT_EQ(MP4GetTrackVideoWidth(h, id), std::stoul(st["width"]));
      EXPECT_EQ(MP4GetTrackVideoHeight(h, id), std::stoul(st["height"]));
      EXPECT_TRUE(MP4HaveTrackAtom(h, id, "mdia.minf.stbl.stsd"));
    } else if (st["codec_tag_string"] != "mp4a") {
      // (FFmpeg's mp4a entries say 2 whatever the AAC configuration says)
      EXPECT_EQ(MP4GetTrackAudioChannels(h, id), std::stoi(st["channels"]));
    }

    // Pointers into packets, in ffprobe's order, so that pk[s - 1] describes sample s. packets
    // must not grow or shrink while they are in use.
    std::vector<Fields*> pk;
    for (auto& p : packets)
      if (p["stream_index"] == st["index"]) pk.push_back(&p);
    const MP4SampleId n = MP4GetTrackNumberOfSamples(h, id);
    // (for fragmented files the frame count is that of moov alone: every packet is a sample)
    EXPECT_EQ(n, fragmented ? pk.size() : std::stoul(st["nb_frames"]));
    uint64_t total = 0, max_size = 0;
    std::vector<uint8_t> ours, theirs;  // concatenated payloads
    int64_t roff_shift = 0;
    for (MP4SampleId s = 1; s <= n; ++s) {
      uint32_t size = MP4GetSampleSize(h, id, s);
      // One byte more than the sample needs: len goes in as the capacity and must come back as the
      // sample's size. The filler makes bytes the reader left untouched likely to show in the
      // comparison.
      buf.assign(size + 1, 0xEE);
      uint8_t* p = buf.data();
      uint32_t len = uint32_t(buf.size());
      MP4Timestamp start = 0;
      MP4Duration dur = 0, roff = 0;
      bool sync = false;
      ASSERT_TRUE(MP4ReadSample(h, id, s, &p, &len, &start, &dur, &roff, &sync)) << s;
      ASSERT_EQ(len, size);
      EXPECT_EQ(start, MP4GetSampleTime(h, id, s));
      EXPECT_EQ(roff, MP4GetSampleRenderingOffset(h, id, s));
      EXPECT_EQ(MP4GetSampleSync(h, id, s), sync ? 1 : 0);
      total += size;
      max_size = std::max<uint64_t>(max_size, size);
      // Sample and packet can be compared one to one only when their counts agree; otherwise the
      // payload is collected and compared as a whole after the loop.
      if (pk.size() == n) {
        const Fields& f = *pk[s - 1];
        ASSERT_EQ(size, std::stoul(f.at("size"))) << s;
        EXPECT_EQ(int64_t(start), std::stoll(f.at("dts"))) << s;
        // (FFmpeg shifts negative offsets of fragments up by the most negative one)
        if (s == 1) roff_shift = std::stoll(f.at("pts")) - std::stoll(f.at("dts")) - int64_t(roff);
        // The shift is measured once, on sample 1, and must then fit all the others. If sample 1
        // has pts - dts = 1024 and an offset of 0, the shift is 1024, and a later offset of -512
        // must appear as 512. The signed cast is what lets negative offsets compare.
        EXPECT_EQ(int64_t(roff) + (fragmented ? roff_shift : 0), std::stoll(f.at("pts")) - std::stoll(f.at("dts")))
            << s;
        if (!fragmented) {
          EXPECT_EQ(int64_t(dur), std::stoll(f.at("duration"))) << s;
        } else if (s < n) {  // FFmpeg gives fragments' packets a duration of its own: the next time tells
          EXPECT_EQ(int64_t(dur), std::stoll(pk[s]->at("dts")) - std::stoll(f.at("dts"))) << s;
        }
        EXPECT_EQ(sync, f.at("flags")[0] == 'K') << s;
        uint64_t pos = std::stoull(f.at("pos"));
        // Keeps the memcmp below inside the probed file's bytes.
        ASSERT_LE(pos + size, original.size());
        ASSERT_EQ(0, std::memcmp(buf.data(), original.data() + pos, size)) << s;
        // the sample covering its own start time, and the next sync sample
        EXPECT_EQ(MP4GetSampleIdFromTime(h, id, start, false), s) << s;
        // Stays 0, the answer for "no such sample", when no key frame follows. With key frames at
        // 1 and 11 of 20 samples, sample 2 expects 11 and sample 12 expects 0.
        MP4SampleId want = 0;
        for (MP4SampleId k = s; k <= n && want == 0; ++k)
          if (pk[k - 1]->at("flags")[0] == 'K') want = k;
        EXPECT_EQ(MP4GetSampleIdFromTime(h, id, start, true), want) << s;
      } else {
        // Leaves out the spare byte at the end of buf.
        ours.insert(ours.end(), buf.begin(), buf.begin() + size);
      }
    }
    // The two sides cut the stream at different places, but joined in order the bytes must be the
    // same.
    if (pk.size() != n) {  // PCM: FFmpeg hands out several samples per packet
      for (auto* f : pk) {
        uint64_t pos = std::stoull(f->at("pos"));
        uint64_t size = std::stoull(f->at("size"));
        theirs.insert(theirs.end(), original.begin() + pos, original.begin() + pos + size);
      }
      EXPECT_TRUE(ours == theirs) << "concatenated samples differ";
    }
    EXPECT_EQ(MP4GetTrackMaxSampleSize(h, id), max_size);
    // From here on, requests beyond the track: a time after its end finds sample 0, and the id
    // after the last sample gives the invalid or zero value of each call.
    EXPECT_EQ(MP4GetSampleIdFromTime(h, id, MP4GetTrackDuration(h, id) + 1, false), 0u);
    EXPECT_EQ(MP4GetSampleTime(h, id, n + 1), MP4_INVALID_TIMESTAMP);
    EXPECT_EQ(MP4GetSampleRenderingOffset(h, id, n + 1), MP4_INVALID_DURATION);
    EXPECT_EQ(MP4GetSampleSize(h, id, n + 1), 0u);

    // bit rate: esds average when given (FFmpeg reports it too), else the formula
    uint32_t rate = MP4GetTrackBitRate(h, id);
    // The rate of a fragmented mp4a track is compared with nothing: neither branch applies to it.
    if (st["codec_tag_string"] == "mp4a" && !fragmented)
      EXPECT_EQ(rate, std::stoul(st["bit_rate"]));
    else if (st["codec_tag_string"] != "mp4a") {
      // Bytes times 8 bits times 1000 ms per second: 50000 bytes in 2000 ms give 200000 bits per
      // second. A track of zero length expects 0 and avoids the division.
      EXPECT_EQ(rate, ms ? total * 8000 / ms : 0);
    }
    if (handler == "vide") {
      // 50 samples in 2000 ms give 25 frames per second.
      EXPECT_DOUBLE_EQ(MP4GetTrackVideoFrameRate(h, id), ms ? double(n) / double(ms) * 1000 : 0.0);
    }
  }

  // The text belongs to the caller, so it is copied before being released with MP4Free. Track id 0
  // asks for all tracks, which lets the expected words name tracks 2 and 3.
  char* info = MP4Info(h, 0);
  ASSERT_NE(info, nullptr);
  std::string text = info;
  MP4Free(info);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("Track\tType\tInfo\n", 0), 0u) << text;
  for (const auto& w : info_words) EXPECT_NE(text.find(w), std::string::npos) << w << " in " << text;
  MP4Close(h, 0);
}

// The words are fragments of a line, leaving out values such as bit rates. The tabs tie a word to
// its column, and a leading "2\taudio" ties it to a track id.
const Case kCases[] = {
    {"mp4_h264.mp4", {"\tvideo\tH264 High@", " 25.000000 fps"}},
    {"mp4_h264_faststart.mp4", {"\tvideo\tH264 High@"}},
    {"mp4_h264_bframes_aac.mp4", {"\taudio\tMPEG-4 AAC LC, ", " 44100 Hz"}},
    {"mp4_hevc_hev1.mp4", {"\tvideo\thev1, "}},
    {"mp4_hevc_hvc1.mp4", {"\tvideo\thvc1, "}},
    {"mov_h264_alaw.mov", {"\taudio\talaw, ", " 8000 Hz"}},
    {"mov_h264_ulaw.mov", {"\taudio\tulaw, "}},
    {"mp4_h264_two_audio.mp4", {"2\taudio\tMPEG-4 AAC LC", "3\taudio\tMPEG-4 AAC LC", " 22050 Hz"}},
    {"mp4_h264_avc3.mp4", {"\tvideo\tH264 "}},
};

class ReadFfmpegFile : public ::testing::TestWithParam<Case> {};

TEST_P(ReadFfmpegFile, MatchesFfprobe) {
  check_against_ffprobe(fixture(GetParam().file), fixture(GetParam().file), GetParam().info_words);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReadFfmpegFile, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.file;
  // Test names may hold only letters, digits and underscores: "mp4_h264.mp4" becomes
  // "mp4_h264_mp4". The cast is needed because isalnum is undefined for negative values.
  for (auto& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// Fragmented files as FFmpeg and GStreamer write them read sample by sample
// as ffprobe sees them: runs of every moof in order, offsets relative to the
// moof or to the previous run, samples in moov before the fragments, sidx and
// mfra passed over.
struct FragmentedCase {
  const char* name;
  std::string command;  // writes OUT
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// It keeps failure messages to the case's name.
void PrintTo(const FragmentedCase& c, std::ostream* os) { *os << c.name; }

class ReadFragmented : public ::testing::TestWithParam<FragmentedCase> {};

TEST_P(ReadFragmented, MatchesFfprobe) {
  const auto out = temp_dir() / (std::string(GetParam().name) + ".mp4");
  std::string cmd = GetParam().command;
  // Replaces the first OUT only, so a command must contain it exactly once, as its output path.
  // Without one, replace would throw.
  cmd.replace(cmd.find("OUT"), 3, q(out));
  std::string log;
  ASSERT_EQ(run(cmd + " 2>&1", &log), 0) << cmd << "\n" << log;
  // The produced file is its own reference, and no info words are expected.
  check_against_ffprobe(out, out, {}, true);
}

// 25 frames a second for 2 seconds make 50 frames. With key frames at most 10 apart (-g 10),
// frag_keyframe yields several fragments, so the reader has to carry times and offsets from one to
// the next.
const std::string kVideo = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
const std::string kAudio = "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=2 -c:a aac -b:a 32k ";
const std::string kX264 = "-c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p ";
// Built from the strings above when the program starts. Objects in one source file are initialised
// in order, so those strings must stay defined before this table.
const FragmentedCase kFragmented[] = {
    {"ffmpeg_empty_moov", kVideo + kX264 + "-bf 0 -movflags frag_keyframe+empty_moov OUT"},
    {"ffmpeg_audio_video", kVideo + kAudio + kX264 + "-bf 0 -movflags frag_keyframe+empty_moov OUT"},
    {"ffmpeg_base_is_moof", kVideo + kAudio + kX264 + "-bf 0 -movflags frag_keyframe+empty_moov+default_base_moof OUT"},
    {"ffmpeg_samples_in_moov", kVideo + kX264 + "-bf 0 -movflags frag_keyframe OUT"},
    {"ffmpeg_every_frame", kVideo + kX264 + "-bf 0 -movflags frag_every_frame+empty_moov OUT"},
    {"ffmpeg_sidx", kVideo + kX264 + "-bf 0 -movflags frag_keyframe+empty_moov+global_sidx+default_base_moof OUT"},
    {"ffmpeg_bframes_negative_cts",
     kVideo + kX264 + "-bf 2 -movflags frag_keyframe+empty_moov+negative_cts_offsets OUT"},
    {"ffmpeg_separate_moof", kVideo + kAudio + kX264 + "-bf 0 -movflags frag_keyframe+empty_moov+separate_moof OUT"},
    {"ffmpeg_cmaf", kVideo + kX264 + "-bf 0 -movflags cmaf -frag_duration 300000 OUT"},
    {"gstreamer_mp4mux",
     "gst-launch-1.0 -q videotestsrc num-buffers=50 ! video/x-raw,width=160,height=120,framerate=25/1 ! "
     "x264enc key-int-max=10 bframes=0 ! h264parse ! mp4mux fragment-duration=400 ! filesink location=OUT"},
};

INSTANTIATE_TEST_SUITE_P(Producers, ReadFragmented, ::testing::ValuesIn(kFragmented),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks both answers, so that a call returning a constant would not pass.
TEST(ReadFfmpeg, FragmentedFileIsDetected) {
  MP4FileHandle h = MP4Read(fixture("mp4_fragmented.mp4").c_str());
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  EXPECT_TRUE(MP4HaveTrackAtom(h, 0xFFFF, "moof"));
  MP4Close(h, 0);
  h = MP4Read(fixture("mp4_h264.mp4").c_str());
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  EXPECT_FALSE(MP4HaveTrackAtom(h, 0xFFFF, "moof"));
  MP4Close(h, 0);
}

TEST(ReadFfmpeg, ParameterSetsComeFromTheConfigurationBox) {
  MP4FileHandle h = MP4Read(fixture("mp4_h264.mp4").c_str());
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  MP4TrackId v = MP4FindTrackId(h, 0, "vide", 0);
  uint8_t **sps = nullptr, **pps = nullptr;
  uint32_t *sps_len = nullptr, *pps_len = nullptr;
  ASSERT_TRUE(MP4GetTrackH264SeqPictHeaders(h, v, &sps, &sps_len, &pps, &pps_len));
  ASSERT_NE(sps, nullptr);
  ASSERT_NE(pps, nullptr);
  ASSERT_GT(sps_len[0], 3u);
  // The low five bits of an H.264 unit's first byte are its type: 7 is a sequence parameter set, 8
  // a picture parameter set. The units therefore start at this byte, without a start code or
  // length before it.
  EXPECT_EQ(sps[0][0] & 0x1F, 7);
  // A null pointer ends the list of units and a zero ends the lengths; the freeing loops rely on
  // the former.
  EXPECT_EQ(sps[1], nullptr);
  EXPECT_EQ(sps_len[1], 0u);
  EXPECT_EQ(pps[0][0] & 0x1F, 8);
  // The units are separate allocations, so each is freed before the list that points to it; the
  // length arrays go on their own.
  for (uint8_t** u = sps; *u; ++u) MP4Free(*u);
  for (uint8_t** u = pps; *u; ++u) MP4Free(*u);
  MP4Free(sps);
  MP4Free(pps);
  MP4Free(sps_len);
  MP4Free(pps_len);
  // an H.264 track has no H.265 sets: all six null, success
  uint8_t** vps = reinterpret_cast<uint8_t**>(1);
  uint32_t* vps_len = nullptr;
  // vps starts as a non-null dummy, and sps and pps still hold the addresses freed above, so the
  // nulls expected below prove that the call overwrote them.
  ASSERT_TRUE(MP4GetTrackH265SeqPictHeaders(h, v, &vps, &vps_len, &sps, &sps_len, &pps, &pps_len));
  EXPECT_EQ(vps, nullptr);
  EXPECT_EQ(sps, nullptr);
  EXPECT_EQ(pps_len, nullptr);
  MP4Close(h, 0);

  for (const char* f : {"mp4_hevc_hev1.mp4", "mp4_hevc_hvc1.mp4"}) {
    SCOPED_TRACE(f);
    h = MP4Read(fixture(f).c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    v = MP4FindTrackId(h, 0, "vide", 0);
    ASSERT_TRUE(MP4GetTrackH265SeqPictHeaders(h, v, &vps, &vps_len, &sps, &sps_len, &pps, &pps_len));
    ASSERT_TRUE(vps && sps && pps);
    // H.265 keeps the unit type in the six bits above the lowest one: a first byte of 0x40 gives
    // 32 (video), 0x42 gives 33 (sequence) and 0x44 gives 34 (picture parameter set).
    EXPECT_EQ((vps[0][0] >> 1) & 0x3F, 32);
    EXPECT_EQ((sps[0][0] >> 1) & 0x3F, 33);
    EXPECT_EQ((pps[0][0] >> 1) & 0x3F, 34);
    EXPECT_GT(vps_len[0], 0u);
    for (uint8_t** list : {vps, sps, pps}) {
      for (uint8_t** u = list; *u; ++u) MP4Free(*u);
      MP4Free(list);
    }
    MP4Free(vps_len);
    MP4Free(sps_len);
    MP4Free(pps_len);
    MP4Close(h, 0);
  }
}

// A provider over stdio that hands out at most 1000 bytes per read.
struct Stingy {
  // Ignores the mode, as the test only reads. The stream returned here is the handle passed to the
  // other callbacks, and close releases it.
  static void* open(const char* name, MP4FileMode) { return fopen(name, "rb"); }
  // Like the other callbacks that return int, gives 0 for success and nonzero for failure, hence
  // the comparison.
  static int seek(void* h, int64_t pos) { return fseeko(static_cast<FILE*>(h), pos, SEEK_SET) != 0; }
  // Short reads count as success and report their length in nin, so the reader must ask again:
  // 2500 bytes take three calls, of 1000, 1000 and 500. Only a read that yields nothing, at the
  // end or on an error, fails.
  static int read(void* h, void* b, int64_t size, int64_t* nin, int64_t) {
    size_t n = fread(b, 1, size_t(std::min<int64_t>(size, 1000)), static_cast<FILE*>(h));
    *nin = int64_t(n);
    return n == 0;
  }
  // Fails every time, so a write attempted while reading would not go unnoticed by the library.
  static int write(void*, const void*, int64_t, int64_t*, int64_t) { return 1; }
  static int close(void* h) { return fclose(static_cast<FILE*>(h)) != 0; }
  // Leaves the position at the end of the file, so a read needs a seek first.
  static int size(void* h, int64_t* out) {
    FILE* f = static_cast<FILE*>(h);
    if (fseeko(f, 0, SEEK_END) != 0) return 1;
    *out = ftello(f);
    return *out < 0;
  }
};

TEST(ReadFfmpeg, ProviderReadsTheSameSamples) {
  // Filled by position, so the order must follow the members of MP4FileProvider.
  const MP4FileProvider prov = {Stingy::open, Stingy::seek, Stingy::read, Stingy::write, Stingy::close, Stingy::size};
  auto path = fixture("mp4_h264_bframes_aac.mp4");
  MP4FileHandle a = MP4Read(path.c_str());
  MP4FileHandle b = MP4ReadProvider(path.c_str(), &prov);
  ASSERT_TRUE(a && b);
  EXPECT_STREQ(MP4GetFilename(b), path.c_str());
  uint64_t size_a = 0, size_b = 0;
  EXPECT_EQ(Mp4GetExtraInfo(a, 0, MP4_EXTRA_INFO_FILE_SIZE, reinterpret_cast<uint8_t*>(&size_a), 8), 0);
  EXPECT_EQ(Mp4GetExtraInfo(b, 0, MP4_EXTRA_INFO_FILE_SIZE, reinterpret_cast<uint8_t*>(&size_b), 8), 0);
  EXPECT_EQ(size_a, std::filesystem::file_size(path));
  EXPECT_EQ(size_b, size_a);
  // The fixture has two tracks, one video and one audio. Ids found through a also serve for b,
  // since both handles read the same file.
  for (uint16_t i = 0; i < 2; ++i) {
    MP4TrackId id = MP4FindTrackId(a, i, nullptr, 0);
    ASSERT_EQ(MP4GetTrackNumberOfSamples(b, id), MP4GetTrackNumberOfSamples(a, id));
    for (MP4SampleId s = 1; s <= MP4GetTrackNumberOfSamples(a, id); ++s) {
      uint8_t *pa = nullptr, *pb = nullptr;  // the library allocates
      uint32_t la = 0, lb = 0;
      ASSERT_TRUE(MP4ReadSample(a, id, s, &pa, &la, nullptr, nullptr, nullptr, nullptr));
      ASSERT_TRUE(MP4ReadSample(b, id, s, &pb, &lb, nullptr, nullptr, nullptr, nullptr));
      ASSERT_EQ(la, lb);
      EXPECT_EQ(0, std::memcmp(pa, pb, la));
      MP4Free(pa);
      MP4Free(pb);
    }
  }
  MP4Close(a, 0);
  MP4Close(b, 0);
  // a provider that cannot tell the size cannot open
  MP4FileProvider no_size = prov;
  no_size.getSize = nullptr;
  EXPECT_EQ(MP4ReadProvider(path.c_str(), &no_size), MP4_INVALID_FILE_HANDLE);
}

// Writes v in big-endian order, as MP4 boxes store numbers: 0x01020304 becomes 1, 2, 3, 4. The
// four bytes must already exist in f.
void put32(std::vector<uint8_t>& f, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (24 - 8 * i));
}

// faststart file whose last box, the mdat, says size 0: "to the end of the file"
TEST(ReadPatched, MdatOfSizeZeroRunsToTheEnd) {
  auto src = fixture("mp4_h264_faststart.mp4");
  auto f = read_file(src);
  auto boxes = top_boxes(f);
  ASSERT_EQ(boxes.back().code(), "mdat");
  // An 8-byte header means a plain 32-bit size at the start of the box, which is the field
  // overwritten next. No byte moves, so the chunk offsets stay valid and the source can still
  // serve as the reference.
  ASSERT_EQ(boxes.back().header, 8u);
  put32(f, boxes.back().offset, 0);
  auto out = temp_dir() / "size0.mp4";
  write_file(out, f);
  check_against_ffprobe(out, src, {});
}

// Samples moved past 4 GiB: a sparse 64-bit free box, an empty mdat, then a
// 64-bit mdat and a movie box with co64.
TEST(ReadPatched, SixtyFourBitMdatAndCo64Past4GiB) {
  auto src = fixture("mp4_h264_bframes_aac.mp4");
  auto f = read_file(src);
  auto boxes = top_boxes(f);
  const BoxRef* mdat = nullptr;
  const BoxRef* moov = nullptr;
  for (const auto& b : boxes) {
    if (b.code() == "mdat") mdat = &b;
    if (b.code() == "moov") moov = &b;
  }
  ASSERT_TRUE(mdat && moov);
  // The new file is built as everything before the mdat, the new boxes, the payload and then the
  // movie box, which relies on this order in the source.
  ASSERT_LT(mdat->offset, moov->offset);
  const uint64_t gap = (5ull << 30);          // the free box
  const uint64_t free_at = mdat->offset + 8;  // after an empty mdat
  const uint64_t new_mdat_at = free_at + gap;
  // How far the payload moves, from the end of the old header to the end of the new 16-byte one.
  // For an mdat at 40 with an 8-byte header, free_at is 48 and the payload goes from 48 to 48 +
  // gap + 16, so delta is gap + 16.
  const int64_t delta = int64_t(new_mdat_at + 16) - int64_t(mdat->offset + mdat->header);
  const uint64_t payload = mdat->size - mdat->header;

  auto out = temp_dir() / "big.mp4";
  {
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(f.data()), std::streamsize(mdat->offset));
    Bytes head;
    head.u32(8).str("mdat");           // empty mdat
    // A 32-bit size of 1 says that the real size follows the type as 64 bits; 5 GiB would not fit
    // in 32.
    head.u32(1).str("free").u64(gap);  // 64-bit free, left sparse
    o.write(reinterpret_cast<const char*>(head.v.data()), std::streamsize(head.v.size()));
    // Seeking past the end writes nothing; the next write extends the file, and a file system with
    // sparse files stores no blocks for the gap.
    o.seekp(std::streamoff(new_mdat_at));
    Bytes mh;
    // The box size counts its own header: 4 bytes of size, 4 of type and 8 of 64-bit size.
    mh.u32(1).str("mdat").u64(payload + 16);
    o.write(reinterpret_cast<const char*>(mh.v.data()), 16);
    o.write(reinterpret_cast<const char*>(f.data() + mdat->offset + mdat->header), std::streamsize(payload));
    std::vector<uint8_t> moov_box(f.begin() + int64_t(moov->offset), f.begin() + int64_t(moov->offset + moov->size));
    // The movie box is copied first, so the source bytes stay as they were. Its chunk offsets must
    // grow by delta to reach the moved payload.
    auto co64 = moov_to_co64(moov_box, delta);
    o.write(reinterpret_cast<const char*>(co64.data()), std::streamsize(co64.size()));
    ASSERT_TRUE(o.good());
  }
  // The stream is closed by the end of the block above, so the whole file is written before its
  // size is taken and it is read.
  ASSERT_GT(std::filesystem::file_size(out), 4ull << 30);
  MP4FileHandle h = MP4Read(out.c_str());
  ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
  EXPECT_TRUE(MP4HaveTrackAtom(h, 1, "mdia.minf.stbl.co64"));
  EXPECT_FALSE(MP4HaveTrackAtom(h, 1, "mdia.minf.stbl.stco"));
  MP4Close(h, 0);
  // Probed against the source, whose packets have the same times, sizes and bytes; only their
  // place in the file differs.
  check_against_ffprobe(out, src, {"MPEG-4 AAC LC"});
  std::filesystem::remove(out);
}

}  // namespace
}  // namespace vnx::test
