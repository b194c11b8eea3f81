// The audio of FFmpeg-made files as `varnex play --audio` gives it: the same
// bytes FFmpeg copies out of the file's first audio track it can deliver
// (ADTS for AAC, raw G.711), whatever the track's channel layout, profile,
// time scale or place among the tracks, and nothing missing at the end.
#include <gtest/gtest.h>

#include <string>

#include "box_walk.h"
#include "files.h"
#include "test_paths.h"

namespace vnx::test {
namespace {

namespace fs = std::filesystem;

struct Source {
  const char* name;
  const char* make;  // FFmpeg inputs and options, before the output name
  const char* ext;
  const char* copy;     // how FFmpeg copies the expected audio out
  uint32_t time_scale;  // the audio track's time scale and sample duration patched in (0: as made)
  uint32_t delta;
};

#define V2 "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 "
#define TONE(rate, secs) "-f lavfi -i sine=frequency=440:sample_rate=" #rate ":duration=" #secs " "
#define X264 "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "

const Source kSources[] = {
    {"aac_mono", V2 TONE(48000, 2) X264 "-ac 1 -c:a aac", "mp4", "-map 0:a:0 -c copy -f adts", 0, 0},
    {"aac_5_1", V2 TONE(48000, 2) X264 "-ac 6 -c:a aac", "mp4", "-map 0:a:0 -c copy -f adts", 0, 0},
    {"aac_main", V2 TONE(48000, 2) X264 "-c:a aac -profile:a aac_main", "mp4", "-map 0:a:0 -c copy -f adts", 0, 0},
    // 1024 samples at 48 kHz are 12.8 ticks of 600: stored as 13, the rate must come from the configuration
    {"aac_time_scale_600", V2 TONE(48000, 2) X264 "-c:a aac -use_editlist 0", "mp4", "-map 0:a:0 -c copy -f adts", 600,
     13},
    {"aac_time_scale_90000", V2 TONE(48000, 2) X264 "-c:a aac -use_editlist 0", "mp4", "-map 0:a:0 -c copy -f adts",
     90000, 1920},
    {"alaw_then_aac", V2 TONE(8000, 2) TONE(48000, 2) "-map 0 -map 1 -map 2 " X264 "-c:a:0 pcm_alaw -c:a:1 aac", "mov",
     "-map 0:a:0 -c copy -f alaw", 0, 0},
    {"mp3_then_aac", V2 TONE(48000, 2) TONE(48000, 2) "-map 0 -map 1 -map 2 " X264 "-c:a:0 libmp3lame -c:a:1 aac",
     "mp4", "-map 0:a:1 -c copy -f adts", 0, 0},
    {"audio_2s_longer", V2 TONE(48000, 4) X264 "-c:a aac", "mp4", "-map 0:a:0 -c copy -f adts", 0, 0},
};

void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

// The audio track's mdhd time scale and its stts runs rewritten in place
// (the file has no edit list whose times would need the same).
void patch_time_scale(const fs::path& file, uint32_t time_scale, uint32_t delta) {
  std::vector<uint8_t> f = read_file(file);
  BoxRef mdhd, stts;
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/mdhd", &mdhd, 1));
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stts", &stts, 1));
  uint8_t* m = f.data() + (mdhd.payload(f) - f.data());
  uint8_t* t = f.data() + (stts.payload(f) - f.data());
  auto put = [](uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  ASSERT_EQ(m[0], 0);          // version 0: time scale at 12, duration at 16
  ASSERT_EQ(be32(t + 4), 2u);  // the samples and the shorter last one
  const uint32_t samples = be32(t + 8) + be32(t + 16);
  put(m + 12, time_scale);
  put(m + 16, samples * delta);
  put(t + 8, samples);
  put(t + 12, delta);
  put(t + 16, 0);
  put(t + 20, delta);
  write_file(file, f);
}

class PlayAudio : public ::testing::TestWithParam<Source> {};

TEST_P(PlayAudio, AudioOutputIsWhatFfmpegCopiesOut) {
  const Source& s = GetParam();
  const fs::path dir = temp_dir();
  const fs::path in = dir / (std::string("in.") + s.ext), want = dir / "want.audio", got = dir / "got.audio";
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y " + std::string(s.make) + " " + q(in)), 0);
  if (s.time_scale != 0) {
    ASSERT_NO_FATAL_FAILURE(patch_time_scale(in, s.time_scale, s.delta));
  }
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + q(in) + " " + s.copy + " " + q(want)), 0);
  std::string out;
  ASSERT_EQ(run(q(bin_dir() / "varnex") + " play --quiet " + q(in) + " " + q(dir / "out.sdv") + " --audio " + q(got) +
                    " 2>&1",
                &out),
            0)
      << out;
  const std::vector<uint8_t> a = read_file(got), b = read_file(want);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "the audio differs from FFmpeg's copy";
}

INSTANTIATE_TEST_SUITE_P(FfmpegFiles, PlayAudio, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vnx::test
