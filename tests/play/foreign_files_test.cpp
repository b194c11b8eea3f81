// Playback of MP4 files from other producers (GStreamer, FFmpeg with unusual options, the npm
// muxers, hand-patched layouts; made by scripts/make_foreign_fixtures.sh). For each file
// `varnex play` must give what FFmpeg reads from it: the frames of the first H.264/H.265 video
// track, decoding to the same pictures as FFmpeg's own Annex B extraction, one per packet, with
// FFmpeg's key-frame flags and presentation times; and seeks with --from land on the key frame of
// the time, or the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "privstream/privstream.h"
#include "peers.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
namespace ps = vnx::privstream;
using vnx::test::run;

enum Oracle {
  kExtract,  // ffmpeg -c copy -bsf:v h264_mp4toannexb / hevc_mp4toannexb, then decoded
  kDecode,   // FFmpeg decoding the file itself: the bitstream filter keeps the parameter
             // sets of the first sample description only
};

struct Case {
  const char* file;
  Oracle oracle;
};

const Case kCases[] = {
    {"gst_mp4mux.mp4", kExtract},
    {"gst_qtmux.mov", kExtract},
    {"gst_3gppmux.3gp", kExtract},
    {"gst_fragmented.mp4", kExtract},
    {"gst_reserved_moov.mp4", kExtract},
    {"gst_hevc.mp4", kExtract},
    {"gst_hevc_fragmented.mp4", kExtract},
    {"gst_faststart.mp4", kExtract},
    {"gst_streamable.mp4", kExtract},
    {"ff_faststart.mp4", kExtract},
    {"ff_frag_keyframe.mp4", kExtract},
    {"ff_negative_cts.mp4", kExtract},
    {"ff_dash.mp4", kExtract},
    {"ff_ismv.ismv", kExtract},
    {"ff_editlist_bframes.mp4", kExtract},
    {"ff_empty_edit.mp4", kExtract},
    {"ff_trim_copy.mp4", kExtract},
    {"ff_avc3.mp4", kExtract},
    {"ff_hev1.mp4", kExtract},
    {"ff_hevc_open_gop.mp4", kExtract},
    {"ff_h264_open_gop.mp4", kExtract},
    {"ff_avc1_inband.mp4", kExtract},
    {"ff_mbaff.mp4", kExtract},
    {"ff_slices.mp4", kExtract},
    {"ff_size_change.mp4", kExtract},
    {"ff_vfr_dropped.mp4", kExtract},
    {"ff_timescale_600.mp4", kExtract},
    {"ff_timescale_1000.mp4", kExtract},
    {"ff_timescale_90000.mp4", kExtract},
    {"ff_quicktime.mov", kExtract},
    {"ff_ntsc.mp4", kExtract},
    {"ff_ts_offset.mp4", kExtract},
    {"ff_ima4_first.mov", kExtract},
    {"ff_mpeg4_then_h264.mp4", kExtract},
    {"ff_mp3_first.mp4", kExtract},
    {"ff_aac_first.mp4", kExtract},
    {"ff_hevc_then_h264.mp4", kExtract},
    {"ff_opus.mp4", kExtract},
    {"ff_ac3.mp4", kExtract},
    {"ff_large_frames.mp4", kExtract},
    {"npm_mp4_muxer.mp4", kExtract},
    {"npm_mp4_muxer_frag.mp4", kExtract},
    {"npm_mp4box.mp4", kExtract},
    {"patch_mdat64.mp4", kExtract},
    {"patch_nal2.mp4", kExtract},
    {"patch_hevc_nal2.mp4", kExtract},
    {"patch_nal1_mb_slices.mp4", kExtract},
    {"patch_pps_id1_first.mp4", kExtract},
    {"patch_co64.mp4", kExtract},
    {"patch_stz2.mp4", kExtract},
    {"patch_no_ftyp.mp4", kExtract},
    {"patch_two_descriptions.mp4", kDecode},
    {"patch_two_descriptions_big_sets.mp4", kDecode},
};

