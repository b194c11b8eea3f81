// Every audio kind a recording writes, recorded as a new user does it
// (varnex pack, then varnex record) from FFmpeg-made sources, and judged by
// FFmpeg and GStreamer: FFmpeg decodes the whole file without a word, no two
// audio packets share a time, the audio lasts as long as the video within
// one audio frame and starts with it; GStreamer decodes every G.711 sample
// and its audio sink never has to resync on AAC.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "peers.h"
#include "record_support.h"
#include "test_paths.h"

namespace vnx::test {
namespace {

namespace fs = std::filesystem;

struct Kind {
  const char* name;
  const char* source;      // FFmpeg options making the audio source from a tone of `seconds`
  const char* ext;         // its file extension, which tells varnex pack the kind
  const char* pack;        // further varnex pack options
  bool transcode;          // varnex record --aac
  uint32_t rate;           // the recording's audio sample rate
  uint32_t frame_samples;  // samples of one audio frame (sub-frame, block, AAC frame)
  int seconds;             // length of video and audio
  bool g711;               // GStreamer counts its samples
  bool ffmpeg_maps;        // FFmpeg has a decoder for the track (not the private ADPCM type)
};

// AAC sources leave out one frame of samples: the encoder's priming frame
// takes its place, so the frames still add up to the video's length.
const Kind kKinds[] = {
    {"alaw_160", "-c:a pcm_alaw -f alaw", "alaw", "", false, 8000, 160, 10, true, true},
    {"alaw_320", "-c:a pcm_alaw -f alaw", "alaw", "--audio-frame-bytes 320", false, 8000, 320, 10, true, true},
    {"mulaw_160", "-c:a pcm_mulaw -f mulaw", "mulaw", "", false, 8000, 160, 10, true, true},
    {"mulaw_320", "-c:a pcm_mulaw -f mulaw", "mulaw", "--audio-frame-bytes 320", false, 8000, 320, 10, true, true},
    {"adpcm", "-c:a adpcm_ima_wav -block_size 256", "wav", "", false, 8000, 505, 10, false, false},
    {"aac_8k_mono", "-af atrim=end_sample=30976 -ac 1 -c:a aac -f adts", "aac", "", false, 8000, 1024, 4, false, true},
    {"aac_16k_mono", "-af atrim=end_sample=62976 -ac 1 -c:a aac -f adts", "aac", "", false, 16000, 1024, 4, false,
     true},
    {"aac_48k_mono", "-af atrim=end_sample=190976 -ac 1 -c:a aac -f adts", "aac", "", false, 48000, 1024, 4, false,
     true},
    {"aac_44k_stereo", "-af atrim=end_sample=175376 -ac 2 -c:a aac -f adts", "aac", "", false, 44100, 1024, 4, false,
     true},
    {"aac_from_alaw", "-c:a pcm_alaw -f alaw", "alaw", "", true, 8000, 1024, 4, false, true},
    {"aac_from_adpcm", "-c:a adpcm_ima_wav -block_size 256", "wav", "", true, 8000, 1024, 4, false, true},
};

std::vector<std::vector<double>> probe_rows(const fs::path& f, const std::string& stream, const std::string& what) {
  std::string out;
  run("ffprobe -v error -select_streams " + stream + " -show_entries " + what + " -of csv=p=0 " + q(f), &out);
  std::vector<std::vector<double>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<double> row;
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, ',');) row.push_back(c == "N/A" ? NAN : std::atof(c.c_str()));
    rows.push_back(row);
  }
  return rows;
}

double probe_one(const fs::path& f, const std::string& stream, const std::string& what) {
  auto rows = probe_rows(f, stream, what);
  return rows.empty() || rows[0].empty() ? NAN : rows[0][0];
}

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class AudioKinds : public ::testing::TestWithParam<Kind> {};

TEST_P(AudioKinds, PlayersTimeAndDecodeTheRecording) {
  const Kind& k = GetParam();
  const fs::path dir = temp_dir();
  const std::string tool = q(bin_dir() / "varnex");
  const fs::path video = dir / "video.h264", audio = dir / (std::string("audio.") + k.ext);
  const fs::path sdv = dir / "rec.sdv", rec = dir / "rec.mp4";
  const std::string secs = std::to_string(k.seconds);
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  ASSERT_EQ(run(ff + "-f lavfi -i testsrc2=size=160x120:rate=25:duration=" + secs +
                " -c:v libx264 -preset ultrafast -bf 0 -g 25 -pix_fmt yuv420p -f h264 " + q(video)),
            0);
  ASSERT_EQ(run(ff + "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(k.rate) + ":duration=" + secs +
                " " + k.source + " " + q(audio)),
            0);
  std::string out;
  ASSERT_EQ(
      run(tool + " pack --quiet --audio " + q(audio) + " " + k.pack + " " + q(video) + " " + q(sdv) + " 2>&1 && " +
              tool + " record --quiet " + (k.transcode ? "--aac " : "") + q(sdv) + " " + q(rec) + " 2>&1",
          &out),
      0)
      << out;

  // FFmpeg decodes it all without a word (the private ADPCM type it cannot
  // map at all: that is what --aac is for).
  if (k.ffmpeg_maps) {
    ASSERT_EQ(run("ffmpeg -nostdin -v error -i " + q(rec) + " -f null - 2>&1", &out), 0);
    EXPECT_EQ(out, "");
  }

  // Every audio sample lasts its own audio: none of zero length.
  SampleTable st = read_sample_table(rec, "soun");
  ASSERT_FALSE(st.durations.empty());
  uint64_t ticks = 0;
  for (uint64_t d : st.durations) {
    ASSERT_NE(d, 0u);
    ticks += d;
  }
  const double frame_s = static_cast<double>(k.frame_samples) / k.rate;
  uint64_t video_ticks = 0;
  for (uint64_t d : read_sample_table(rec).durations) video_ticks += d;
  const double video_s = static_cast<double>(video_ticks) / 90000;
  EXPECT_NEAR(static_cast<double>(ticks) / k.rate, video_s, frame_s);
  if (k.ffmpeg_maps) {
    // No two audio packets at one time; first audio with the first picture.
    auto packets = probe_rows(rec, "a:0", "packet=dts");
    ASSERT_GT(packets.size(), 1u);
    for (size_t i = 1; i < packets.size(); ++i) ASSERT_GT(packets[i][0], packets[i - 1][0]) << "packet " << i;
    EXPECT_NEAR(probe_one(rec, "a:0", "stream=duration"), video_s, frame_s);
    EXPECT_NEAR(probe_one(rec, "a:0", "stream=start_time"), probe_one(rec, "v:0", "stream=start_time"), 0.001);
  }

  if (k.g711) {
    EXPECT_EQ(gst_audio_samples(rec), static_cast<int64_t>(k.rate) * k.seconds);
  } else if (k.frame_samples == 1024) {
    EXPECT_EQ(gst_audio_resyncs(rec), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Recorded, AudioKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vnx::test
