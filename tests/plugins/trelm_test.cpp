// libTrelm's frame cipher on a real H.264 access unit.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "test_paths.h"
#include "trelm.h"
#include "varnex/varnex.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The length leaves out the terminating zero byte, so the key is the 17 visible characters.
const unsigned char kKey[] = "recorder-key-0001";
constexpr int kKeyLen = sizeof kKey - 1;

// Offset of the start code beginning at or after pos (00 00 01, or 00 00 00 01).
size_t next_start(const Bytes& s, size_t pos) {
  // The bound i + 3 <= size keeps s[i + 2] inside the buffer. With no start code left the result
  // is s.size(), which callers use as the end of the last unit.
  for (size_t i = pos; i + 3 <= s.size(); ++i) {
    // The three-byte pattern is found first, then widened by one if a zero stands before it. For
    // 00 00 00 01 at offset 0 the match is at i = 1 and the result is 0. The step back never goes
    // before pos, so a zero belonging to the part already read is not taken.
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return (i > 0 && s[i - 1] == 0 && i - 1 >= pos) ? i - 1 : i;
  }
  return s.size();
}

// The first access unit of an Annex B stream: everything up to the end of the
// first IDR slice (the encoder writes one slice per picture).
Bytes first_access_unit(const Bytes& s) {
  size_t pos = next_start(s, 0);
  while (pos < s.size()) {
    // The third byte tells the two start codes apart: it is 1 in 00 00 01 and 0 in 00 00 00 01.
    size_t hdr = pos + (s[pos + 2] == 1 ? 3 : 4);
    size_t next = next_start(s, hdr);
    // The low five bits of the NAL header are its type, and 5 is an IDR slice (0x65 & 0x1F = 5).
    // The copy starts at the beginning of the stream, so units before the slice, such as parameter
    // sets, come along.
    if ((s[hdr] & 0x1F) == 5) return Bytes(s.begin(), s.begin() + static_cast<long>(next));
    pos = next;
  }
  return {};
}

// Lays out header, video and audio in that order. The declared size is the sum of the three; the
// default audio adds 2 x 160 = 320 bytes.
Bytes make_frame(const Bytes& video, uint16_t reserved, uint16_t audio_frames = 2, uint16_t audio_size = 160) {
  S_FrameHeader h{};
  h.u32FrameID = MP4_FRAME_ID;
  h.u32FrameNO = 7;
  h.u32TimeStamp = 123456;
  h.u32VStreamLen = static_cast<uint32_t>(video.size());
  h.u16AFrames = audio_frames;
  h.u16AFrameSize = audio_size;
  h.u8ACoder = MP4_ACODER_ALAW;
  h.reserved = reserved;
  h.u32FrameSize = static_cast<uint32_t>(32 + video.size() + audio_frames * audio_size);
  Bytes f(h.u32FrameSize);
  std::memcpy(f.data(), &h, 32);
  std::copy(video.begin(), video.end(), f.begin() + 32);
  // The fill changes with the position, so audio that is moved or overwritten shows up in a
  // comparison.
  for (size_t i = 32 + video.size(); i < f.size(); ++i) f[i] = static_cast<unsigned char>(0xD5 ^ i);
  return f;
}

uint16_t reserved_of(const Bytes& f) { return static_cast<uint16_t>(f[30] | f[31] << 8); }

class TrelmCipher : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(vnx::test::fixture("h264_baseline.h264"), std::ios::binary);
    ASSERT_TRUE(in) << "fixture missing";
    Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    au_ = first_access_unit(stream);
    // A fatal failure in SetUp keeps the test body from running, so a stream without an IDR slice,
    // which gives an empty unit, stops here.
    ASSERT_GT(au_.size(), 100u);
  }
  Bytes au_;
};

}  // namespace

TEST_F(TrelmCipher, RoundTripsVideoAndLeavesSeparateAudioClear) {
  Bytes plain = make_frame(au_, 0);
  Bytes f = plain;
  ASSERT_EQ(SA_EncryptOneFrame(f.data(), int(f.size()), kKey, kKeyLen), 0);
  // Encryption records itself by adding 2 to reserved; decryption looks for that mark and takes it
  // away.
  EXPECT_EQ(reserved_of(f), 2);
  EXPECT_NE(std::memcmp(f.data() + 32, plain.data() + 32, au_.size()), 0);
  EXPECT_EQ(std::memcmp(f.data() + 32 + au_.size(), plain.data() + 32 + au_.size(), 320), 0);
  EXPECT_EQ(std::memcmp(f.data() + 4, plain.data() + 4, 26), 0);  // header apart from reserved

  // the key stream is AES-128-CTR, key = SHA-256(key)[0..16), counter = frame no, time stamp, zeros
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(kKey, kKeyLen, digest);
  // Both numbers go in little-endian: 123456 is 0x0001E240, hence 40 E2 01 00. The last eight
  // bytes are zero by initialization.
  unsigned char iv[16] = {7, 0, 0, 0, 0x40, 0xE2, 0x01, 0x00};
  Bytes expect(au_.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, digest, iv), 1);
  ASSERT_EQ(EVP_EncryptUpdate(ctx, expect.data(), &n, au_.data(), int(au_.size())), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(std::memcmp(f.data() + 32, expect.data(), au_.size()), 0);

  // encrypting twice is refused
  Bytes again = f;
  EXPECT_EQ(SA_EncryptOneFrame(again.data(), int(again.size()), kKey, kKeyLen), -3);
  EXPECT_EQ(again, f);

  ASSERT_EQ(SA_DecryptOneFrame(f.data(), int(f.size()), kKey, kKeyLen), 0);
  EXPECT_EQ(f, plain);
}