enum Aspect : unsigned { kFrames = 1, kTimes = 2, kSeeks = 4, kInfo = 8, kAudio = 16 };

// What does not work for a file yet, and how it fails; skipped until mended.
struct NotYet {
  const char* file;
  unsigned aspects;
  const char* reason;
};
const std::vector<NotYet> kNotYet = {};

fs::path foreign(const std::string& name) { return vnx::test::fixture("foreign/" + name); }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream is(text);
  std::string line;
  while (std::getline(is, line)) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::vector<std::string> split(const std::string& line, char sep = ',') {
  std::vector<std::string> out;
  std::string part;
  std::istringstream is(line);
  while (std::getline(is, part, sep)) out.push_back(part);
  return out;
}

// The md5 column of `ffmpeg -f framemd5` for the first video stream of the input.
std::vector<std::string> frame_md5s(const std::string& input_args) {
  const auto r = vnx::test::run_framemd5("-hide_banner -threads 1 " + input_args + " -map 0:v:0 -fps_mode passthrough");
  EXPECT_EQ(r.status, 0) << input_args;
  return r.md5s;
}

// One packet of a stream as FFprobe presents it (edit lists applied).
struct Packet {
  double pts = 0;
  bool key = false;
};

// The first H.264/H.265 video stream, whatever comes before it, and its packets.
struct Track {
  int index = -1;  // FFmpeg's stream index
  bool hevc = false;
  uint64_t counted = 0;  // ffprobe -count_packets
  std::vector<Packet> packets;
  // The first audio stream the reader can deliver, when it is AAC: its packets' times.
  bool aac = false;
  std::vector<double> audio_pts;
};

Track first_video(const fs::path& file) {
  std::string out;
  run("ffprobe -v error -count_packets -show_entries stream=index,codec_name,codec_type,nb_read_packets:"
      "packet=stream_index,pts_time,flags -of csv=p=1 " +
          quoted(file),
      &out);
  Track t;
  int audio = -1;
  std::vector<std::vector<std::string>> packet_rows;
  for (const auto& line : lines(out)) {
    auto cols = split(line);
    if (cols.size() >= 4 && cols[0] == "packet") {
      packet_rows.push_back(cols);  // packet,stream,pts,flags[,side data]
    } else if (cols.size() == 5 && cols[0] == "stream" && t.index < 0 && cols[3] == "video" &&
               (cols[2] == "h264" || cols[2] == "hevc")) {
      t.index = std::stoi(cols[1]);  // stream,index,codec,type,count
      t.hevc = cols[2] == "hevc";
      t.counted = std::stoull(cols[4]);
    } else if (cols.size() == 5 && cols[0] == "stream" && audio < 0 && cols[3] == "audio" &&
               (cols[2] == "aac" || cols[2] == "pcm_alaw" || cols[2] == "pcm_mulaw")) {
      audio = std::stoi(cols[1]);
      t.aac = cols[2] == "aac";
    }
  }
  for (const auto& cols : packet_rows) {
    if (audio >= 0 && std::stoi(cols[1]) == audio && cols[2] != "N/A") t.audio_pts.push_back(std::stod(cols[2]));
    if (t.index < 0 || std::stoi(cols[1]) != t.index) continue;
    t.packets.push_back({cols[2] == "N/A" ? NAN : std::stod(cols[2]), cols[3].find('K') != std::string::npos});
  }
  return t;
}

struct Frame {
  S_FrameHeader h{};
  std::vector<uint8_t> video;
  size_t adts = 0;  // ADTS frames of the audio it carries
};

