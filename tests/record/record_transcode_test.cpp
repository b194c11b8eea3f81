// AAC transcoding of a recording's audio: a frame with more audio than the encoder holds loses
// that audio alone, says so, and leaves the memory as it was.
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

#include "record_support.h"
#include "test_paths.h"
#include "varnex/varnex.h"

namespace vnx::test {
namespace {

namespace fs = std::filesystem;

size_t heap_in_use() { return mallinfo2().uordblks; }

int audio_packets(const fs::path& mp4) {
  std::string out;
  run("ffprobe -v error -select_streams a -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
          mp4.string() + "'",
      &out);
  return out.empty() ? -1 : std::stoi(out);
}

// 48 frames of 40 ms, each with 320 A-law samples in two parts; frame 20 carries `big_parts`
// parts of 65,535 bytes instead (none: no audio at all). Returns each frame's write result.
std::vector<int32_t> record(const fs::path& out, int big_parts, size_t* heap_before, size_t* heap_after) {
  const std::vector<uint8_t> pcm = read_file(fixture("audio_8k.alaw"));
  const std::vector<AccessUnit> aus = split_access_units(read_file(fixture("h264_baseline.h264")), Codec::kH264);
  std::vector<int32_t> results;
  void* h = MP4Rt_Open(out.c_str());
  SDVFileHead head = make_head(25, 320, 240, MP4_MODE_H264);
  head.bAudio = 1;
  head.AudioSample = 8000;
  head.AChannels = 1;
  head.BitsPerSample = 16;
  EXPECT_EQ(MP4Rt_SetStreamAttribute(h, &head), 0);
  int32_t on = 1;
  EXPECT_EQ(MP4_SetFunctionConfig(h, MP4_CMD_AUDIO_TRANSE_AAC, &on, sizeof on), 0);
  for (uint32_t i = 0; i < 48; ++i) {
    if (i == 10) *heap_before = heap_in_use();
    std::vector<uint8_t> audio;
    uint16_t parts = 2;
    uint16_t part_size = 164;
    if (i == 20) {
      parts = static_cast<uint16_t>(big_parts);
      part_size = big_parts > 0 ? 65535 : 0;
      audio.assign(size_t(parts) * part_size, 0xD5);
      for (size_t p = 0; p < parts; ++p) audio[p * part_size + 1] = 1;
    } else {
      for (int p = 0; p < 2; ++p) {
        const size_t from = ((i * 2 + p) * 160) % (pcm.size() - 160);
        const uint8_t prefix[4] = {0, 1, 80, 0};
        audio.insert(audio.end(), prefix, prefix + 4);
        audio.insert(audio.end(), pcm.begin() + long(from), pcm.begin() + long(from + 160));
      }
    }
    const AccessUnit& au = aus[i % aus.size()];
    std::vector<uint8_t> f = make_frame(au.bytes, i + 1, 1000 + i * 40, au.key, 0, audio, parts, MP4_ACODER_ALAW);
    if (part_size == 0) f = make_frame(au.bytes, i + 1, 1000 + i * 40, au.key, 0, {}, 0, MP4_ACODER_ALAW);
    results.push_back(MP4Rt_Write(h, f.data(), static_cast<int32_t>(f.size()), 0));
  }
  *heap_after = heap_in_use();
  MP4Rt_Close(h);
  return results;
}

TEST(RecordTranscode, OversizedAudioOfOneFrameIsDroppedAlone) {
  const fs::path dir = temp_dir();
  size_t before = 0, after = 0;
  // 300 parts of 65,535 bytes: 19.6 MB of A-law in one frame
  const std::vector<int32_t> big = record(dir / "big.mp4", 300, &before, &after);
  for (size_t i = 0; i < big.size(); ++i) EXPECT_EQ(big[i], i == 20 ? MP4_RES_AUDIO_LOST : 0) << i;
  EXPECT_LT(after, before + (1u << 20)) << before << " -> " << after;
  // the same recording with no audio in that frame: every other frame's audio is there
  const std::vector<int32_t> none = record(dir / "none.mp4", 0, &before, &after);
  for (int32_t r : none) EXPECT_EQ(r, 0);
  const int want = audio_packets(dir / "none.mp4");
  EXPECT_GE(want, 13);
  EXPECT_NEAR(audio_packets(dir / "big.mp4"), want, 1);
  std::string err;
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + (dir / "big.mp4").string() + "' -map 0:a -f null - 2>&1", &err), 0);
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace vnx::test
