// Recording H.264 and H.265 private frames: FFmpeg decodes the MP4 to the
// frames of the source stream, with the samples, key frames and durations
// the frames call for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "record_support.h"
#include "trelm.h"
#include "test_paths.h"
#include "varnex/varnex.h"

namespace vnx::test {
namespace {

namespace fs = std::filesystem;

struct Clip {
  const char* file;
  Codec codec;
  uint16_t width, height;
  bool reordered;  // B-frames: judged by the stream FFmpeg takes out
  int hevc_tag;
};

struct Options {
  int32_t user_data = 1;
  int32_t split = 0;
  int hevc_tag = -1;
  bool set_head = true;
};

class Recorder {
 public:
  Recorder(const fs::path& out, const Clip& clip, const Options& o = {}) {
    h_ = MP4Rt_Open(out.c_str());
    EXPECT_NE(h_, nullptr);
    if (o.set_head) {
      SDVFileHead head =
          make_head(25, clip.width, clip.height, clip.codec == Codec::kH264 ? MP4_MODE_H264 : MP4_MODE_H265);
      EXPECT_EQ(MP4Rt_SetStreamAttribute(h_, &head), 0);
    }
    if (o.hevc_tag >= 0) {
      EXPECT_EQ(MP4Rt_SetHevcCodecTag(h_, o.hevc_tag), 0);
    }
    int32_t ud = o.user_data;
    EXPECT_EQ(MP4_SetFunctionConfig(h_, MP4_CMD_USERDATA, &ud, 4), 0);
    int32_t split = o.split;
    EXPECT_EQ(MP4_SetFunctionConfig(h_, MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM, &split, 4), 0);
  }
  ~Recorder() { close(); }
  void close() {
    if (h_) MP4Rt_Close(h_);
    h_ = nullptr;
  }
  int32_t write(const std::vector<uint8_t>& frame) {
    return MP4Rt_Write(h_, frame.data(), static_cast<int32_t>(frame.size()), 0);
  }
  int32_t write_au(const AccessUnit& au, uint32_t time_ms, uint16_t reserved = 0) {
    return write(make_frame(au.bytes, ++frame_no_, time_ms, au.key, reserved));
  }
  void* handle() { return h_; }