// ADTS frames in an AAC payload, each found by its own length.
size_t adts_frames(std::span<const uint8_t> a) {
  size_t count = 0;
  for (size_t at = 0; at + 7 <= a.size(); ++count) {
    if (a[at] != 0xFF || (a[at + 1] & 0xF0) != 0xF0) return SIZE_MAX;
    const size_t len = (size_t{a[at + 3] & 3u} << 11) | (size_t{a[at + 4]} << 3) | (a[at + 5] >> 5);
    if (len < 7) return SIZE_MAX;
    at += len;
  }
  return count;
}

struct Played {
  int status = -1;
  std::string log;
  std::vector<Frame> frames;  // those with video
  // Audio left after the last picture comes in frames without video; a picture behind one is a fault.
  size_t audio_only = 0;
  bool video_after_audio_only = false;
  size_t audio_only_adts = 0;
};

// `varnex play [--from MS] FILE OUT.sdv --annexb OUT.h264`, and the frames it wrote.
Played play(const fs::path& file, const fs::path& dir, const std::string& from = "") {
  Played p;
  const fs::path sdv = dir / "out.sdv";
  fs::create_directories(dir);
  fs::remove(sdv);
  std::string cmd = (vnx::test::bin_dir() / "varnex").string() + " play";
  if (!from.empty()) cmd += " --from " + from;
  cmd += " " + quoted(file) + " " + quoted(sdv) + " --annexb " + quoted(dir / "out.annexb") + " 2>&1";
  p.status = run(cmd, &p.log);
  if (p.status != 0 || !fs::exists(sdv)) return p;
  ps::Reader r;
  if (r.open(sdv.string()) != ps::Status::kOk) return p;
  ps::FrameView v;
  while (r.next(&v) == ps::Status::kOk) {
    const size_t adts = v.header.u8ACoder == MP4_ACODER_AAC ? adts_frames(v.audio) : 0;
    if (v.video.empty()) {
      ++p.audio_only;
      p.audio_only_adts += adts;
      continue;
    }
    p.video_after_audio_only |= p.audio_only != 0;
    p.frames.push_back({v.header, {v.video.begin(), v.video.end()}, adts});
  }
  return p;
}

std::string case_name(const std::string& file) {
  std::string n = file;
  for (auto& c : n) {
    if (c == '.') c = '_';
  }
  return n;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class ForeignFile : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const std::string name = GetParam().file;
    file_ = foreign(name);
    if (!fs::exists(file_) && name.rfind("npm_", 0) == 0 && fs::exists(foreign("NPM-UNAVAILABLE"))) {
      std::ifstream is(foreign("NPM-UNAVAILABLE"));
      std::stringstream why;
      why << is.rdbuf();
      GTEST_SKIP() << "no npm muxers: " << why.str();
    }
    ASSERT_TRUE(fs::exists(file_)) << file_;
    dir_ = vnx::test::temp_dir();
  }
  // Skips what does not work for this file yet (VARNEX_CORPUS_ALL=1 runs it all the same).
  bool not_yet(Aspect aspect) {
    const char* all = std::getenv("VARNEX_CORPUS_ALL");
    if (all != nullptr && std::string(all) == "1") return false;
    for (const auto& n : kNotYet) {
      if (n.file == std::string(GetParam().file) && (n.aspects & aspect) != 0) {
        reason_ = n.reason;
        return true;
      }
    }
    return false;
  }
  // What FFprobe sees of the track; the test stops when there is none.
  const Track& track() {
    if (!track_) {
      track_ = first_video(file_);
      EXPECT_GE(track_->index, 0) << "no H.264/H.265 video in " << file_;
    }
    return *track_;
  }
  // The whole file played; the test stops on a failure.
  const Played& played() {
    if (!all_) {
      all_ = play(file_, dir_);
      EXPECT_EQ(all_->status, 0) << all_->log;
    }
    return *all_;
  }
  fs::path file_;
  std::optional<Track> track_;
  fs::path dir_;
  std::string reason_;
  std::optional<Played> all_;
};

#define SKIP_IF_NOT_YET(aspect) \
  if (not_yet(aspect)) GTEST_SKIP() << "not right yet: " << reason_

