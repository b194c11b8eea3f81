// The stream encoder library: private-frame audio in, ADTS AAC out that FFmpeg decodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "streamenc.h"
#include "files.h"
#include "test_paths.h"

namespace {

using vnx::test::read_file;

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

// A private frame with no video and `count` audio parts of `size` bytes.
Bytes audio_frame(uint32_t no, uint8_t coder, const Bytes& audio, uint16_t count, uint16_t size) {
  Bytes f(32 + audio.size(), 0);
  put32(&f[0], 0x02000000);
  put32(&f[4], uint32_t(f.size()));
  f[8] = 1;
  put32(&f[12], no);
  put32(&f[16], 1000 + no * 40);
  put16(&f[24], count);
  put16(&f[26], size);
  f[28] = coder;
  std::memcpy(f.data() + 32, audio.data(), audio.size());
  return f;
}

// Sub-frames of `payload` bytes behind the 4-byte prefix 00 01 L 00.
Bytes with_prefixes(const uint8_t* p, size_t parts, size_t payload) {
  Bytes out;
  for (size_t i = 0; i < parts; ++i) {
    const uint8_t prefix[4] = {0, 1, uint8_t(payload / 2), 0};
    out.insert(out.end(), prefix, prefix + 4);
    out.insert(out.end(), p + i * payload, p + (i + 1) * payload);
  }
  return out;
}

// The IMA ADPCM blocks of an FFmpeg-made WAV file.
Bytes wav_data(const Bytes& wav) {
  size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    const uint32_t len = wav[pos + 4] | wav[pos + 5] << 8 | wav[pos + 6] << 16 | uint32_t(wav[pos + 7]) << 24;
    if (std::memcmp(&wav[pos], "data", 4) == 0)
      return Bytes(wav.begin() + long(pos + 8), wav.begin() + long(std::min<size_t>(pos + 8 + len, wav.size())));
    pos += 8 + len + (len & 1);
  }
  return {};
}