 private:
  void* h_ = nullptr;
  uint32_t frame_no_ = 0;
};

std::vector<AccessUnit> load(const Clip& c) { return split_access_units(read_file(fixture(c.file)), c.codec); }

// The sample entry's configuration record (avcC / hvcC body).
std::vector<uint8_t> config_record(const fs::path& mp4, const char* type) {
  std::vector<uint8_t> d = read_file(mp4);
  const std::string t(type);
  // the last one: the movie box comes last, after any recovery copies
  auto it = std::find_end(d.begin(), d.end(), t.begin(), t.end());
  if (it == d.end()) return {};
  return std::vector<uint8_t>(it + 4, std::min(d.end(), it + 40));
}

// avcC profile, compatibility and level are those of the stream's SPS;
// hvcC profile and level those of its profile_tier_level (x265: Main).
void expect_profile_from_stream(const fs::path& mp4, const AccessUnit& key, Codec codec) {
  if (codec == Codec::kH264) {
    std::vector<uint8_t> avcc = config_record(mp4, "avcC");
    ASSERT_GE(avcc.size(), 4u);
    for (const Nal& n : split_nals(key.bytes)) {
      if ((key.bytes[n.offset] & 0x1F) != 7) continue;
      EXPECT_EQ(avcc[1], key.bytes[n.offset + 1]);
      EXPECT_EQ(avcc[2], key.bytes[n.offset + 2]);
      EXPECT_EQ(avcc[3], key.bytes[n.offset + 3]);
    }
  } else {
    std::vector<uint8_t> hvcc = config_record(mp4, "hvcC");
    ASSERT_GE(hvcc.size(), 13u);
    EXPECT_EQ(hvcc[1] & 0x1F, 1);  // general_profile_idc Main
    EXPECT_NE(hvcc[12], 0);        // general_level_idc
    EXPECT_EQ(hvcc[21] & 3, 3);    // four-byte lengths
  }
}

class RecordClip : public ::testing::TestWithParam<Clip> {};

TEST_P(RecordClip, DecodesToTheSourceFramesWithOneSamplePerFrame) {
  const Clip& clip = GetParam();
  std::vector<AccessUnit> aus = load(clip);
  ASSERT_GT(aus.size(), 10u);
  ASSERT_TRUE(aus[0].key);
  fs::path out = temp_dir() / "out.mp4";
  {
    Recorder rec(out, clip, Options{.hevc_tag = clip.hevc_tag});
    for (size_t i = 0; i < aus.size(); ++i)
      ASSERT_EQ(rec.write_au(aus[i], 1000 + 40 * static_cast<uint32_t>(i)), 0) << i;
  }
  std::vector<std::string> want = frame_md5s(fixture(clip.file));
  ASSERT_EQ(want.size(), aus.size());
  EXPECT_EQ(frame_md5s(extract_annexb(out, clip.codec)), want);
  if (!clip.reordered) {
    EXPECT_EQ(frame_md5s(out), want);
  }

  std::vector<Packet> pk = video_packets(out);
  ASSERT_EQ(pk.size(), aus.size());
  for (size_t i = 0; i < pk.size(); ++i) {
    EXPECT_EQ(pk[i].key, aus[i].key) << i;
    EXPECT_EQ(pk[i].duration, 3600) << i;
    EXPECT_EQ(pk[i].dts, static_cast<int64_t>(3600 * i)) << i;
  }
  SampleTable st = read_sample_table(out);
  EXPECT_FALSE(st.has_ctts);
  EXPECT_EQ(st.durations, std::vector<uint64_t>(aus.size(), 3600));
  std::vector<uint32_t> keys;
  for (size_t i = 0; i < aus.size(); ++i)
    if (aus[i].key) keys.push_back(static_cast<uint32_t>(i + 1));
  EXPECT_EQ(st.sync, keys);
  expect_profile_from_stream(out, aus[0], clip.codec);
  EXPECT_EQ(stream_field(out, "width"), std::to_string(clip.width));
  EXPECT_EQ(stream_field(out, "time_base"), "1/90000");
  if (clip.codec == Codec::kH265)
    EXPECT_EQ(stream_field(out, "codec_tag_string"), clip.hevc_tag == HEVC_ENCODE_TYPE_HVC1 ? "hvc1" : "hev1");
  else
    EXPECT_EQ(stream_field(out, "codec_tag_string"), "avc1");
}

INSTANTIATE_TEST_SUITE_P(Clips, RecordClip,
                         ::testing::Values(Clip{"h264_baseline.h264", Codec::kH264, 320, 240, false, -1},
                                           Clip{"h264_main_bframes.h264", Codec::kH264, 320, 240, true, -1},
                                           Clip{"h264_high.h264", Codec::kH264, 320, 240, false, -1},
                                           Clip{"h264_720p.h264", Codec::kH264, 1280, 720, false, -1},
                                           Clip{"h264_1080p.h264", Codec::kH264, 1920, 1080, false, -1},
                                           Clip{"h264_two_slices.h264", Codec::kH264, 320, 240, true, -1},
                                           Clip{"h265_main.h265", Codec::kH265, 320, 240, true, HEVC_ENCODE_TYPE_HEV1},
                                           Clip{"h265_main.h265", Codec::kH265, 320, 240, true, HEVC_ENCODE_TYPE_HVC1},
                                           Clip{"h265_nobframes.h265", Codec::kH265, 320, 240, false, -1},
                                           Clip{"h265_cra.h265", Codec::kH265, 320, 240, true, HEVC_ENCODE_TYPE_HVC1}),
                         [](const ::testing::TestParamInfo<Clip>& i) {
                           std::string n = i.param.file;
                           n = n.substr(0, n.find('.'));
                           if (i.param.hevc_tag == HEVC_ENCODE_TYPE_HVC1) n += "_hvc1";
                           return n;
                         });

const Clip kHigh{"h264_high.h264", Codec::kH264, 320, 240, false, -1};
const Clip kHevc{"h265_nobframes.h265", Codec::kH265, 320, 240, false, -1};

// NAL types of the first sample in the stream FFmpeg takes out (which puts
// the track's parameter sets in front of the picture).
std::vector<uint32_t> first_sample_nal_types(const fs::path& mp4, Codec codec) {
  std::vector<uint8_t> es = read_file(extract_annexb(mp4, codec));
  std::vector<AccessUnit> aus = split_access_units(es, codec);
  std::vector<uint32_t> types;
  if (aus.empty()) return types;
  for (const Nal& n : split_nals(aus[0].bytes))
    types.push_back(codec == Codec::kH264 ? aus[0].bytes[n.offset] & 0x1F : (aus[0].bytes[n.offset] >> 1) & 0x3F);
  return types;
}

std::vector<uint8_t> without_nal_types(const std::vector<uint8_t>& au, Codec codec, std::vector<uint32_t> drop) {
  std::vector<uint8_t> out;
  for (const Nal& n : split_nals(au)) {
    uint32_t t = codec == Codec::kH264 ? au[n.offset] & 0x1F : (au[n.offset] >> 1) & 0x3F;
    if (std::find(drop.begin(), drop.end(), t) != drop.end()) continue;
    static const uint8_t sc[4] = {0, 0, 0, 1};
    out.insert(out.end(), sc, sc + 4);
    out.insert(out.end(), au.begin() + static_cast<long>(n.offset), au.begin() + static_cast<long>(n.offset + n.size));
  }
  return out;
}

std::vector<uint8_t> only_nal_types(const std::vector<uint8_t>& au, Codec codec, std::vector<uint32_t> keep) {
  std::vector<uint32_t> drop;
  for (uint32_t t = 0; t < 64; ++t)
    if (std::find(keep.begin(), keep.end(), t) == keep.end()) drop.push_back(t);
  return without_nal_types(au, codec, drop);
}

// Parameter sets after the first key frame, P frames before it, SEI units
// kept, dropped or after the slice: the file still starts with a key frame
// that decodes, and holds what the frames were.
TEST(RecordVideo, EdgeCasesOfTheFrameWalk) {
  struct Case {
    const char* what;
    Codec codec;
    int32_t user_data;
    // frames written: -1 = the first key frame stripped of its parameter
    // sets, -2 = P frame with the parameter sets in front, -3 = key frame
    // with an SEI after the slice, -4 = key frame led by 00 00 00 00 01,
    // -5 = key frame with SPS/PPS before a VPS (H.265), -6 = key frame
    // without its SPS, n >= 0 = AU n
    std::vector<int> frames;
    std::vector<int32_t> results;
    size_t samples;
    std::vector<uint32_t> first_types;  // NAL types of the first stored sample (empty: not checked)
  };
  const Case cases[] = {
      {"parameter sets late", Codec::kH264, 1, {-1, 1, 0, 1, 2}, {-3, -3, 0, 0, 0}, 3, {}},
      {"PPS before the track exists", Codec::kH264, 1, {-6, -1, 0, 1}, {-3, -3, 0, 0}, 2, {}},
      {"P frames before the first IDR", Codec::kH264, 1, {-2, 2, 0, 1}, {0, 0, 0, 0}, 2, {}},
      {"SEI kept", Codec::kH264, 1, {0, 1}, {0, 0}, 2, {6, 7, 8, 5}},
      {"SEI dropped", Codec::kH264, 0, {0, 1}, {0, 0}, 2, {7, 8, 5}},
      {"SEI after the slice", Codec::kH264, 1, {-3, 1}, {0, 0}, 2, {6, 6, 7, 8, 5}},
      {"start code after extra zeros", Codec::kH264, 1, {-4, 1}, {0, 0}, 2, {}},
      {"H.265 SPS and PPS before the VPS", Codec::kH265, 1, {-5, 0, 1}, {-3, 0, 0}, 2, {}},
      {"H.265 P frames before the first IRAP", Codec::kH265, 1, {-2, 0, 1}, {0, 0, 0}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Clip& clip = c.codec == Codec::kH264 ? kHigh : kHevc;
    std::vector<AccessUnit> aus = load(clip);
    std::vector<uint32_t> ps =
        c.codec == Codec::kH264 ? std::vector<uint32_t>{7, 8} : std::vector<uint32_t>{32, 33, 34};
    fs::path out = temp_dir() / "edge.mp4";
    {
      Recorder rec(out, clip, Options{.user_data = c.user_data});
      uint32_t t = 1000;
      for (size_t i = 0; i < c.frames.size(); ++i, t += 40) {
        int f = c.frames[i];
        AccessUnit au;
        if (f >= 0) {
          au = aus[static_cast<size_t>(f)];
        } else if (f == -1) {
          au.bytes = without_nal_types(aus[0].bytes, c.codec, ps);
          au.key = true;
        } else if (f == -2) {
          au.bytes = only_nal_types(aus[0].bytes, c.codec, ps);
          std::vector<uint8_t> p = aus[1].bytes;
          au.bytes.insert(au.bytes.end(), p.begin(), p.end());
        } else if (f == -3) {
          au = aus[0];
          const uint8_t sei[] = {0, 0, 0, 1, 6, 5, 1, 0xAA, 0x80};  // user data unregistered, 1 byte
          au.bytes.insert(au.bytes.end(), sei, sei + sizeof(sei));
        } else if (f == -4) {
          au = aus[0];
          au.bytes.insert(au.bytes.begin(), 0);
        } else if (f == -6) {
          au.bytes = without_nal_types(aus[0].bytes, c.codec, {7});
          au.key = true;
        } else if (f == -5) {
          au.bytes = without_nal_types(aus[0].bytes, c.codec, {32});
          au.key = true;
        }
        EXPECT_EQ(rec.write_au(au, t), c.results[i]) << "frame " << i;
      }
    }
    std::vector<Packet> pk = video_packets(out);
    EXPECT_EQ(pk.size(), c.samples);
    if (!pk.empty()) {
      EXPECT_TRUE(pk[0].key);
    }
    std::vector<std::string> md5 = frame_md5s(out);
    EXPECT_EQ(md5.size(), c.samples);
    if (!c.first_types.empty()) {
      EXPECT_EQ(first_sample_nal_types(out, c.codec), c.first_types);
    }
  }
}

// Two slices of one picture: one unit, the second slice behind 00 00 00 01,
// whatever stands between them in the frame.
TEST(RecordVideo, SlicesOfOnePictureShareOneUnit) {
  Clip clip{"h264_two_slices.h264", Codec::kH264, 320, 240, true, -1};
  std::vector<AccessUnit> aus = load(clip);
  const std::vector<uint8_t>& au = aus[0].bytes;
  std::vector<uint8_t> sets, slices[2];
  int found = 0;
  for (const Nal& n : split_nals(au)) {
    const uint8_t type = au[n.offset] & 0x1F;
    const auto from = au.begin() + static_cast<std::ptrdiff_t>(n.offset);
    const auto to = from + static_cast<std::ptrdiff_t>(n.size);
    if (type == 7 || type == 8) {
      sets.insert(sets.end(), {0, 0, 0, 1});
      sets.insert(sets.end(), from, to);
    } else if ((type == 5 || type == 1) && found < 2) {
      slices[found++].assign(from, to);
    }
  }
  ASSERT_EQ(found, 2);
  auto hex = [](const std::vector<uint8_t>& b) {
    std::string h;
    char d[3];
    for (uint8_t c : b) {
      std::snprintf(d, sizeof d, "%02x", c);
      h += d;
    }
    return h;
  };
  const size_t unit = slices[0].size() + 4 + slices[1].size();
  char len[9];
  std::snprintf(len, sizeof(len), "%08zx", unit);
  const std::string want = len + hex(slices[0]) + "00000001" + hex(slices[1]);
  struct Case {
    const char* what;
    std::vector<uint8_t> between;
  };
  const Case cases[] = {
      {"four-byte start code", {0, 0, 0, 1}},
      {"three-byte start code", {0, 0, 1}},
      {"an access unit delimiter, not written", {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccessUnit frame{sets, true};
    frame.bytes.insert(frame.bytes.end(), {0, 0, 0, 1});
    frame.bytes.insert(frame.bytes.end(), slices[0].begin(), slices[0].end());
    frame.bytes.insert(frame.bytes.end(), c.between.begin(), c.between.end());
    frame.bytes.insert(frame.bytes.end(), slices[1].begin(), slices[1].end());
    fs::path out = temp_dir() / "slices.mp4";
    {
      Recorder rec(out, clip, Options{.user_data = 0});
      ASSERT_EQ(rec.write_au(frame, 1000), 0);
    }
    std::string raw;
    run("ffmpeg -nostdin -v error -i '" + out.string() + "' -map 0:v -c copy -f data - | xxd -p | tr -d '\\n'", &raw);
    EXPECT_EQ(raw, want);
  }
}

// Durations follow the time stamps; gaps over 5 s and steps back count 40 ms;
// frames over 1.2 s are split with empty samples of 108000 ticks.
TEST(RecordVideo, DurationsFollowTheTimeStamps) {
  std::vector<AccessUnit> aus = load(kHigh);
  struct Case {
    const char* what;
    std::vector<uint32_t> times;
    std::vector<int64_t> durations;  // of the samples, in order; the first gets the nominal 3600
  };
  const Case cases[] = {
      {"steady", {1000, 1040, 1080}, {3600, 3600, 3600}},
      {"jitter", {1000, 1035, 1085, 1120}, {3600, 3150, 4500, 3150}},
      {"same time stamp", {1000, 1000, 1040}, {3600, 0, 3600}},
      {"step back", {1000, 900, 940}, {3600, 3600, 3600}},
      {"gap over 5 s", {1000, 7000, 7040}, {3600, 3600, 3600}},
      {"previous time stamp 0", {0, 40, 80}, {3600, 0, 3600}},
      {"2.8 s: two fill samples", {1000, 3800}, {3600, 108000, 108000, 36000}},
      {"2.4 s: one fill sample", {1000, 3400}, {3600, 108000, 108000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path out = temp_dir() / "times.mp4";
    {
      Recorder rec(out, kHigh);
      for (size_t i = 0; i < c.times.size(); ++i) ASSERT_EQ(rec.write_au(aus[i], c.times[i]), 0);
    }
    std::vector<uint64_t> want(c.durations.begin(), c.durations.end());
    SampleTable st = read_sample_table(out);
    EXPECT_EQ(st.durations, want);
    if (want.size() > c.times.size()) {  // fill samples: empty, sync like their picture
      EXPECT_EQ(st.sizes[1], 0u);
      EXPECT_FALSE(st.has_stss && st.sync.size() != 1);
    }
  }
}

TEST(RecordVideo, CodecChangeAndSplitMode) {
  std::vector<AccessUnit> h264 = load(kHigh);
  std::vector<AccessUnit> hevc = load(kHevc);
  {
    fs::path out = temp_dir() / "change.mp4";
    Recorder rec(out, kHigh);
    ASSERT_EQ(rec.write_au(h264[0], 1000), 0);
    EXPECT_EQ(rec.write_au(hevc[0], 1040), MP4_RES_CODEC_CHANGED);
    EXPECT_EQ(rec.write_au(h264[1], 1080), 0);
    rec.close();
    EXPECT_EQ(video_packets(out).size(), 2u);
  }
  Clip c240{"h264_240.h264", Codec::kH264, 320, 240, true, -1};
  Clip c180{"h264_180.h264", Codec::kH264, 320, 180, true, -1};
  std::vector<AccessUnit> a240 = load(c240), a180 = load(c180);
  for (int32_t split : {0, 1}) {
    SCOPED_TRACE(split);
    fs::path out = temp_dir() / "split.mp4";
    Recorder rec(out, c240, Options{.split = split, .set_head = false});
    ASSERT_EQ(rec.write_au(a240[0], 1000), 0);
    ASSERT_EQ(rec.write_au(a240[1], 1040), 0);
    EXPECT_EQ(rec.write_au(a180[0], 1080), split ? MP4_RES_HEIGHT_CHANGED : 0);
    rec.close();
    EXPECT_EQ(read_sample_table(out).sizes.size(), split ? 2u : 3u);
    if (split) {
      EXPECT_EQ(frame_md5s(out).size(), 2u);
    }
  }
}

// Frames marked encrypted that cannot be decrypted go whole into private
// samples with a record; the next plain key frame returns to normal samples.
TEST(RecordVideo, EncryptedFramesBecomePrivateSamples) {
  for (const Clip* clip : {&kHigh, &kHevc}) {
    SCOPED_TRACE(clip->file);
    std::vector<AccessUnit> aus = load(*clip);
    size_t next_key = 1;
    while (!aus[next_key].key) ++next_key;
    const size_t n = next_key + 5;
    fs::path out = temp_dir() / "private.mp4";
    {
      Recorder rec(out, *clip);
      for (size_t i = 0; i < n; ++i) {
        // the first GOP marked encrypted (its key frame and some others; the
        // rest follow it into private samples), plain from the next key frame
        uint16_t reserved = i < next_key && (i == 0 || i % 2 == 1) ? 2 : 0;
        std::vector<uint8_t> f = make_frame(aus[i].bytes, static_cast<uint32_t>(i + 1),
                                            1000 + 40 * static_cast<uint32_t>(i), aus[i].key, reserved);
        ASSERT_EQ(rec.write(f), 0) << i;
      }
    }
    SampleTable st = read_sample_table(out);
    ASSERT_EQ(st.sizes.size(), n);
    EXPECT_EQ(st.sync, (std::vector<uint32_t>{1, static_cast<uint32_t>(next_key + 1)}));
    // A private sample: u32 BE length + 4, u32 frame number, the video bytes.
    for (size_t i = 0; i < next_key; ++i) EXPECT_EQ(st.sizes[i], 8 + aus[i].bytes.size()) << i;
    EXPECT_LT(st.sizes[next_key], aus[next_key].bytes.size());  // normal again: start codes became lengths
    std::vector<uint8_t> file = read_file(out);
    std::vector<uint8_t> want = {0, 0, 0, 0, 1, 0, 0, 0};  // length + 4, frame number 1 (LE)
    uint32_t l = static_cast<uint32_t>(aus[0].bytes.size() + 4);
    want[0] = uint8_t(l >> 24), want[1] = uint8_t(l >> 16), want[2] = uint8_t(l >> 8), want[3] = uint8_t(l);
    want.insert(want.end(), aus[0].bytes.begin(), aus[0].bytes.end());
    EXPECT_NE(std::search(file.begin(), file.end(), want.begin(), want.end()), file.end());
    // The track made for the private samples took its parameter sets, profile
    // and level from the stream; the plain part decodes from its key frame.
    expect_profile_from_stream(out, aus[next_key], clip->codec);
    if (clip->codec == Codec::kH264) {
      EXPECT_EQ(config_record(out, "avcC")[4] & 3, 3);
    }  // four-byte lengths
    std::string md5;
    run("ffmpeg -nostdin -v quiet -i '" + out.string() +
            "' -map 0:v -f framemd5 - | grep -v '^#' | "
            "awk -F, '{gsub(/ /, \"\", $6); print $6}' | tail -5",
        &md5);
    std::vector<std::string> src = frame_md5s(fixture(clip->file));
    std::string want_md5;
    for (size_t i = next_key; i < n; ++i) want_md5 += src[i] + "\n";
    EXPECT_EQ(md5, want_md5);
  }
}

// With the periodic finish on, the file is playable while it is still being
// written: finished at the first key frame after 4 s of frames.
TEST(RecordVideo, PeriodicFinishLeavesAPlayableFile) {
  Clip clip{"h264_12s_gop50.h264", Codec::kH264, 320, 240, false, -1};
  std::vector<AccessUnit> aus = load(clip);
  ASSERT_GT(aus.size(), 160u);
  fs::path out = temp_dir() / "finish.mp4", copy = temp_dir() / "copy.mp4";
  Recorder rec(out, clip);
  int32_t on = 1;
  ASSERT_EQ(MP4_SetFunctionConfig(rec.handle(), MP4_CMD_REPAIRFILE, &on, 4), 0);
  for (size_t i = 0; i < 160; ++i) ASSERT_EQ(rec.write_au(aus[i], 1000 + 40 * static_cast<uint32_t>(i)), 0);
  // key frames at 0, 50, 100, 150: 100 frames counted at frame 100 -> finished with 101
  // samples; at 150 only 50 frames have been counted since
  fs::copy_file(out, copy);
  EXPECT_EQ(frame_md5s(copy).size(), 101u);
  rec.close();
  EXPECT_EQ(frame_md5s(out).size(), 160u);
}

std::vector<uint8_t> encrypted(std::vector<uint8_t> frame, const std::string& key) {
  int r = SA_EncryptOneFrame(frame.data(), static_cast<int>(frame.size()),
                             reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  EXPECT_EQ(r, 0);
  return frame;
}

// Audio kept inside the video sample travels in the private sample of an
// encrypted frame; no audio track is made for it.
TEST(RecordVideo, AudioInsideTheVideoSampleStaysInThePrivateSample) {
  std::vector<AccessUnit> aus = load(kHigh);
  fs::path out = temp_dir() / "inside.mp4";
  std::vector<uint8_t> audio(2 * 164, 0x55);
  const uint16_t kEncryptedAudioInside = 2 | (2 << 6);
  {
    Recorder rec(out, kHigh);
    for (size_t i = 0; i < 5; ++i) {
      std::vector<uint8_t> f =
          make_frame(aus[i].bytes, static_cast<uint32_t>(i + 1), 1000 + 40 * static_cast<uint32_t>(i), aus[i].key,
                     kEncryptedAudioInside, audio, 2, MP4_ACODER_ALAW);
      ASSERT_EQ(rec.write(f), 0);
    }
  }
  SampleTable st = read_sample_table(out);
  ASSERT_EQ(st.sizes.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(st.sizes[i], 8 + aus[i].bytes.size() + audio.size()) << i;
  std::vector<std::vector<uint32_t>> recs = read_sample_records(out);
  ASSERT_EQ(recs.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(recs[i], (std::vector<uint32_t>{uint32_t(i + 1), 1, 1, 2, 164})) << i;
  EXPECT_TRUE(read_sample_table(out, "soun").sizes.empty());
}

// Frames encrypted by the recorder: the right key gives the plain recording,
// a wrong key -100 with the frames before it kept, no key private samples.
TEST(RecordVideo, EncryptedFramesWithAndWithoutTheKey) {
  std::vector<AccessUnit> aus = load(kHigh);
  const size_t n = 30;
  const std::string key = "recorder key", other = "another key";
  auto frame = [&](size_t i) {
    return make_frame(aus[i].bytes, static_cast<uint32_t>(i + 1), 1000 + 40 * static_cast<uint32_t>(i), aus[i].key);
  };
  fs::path plain = temp_dir() / "plain.mp4", right = temp_dir() / "right.mp4", wrong = temp_dir() / "wrong.mp4",
           none = temp_dir() / "none.mp4";
  {
    Recorder rec(plain, kHigh);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(rec.write(frame(i)), 0);
  }
  for (const fs::path& out : {right, wrong}) {
    Recorder rec(out, kHigh);
    ASSERT_EQ(MP4_SetFunctionConfig(rec.handle(), MP4_CMD_DECRYPT_KEY, const_cast<char*>(key.data()),
                                    static_cast<int32_t>(key.size())),
              0);
    for (size_t i = 0; i < n; ++i) {
      bool bad = out == wrong && i == 10;
      std::vector<uint8_t> f = encrypted(frame(i), bad ? other : key);
      std::vector<uint8_t> given = f;
      ASSERT_EQ(rec.write(f), bad ? MP4_RES_DECRYPT_FAILED : 0) << i;
      EXPECT_EQ(f, given) << "the caller's frame is left as it was";
      if (bad) break;
    }
    // A plain frame with a key set is written as it is.
    if (out == right) {
      ASSERT_EQ(rec.write(make_frame(aus[n].bytes, n + 1, 1000 + 40 * n, aus[n].key)), 0);
    }
  }
  {
    Recorder rec(none, kHigh);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(rec.write(encrypted(frame(i), key)), 0);
  }
  std::vector<std::string> want = frame_md5s(plain);
  ASSERT_EQ(want.size(), n);
  std::vector<std::string> got = frame_md5s(right);
  ASSERT_EQ(got.size(), n + 1);
  got.pop_back();
  EXPECT_EQ(got, want);
  SampleTable plain_st = read_sample_table(plain), right_st = read_sample_table(right);
  right_st.sizes.pop_back();
  EXPECT_EQ(right_st.sizes, plain_st.sizes);

  std::vector<std::string> before = frame_md5s(wrong);
  EXPECT_EQ(before, std::vector<std::string>(want.begin(), want.begin() + 10));

  SampleTable st = read_sample_table(none);
  ASSERT_EQ(st.sizes.size(), n);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(st.sizes[i], 8 + aus[i].bytes.size()) << i;
  EXPECT_EQ(st.sync, (std::vector<uint32_t>{1, 26}));
  // one record per private sample: id, encrypted, audio inside, audio frames, size
  std::vector<std::vector<uint32_t>> recs = read_sample_records(none);
  ASSERT_EQ(recs.size(), n);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(recs[i], (std::vector<uint32_t>{uint32_t(i + 1), 1, 0, 0, 0})) << i;
  EXPECT_TRUE(read_sample_records(plain).empty());
}

}  // namespace
}  // namespace vnx::test