// The pictures of FFmpeg's reading, one frame per packet, numbered 1, 2, ..., FFmpeg's key frames.
TEST_P(ForeignFile, Frames) {
  SKIP_IF_NOT_YET(kFrames);
  const Track& t = track();
  ASSERT_GE(t.index, 0);
  std::vector<std::string> theirs;
  if (GetParam().oracle == kExtract) {
    const fs::path ref = dir_ / "ref.annexb";
    const std::string bsf = t.hevc ? "hevc_mp4toannexb" : "h264_mp4toannexb";
    ASSERT_EQ(run("ffmpeg -nostdin -v error -i " + quoted(file_) + " -map 0:" + std::to_string(t.index) +
                  " -c copy -bsf:v " + bsf + " -f " + (t.hevc ? "hevc " : "h264 ") + quoted(ref)),
              0);
    theirs = frame_md5s("-i " + quoted(ref));
  } else {
    theirs = frame_md5s("-ignore_editlist 1 -i " + quoted(file_));
  }
  ASSERT_FALSE(theirs.empty());
  const auto& presented = t.packets;
  ASSERT_EQ(presented.size(), t.counted);

  const Played& all = played();
  ASSERT_EQ(all.status, 0);
  EXPECT_EQ(frame_md5s("-i " + quoted(dir_ / "out.annexb")), theirs);
  EXPECT_FALSE(all.video_after_audio_only);
  ASSERT_EQ(all.frames.size(), presented.size()) << all.log;
  std::vector<uint32_t> numbers, want_numbers;
  std::vector<bool> keys, want_keys;
  for (size_t i = 0; i < all.frames.size(); ++i) {
    numbers.push_back(all.frames[i].h.u32FrameNO);
    want_numbers.push_back(static_cast<uint32_t>(i + 1));
    keys.push_back(all.frames[i].h.u8FrameType == 0);
    want_keys.push_back(presented[i].key);
  }
  EXPECT_EQ(numbers, want_numbers);
  EXPECT_EQ(keys, want_keys);
}

// Time stamps: the presentation times in ms as FFmpeg presents them (edit lists applied), rounded
// down. Frames that a trimming edit puts before the start (FFmpeg gives them negative times) are
// stamped no later than the start.
TEST_P(ForeignFile, TimeStamps) {
  SKIP_IF_NOT_YET(kTimes);
  ASSERT_GE(track().index, 0);
  const auto& presented = track().packets;
  const Played& all = played();
  ASSERT_EQ(all.status, 0);
  ASSERT_EQ(all.frames.size(), presented.size());
  uint32_t start_ms = 0;
  for (const auto& p : presented) {
    if (p.pts >= 0) {
      start_ms = static_cast<uint32_t>(std::floor(p.pts * 1000 + 1e-6));
      break;
    }
  }
  std::vector<uint32_t> stamps, want;
  for (size_t i = 0; i < all.frames.size(); ++i) {
    const uint32_t ts = all.frames[i].h.u32TimeStamp;
    const double pts = presented[i].pts;
    stamps.push_back(ts);
    want.push_back(pts >= 0 ? static_cast<uint32_t>(std::floor(pts * 1000 + 1e-6)) : std::min(ts, start_ms));
  }
  EXPECT_EQ(stamps, want);
}