struct Case {
  const char* name;
  const char* clip;
  uint8_t coder;
  size_t payload;  // bytes per sub-frame behind the prefix
  size_t samples_per_payload;
  bool wav;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StreamEncDecodes : public ::testing::TestWithParam<Case> {};

// Feeds a clip as frames of two sub-frames, then drains the encoder; FFmpeg must decode the
// output without a word and to the input's length within one AAC frame.
TEST_P(StreamEncDecodes, AacMatchesInputLength) {
  const Case& c = GetParam();
  Bytes src = read_file(vnx::test::fixture(c.clip));
  if (c.wav) src = wav_data(src);
  ASSERT_GE(src.size(), c.payload * 4);
  const size_t parts = src.size() / c.payload;

  ASSERT_EQ(SE_Startup(1), 0);
  SE_EncoderParam prm{16, 8000, 1};
  const int id = SE_CreateEncoder(1, &prm);
  ASSERT_GE(id, 0);
  Bytes aac, out(1 << 16);
  size_t in_samples = 0;
  uint32_t no = 1;
  for (size_t i = 0; i + 2 <= parts; i += 2, ++no) {
    const Bytes audio = with_prefixes(src.data() + i * c.payload, 2, c.payload);
    const Bytes f = audio_frame(no, c.coder, audio, 2, uint16_t(c.payload + 4));
    in_samples += 2 * c.samples_per_payload;
    int size = int(out.size());
    const int r = SE_TransEncode(id, 1, f.data(), int(f.size()), out.data(), &size);
    if (r == 0) {
      ASSERT_GE(size, 1);
      aac.insert(aac.end(), out.begin(), out.begin() + size);
    } else {
      ASSERT_NE(r, -3);
      ASSERT_EQ(size, 0);
    }
  }
  // the end of the stream: the encoder's look-ahead comes out
  int size = int(out.size());
  ASSERT_EQ(SE_TransEncode(id, SE_TYPE_AAC_DRAIN, nullptr, 0, out.data(), &size), 0);
  aac.insert(aac.end(), out.begin(), out.begin() + size);
  EXPECT_LT(SE_TransEncode(id, 1, audio_frame(1, c.coder, Bytes(8, 0), 2, 4).data(), 40, out.data(), &size), 0);
  EXPECT_EQ(SE_DestroyEncoder(id, 1), 0);
  ASSERT_FALSE(aac.empty());
  ASSERT_EQ(aac[0], 0xFF);

  const fs::path dir = vnx::test::temp_dir();
  { std::ofstream(dir / "out.aac", std::ios::binary).write(reinterpret_cast<char*>(aac.data()), long(aac.size())); }
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + (dir / "out.aac").string() + "' -f s16le -ac 1 -y '" +
                          (dir / "out.pcm").string() + "' 2>&1";
  std::string err;
  ASSERT_EQ(vnx::test::run(cmd, &err), 0) << err;
  EXPECT_EQ(err, "");
  const size_t decoded = fs::file_size(dir / "out.pcm") / 2;
  EXPECT_LT(decoded > in_samples ? decoded - in_samples : in_samples - decoded, 1024u)
      << "decoded " << decoded << " input " << in_samples;
}

INSTANTIATE_TEST_SUITE_P(Coders, StreamEncDecodes,
                         ::testing::Values(Case{"alaw", "audio_8k.alaw", 1, 160, 160, false},
                                           Case{"ulaw", "audio_8k.mulaw", 2, 320, 320, false},
                                           Case{"adpcm", "audio_8k_adpcm.wav", 3, 256, 505, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A buffer too small answers -3 with the size needed; the retry with the same frame gives the
// same bytes a large buffer gets, and nothing is encoded twice.
TEST(StreamEnc, SmallBufferAsksForSizeAndKeepsAudio) {
  const Bytes src = read_file(vnx::test::fixture("audio_8k.alaw"));
  ASSERT_GE(src.size(), 8000u);
  SE_EncoderParam prm{16, 8000, 1};
  const int a = SE_CreateEncoder(1, &prm);
  const int b = SE_CreateEncoder(1, &prm);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_NE(a, b);
  Bytes big_out, small_out, buf(1 << 16);
  for (uint32_t no = 1; no <= 20; ++no) {
    const Bytes f = audio_frame(no, 1, with_prefixes(src.data() + (no - 1) * 320, 2, 160), 2, 164);
    int size = int(buf.size());
    if (SE_TransEncode(a, 1, f.data(), int(f.size()), buf.data(), &size) == 0)
      big_out.insert(big_out.end(), buf.begin(), buf.begin() + size);
    uint8_t tiny[1];
    size = 1;
    int r = SE_TransEncode(b, 1, f.data(), int(f.size()), tiny, &size);
    if (r == -3) {
      ASSERT_GT(size, 1);
      Bytes grown(static_cast<size_t>(size), 0);
      r = SE_TransEncode(b, 1, f.data(), int(f.size()), grown.data(), &size);
      ASSERT_EQ(r, 0);
      small_out.insert(small_out.end(), grown.begin(), grown.begin() + size);
    } else {
      ASSERT_NE(r, 0);
    }
  }
  EXPECT_FALSE(big_out.empty());
  EXPECT_EQ(big_out, small_out);
  EXPECT_EQ(SE_DestroyEncoder(a, 1), 0);
  // a living id is not handed out again; a destroyed one is gone
  const int c = SE_CreateEncoder(1, &prm);
  EXPECT_NE(c, b);
  EXPECT_NE(SE_DestroyEncoder(a, 1), 0);
  EXPECT_EQ(SE_DestroyEncoder(b, 1), 0);
  EXPECT_EQ(SE_DestroyEncoder(c, 1), 0);
}

// AAC input goes through unchanged; malformed frames and unknown ids are refused.
TEST(StreamEnc, PassesAacAndRefusesBadInput) {
  SE_EncoderParam prm{16, 16000, 1};
  const int id = SE_CreateEncoder(1, &prm);
  ASSERT_GE(id, 0);
  const Bytes adts = {0xFF, 0xF1, 0x60, 0x40, 0x01, 0x1F, 0xFC, 0x21, 0x10};
  Bytes f = audio_frame(1, 22, adts, 1, uint16_t(adts.size()));
  Bytes out(64);
  int size = int(out.size());
  ASSERT_EQ(SE_TransEncode(id, 1, f.data(), int(f.size()), out.data(), &size), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + size), adts);

  // audio declared past the frame's end
  size = int(out.size());
  EXPECT_LT(SE_TransEncode(id, 1, f.data(), int(f.size()) - 1, out.data(), &size), 0);
  Bytes bad_id = f;
  bad_id[3] = 0;
  EXPECT_LT(SE_TransEncode(id, 1, bad_id.data(), int(bad_id.size()), out.data(), &size), 0);
  // an ADPCM block whose step index is out of range
  Bytes block(4 + 8, 0);
  block[4 + 2] = 200;
  Bytes adpcm = audio_frame(2, 3, block, 1, uint16_t(block.size()));
  size = int(out.size());
  EXPECT_LT(SE_TransEncode(id, 1, adpcm.data(), int(adpcm.size()), out.data(), &size), 0);
  EXPECT_LT(SE_TransEncode(id + 1000, 1, f.data(), int(f.size()), out.data(), &size), 0);
  EXPECT_EQ(SE_CreateEncoder(1, nullptr), -1);
  SE_EncoderParam odd{16, 12345, 1};
  EXPECT_EQ(SE_CreateEncoder(1, &odd), -1);
  EXPECT_EQ(SE_DestroyEncoder(id, 1), 0);
}

}  // namespace