TEST_F(TrelmCipher, AudioInsideTheVideoSampleIsEncryptedToo) {
  Bytes plain = make_frame(au_, 0x80);
  Bytes f = plain;
  ASSERT_EQ(SA_EncryptOneFrame(f.data(), int(f.size()), kKey, kKeyLen), 0);
  // 0x80 says the audio lies inside the video sample, so it is encrypted along with the video;
  // 0x80 + 2 = 0x82.
  EXPECT_EQ(reserved_of(f), 0x82);
  EXPECT_NE(std::memcmp(f.data() + 32 + au_.size(), plain.data() + 32 + au_.size(), 320), 0);
  ASSERT_EQ(SA_DecryptOneFrame(f.data(), int(f.size()), kKey, kKeyLen), 0);
  EXPECT_EQ(f, plain);
  // the reader's mark 0xFF82 decrypts to 0xFF80
  Bytes marked = make_frame(au_, 0xFF80);
  ASSERT_EQ(SA_EncryptOneFrame(marked.data(), int(marked.size()), kKey, kKeyLen), 0);
  EXPECT_EQ(reserved_of(marked), 0xFF82);
  ASSERT_EQ(SA_DecryptOneFrame(marked.data(), int(marked.size()), kKey, kKeyLen), 0);
  EXPECT_EQ(reserved_of(marked), 0xFF80);
}

TEST_F(TrelmCipher, WrongKeyIsDetectedAndTheFrameRestored) {
  Bytes f = make_frame(au_, 0x80);
  ASSERT_EQ(SA_EncryptOneFrame(f.data(), int(f.size()), kKey, kKeyLen), 0);
  const Bytes encrypted = f;
  const unsigned char other[] = "recorder-key-0002";
  EXPECT_EQ(SA_DecryptOneFrame(f.data(), int(f.size()), other, kKeyLen), -1);
  EXPECT_EQ(f, encrypted);
  // A key cut by one byte is a different key and must be noticed like a wrong one.
  EXPECT_EQ(SA_DecryptOneFrame(f.data(), int(f.size()), kKey, kKeyLen - 1), -1);
  EXPECT_EQ(f, encrypted);
}

TEST_F(TrelmCipher, UnencryptedFrameIsLeftAlone) {
  // None of these has 2 in its low two bits. 0x0003 does have bit 1 set, so testing that bit alone
  // would wrongly accept it.
  for (uint16_t reserved : {0x0000, 0x0001, 0x0003, 0x7788, 0xFFF1}) {
    Bytes f = make_frame(au_, reserved);
    const Bytes before = f;
    EXPECT_EQ(SA_DecryptOneFrame(f.data(), int(f.size()), kKey, kKeyLen), -3) << reserved;
    EXPECT_EQ(f, before);
  }
}

TEST_F(TrelmCipher, BadArgumentsTouchNothing) {
  Bytes f = make_frame(au_, 0);
  ASSERT_EQ(SA_EncryptOneFrame(f.data(), int(f.size()), kKey, kKeyLen), 0);
  const Bytes before = f;
  const int len = int(f.size());
  // The frame is already encrypted, so getting -1 and not -3 from SA_EncryptOneFrame shows that
  // the arguments are checked before the mark.
  for (auto* fn : {&SA_DecryptOneFrame, &SA_EncryptOneFrame}) {
    EXPECT_EQ(fn(nullptr, len, kKey, kKeyLen), -1);
    EXPECT_EQ(fn(f.data(), 31, kKey, kKeyLen), -1);
    EXPECT_EQ(fn(f.data(), len - 1, kKey, kKeyLen), -1);  // declared parts longer than the length
    EXPECT_EQ(fn(f.data(), len, kKey, 0), -1);
    EXPECT_EQ(fn(f.data(), len, nullptr, kKeyLen), -1);
    EXPECT_EQ(fn(f.data(), -5, kKey, kKeyLen), -1);
    EXPECT_EQ(f, before);
  }
  // declared parts beyond 32 bits of length are caught too
  Bytes huge = make_frame({}, 2, 0, 0);
  huge.resize(64);
  // The parts add up to 32 + 0xFFFFFFFF + 0xFFFE0001 = 0x1FFFE0020. Cut to a signed 32-bit number
  // that is -131040, which would seem to fit in 64 bytes.
  const unsigned char big[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(huge.data() + 20, big, sizeof big);  // u32VStreamLen, u16AFrames, u16AFrameSize
  EXPECT_EQ(SA_DecryptOneFrame(huge.data(), 64, kKey, kKeyLen), -1);
}

// Decryption must not take missing video for a sign of a wrong key.
TEST_F(TrelmCipher, FrameWithoutVideoHasNothingToCheck) {
  Bytes plain = make_frame({}, 0x80);
  Bytes f = plain;
  ASSERT_EQ(SA_EncryptOneFrame(f.data(), int(f.size()), kKey, kKeyLen), 0);
  ASSERT_EQ(SA_DecryptOneFrame(f.data(), int(f.size()), kKey, kKeyLen), 0);
  EXPECT_EQ(f, plain);
}