// --from: to the start, to the middle, just before the last key frame and past the end. Reading
// starts at the key frame that covers the time, or the next one, and goes on exactly as reading
// from the start does (the same numbers, times and video); at or before the first frame it starts
// at the start; past the last key frame the tool fails with "cannot seek".
TEST_P(ForeignFile, Seeks) {
  SKIP_IF_NOT_YET(kSeeks);
  const Played& all = played();
  ASSERT_EQ(all.status, 0);
  ASSERT_FALSE(all.frames.empty());
  // A frame covers the time from its stamp up to the next later stamp of the file.
  std::vector<uint32_t> sorted;
  std::vector<size_t> keys;
  for (size_t i = 0; i < all.frames.size(); ++i) {
    sorted.push_back(all.frames[i].h.u32TimeStamp);
    if (all.frames[i].h.u8FrameType == 0) keys.push_back(i);
  }
  ASSERT_FALSE(keys.empty());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  auto span_end = [&](uint32_t ms) {
    auto next = std::upper_bound(sorted.begin(), sorted.end(), ms);
    if (next != sorted.end()) return *next;
    return sorted.size() > 1 ? ms + (ms - sorted[sorted.size() - 2]) : ms + 1;
  };
  auto stamp = [&](size_t i) { return all.frames[i].h.u32TimeStamp; };
  const uint32_t first_ms = stamp(0);
  const uint32_t last_ms = sorted.back();
  const uint32_t targets[] = {0, first_ms + (last_ms - first_ms) / 2, std::max(stamp(keys.back()), 1u) - 1,
                              last_ms + 1000};
  for (const uint32_t t : targets) {
    SCOPED_TRACE("--from " + std::to_string(t));
    size_t at = all.frames.size();
    for (const size_t k : keys) {
      if (t <= first_ms || span_end(stamp(k)) > t) {
        at = k;
        break;
      }
    }
    const Played part = play(file_, dir_ / "part", std::to_string(t));
    if (at == all.frames.size()) {
      EXPECT_EQ(part.status, 1) << part.log;
      EXPECT_NE(part.log.find("cannot seek"), std::string::npos) << part.log;
      continue;
    }
    ASSERT_EQ(part.status, 0) << part.log;
    ASSERT_EQ(part.frames.size(), all.frames.size() - at);
    for (size_t i = 0; i < part.frames.size(); ++i) {
      const auto& a = part.frames[i];
      const auto& b = all.frames[at + i];
      ASSERT_EQ(a.h.u32FrameNO, b.h.u32FrameNO) << "frame " << i;
      ASSERT_EQ(a.h.u32TimeStamp, b.h.u32TimeStamp) << "frame " << i;
      ASSERT_EQ(a.video, b.video) << "frame " << i;
    }
  }
}

// Audio on the movie timeline: a frame carries the AAC packets FFmpeg presents at or before its
// time (those before the audio's start with the first frame), every one once; the last frame
// and the audio-only frames after it carry the rest.
TEST_P(ForeignFile, AudioPairing) {
  SKIP_IF_NOT_YET(kAudio);
  const Track& t = track();
  ASSERT_GE(t.index, 0);
  if (!t.aac) GTEST_SKIP() << "no AAC audio the reader delivers";
  std::vector<uint32_t> audio_ms;
  for (const double pts : t.audio_pts)
    audio_ms.push_back(pts < 0 ? 0 : static_cast<uint32_t>(std::floor(pts * 1000 + 1e-6)));
  std::sort(audio_ms.begin(), audio_ms.end());
  const Played& all = played();
  ASSERT_EQ(all.status, 0);
  ASSERT_FALSE(all.frames.empty());
  std::vector<size_t> given, want;
  size_t sum = 0;
  uint32_t latest = 0;
  for (size_t i = 0; i + 1 < all.frames.size(); ++i) {
    ASSERT_NE(all.frames[i].adts, SIZE_MAX) << "frame " << i;
    sum += all.frames[i].adts;
    latest = std::max(latest, all.frames[i].h.u32TimeStamp);
    given.push_back(sum);
    want.push_back(std::upper_bound(audio_ms.begin(), audio_ms.end(), latest) - audio_ms.begin());
  }
  EXPECT_EQ(given, want);
  EXPECT_EQ(sum + all.frames.back().adts + all.audio_only_adts, audio_ms.size());
}

// Nothing in these files is encrypted.
TEST_P(ForeignFile, InfoNeverSaysEncrypted) {
  SKIP_IF_NOT_YET(kInfo);
  std::string info;
  const int status = run((vnx::test::bin_dir() / "varnex").string() + " info --json " + quoted(file_) + " 2>&1", &info);
  EXPECT_TRUE(status == 0 || status == 1) << info;
  EXPECT_EQ(info.find("\"encrypted\":true"), std::string::npos) << info;
}

// What `varnex info` says it sees, against FFmpeg's reading of the boxes (ffprobe's trace): the
// tracks in file order (id, kind), each one's edit list, whether the file is fragmented, and the
// track playback plays (the first H.264/H.265 one).
TEST_P(ForeignFile, InfoSaysWhatItSees) {
  SKIP_IF_NOT_YET(kInfo);
  std::string info;
  const int status =
      run((vnx::test::bin_dir() / "varnex").string() + " info --json " + quoted(file_) + " 2>/dev/null", &info);
  ASSERT_EQ(status, 0) << info;
  std::string trace;
  run("ffprobe -v trace -show_entries stream=index,id,codec_name,codec_type -of csv=p=1 " + quoted(file_) + " 2>&1",
      &trace);
  struct Seen {
    uint32_t id = 0;
    std::string kind;
    uint32_t edits = 0;
  };
  std::vector<Seen> theirs;
  std::map<size_t, uint32_t> edits;
  bool fragmented = false;
  uint32_t played = 0;
  const std::regex edit_count(R"(track\[(\d+)\]\.edit_count = (\d+))");
  for (const auto& line : lines(trace)) {
    std::smatch m;
    if (std::regex_search(line, m, edit_count)) edits[std::stoul(m[1])] = static_cast<uint32_t>(std::stoul(m[2]));
    fragmented |= line.find("type:'moof' parent:'root'") != std::string::npos;
    const auto cols = split(line);
    if (cols.size() >= 5 && cols[0] == "stream") {  // stream,index,codec,type,id[,side data]
      theirs.push_back({static_cast<uint32_t>(std::stoul(cols[4], nullptr, 16)), cols[3], 0});
      if (played == 0 && cols[3] == "video" && (cols[2] == "h264" || cols[2] == "hevc")) played = theirs.back().id;
    }
  }
  for (const auto& [index, count] : edits) {
    if (index < theirs.size()) theirs[index].edits = count;
  }
  std::vector<Seen> ours;
  const std::regex track(
      R"re(\{"id":(\d+),"kind":"([^"]*)","codec":[^,]*,"descriptions":\[[^\]]*\],"edits":(\d+)\})re");
  for (std::sregex_iterator it(info.begin(), info.end(), track), end; it != end; ++it) {
    ours.push_back(
        {static_cast<uint32_t>(std::stoul((*it)[1])), (*it)[2], static_cast<uint32_t>(std::stoul((*it)[3]))});
  }
  ASSERT_EQ(ours.size(), theirs.size()) << info << "\n" << trace;
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(i));
    EXPECT_EQ(ours[i].id, theirs[i].id);
    if (theirs[i].kind == "video" || theirs[i].kind == "audio") {
      EXPECT_EQ(ours[i].kind, theirs[i].kind);
    }
    EXPECT_EQ(ours[i].edits, theirs[i].edits);
  }
  EXPECT_NE(info.find(std::string("\"fragmented\":") + (fragmented ? "true" : "false")), std::string::npos) << info;
  EXPECT_NE(info.find("\"played_track\":" + std::to_string(played) + ","), std::string::npos) << info;
}

INSTANTIATE_TEST_SUITE_P(Corpus, ForeignFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return case_name(info.param.file); });

// Common encryption is not ours to undo: the file is refused, not played as noise.
TEST(ForeignFiles, CommonEncryptionIsRefused) {
  const auto dir = vnx::test::temp_dir();
  const Played p = play(foreign("ff_cenc.mp4"), dir);
  EXPECT_EQ(p.status, 1) << p.log;
  EXPECT_TRUE(p.frames.empty());
}

}  // namespace
