// libZQStreamEnc.so: the audio of private frames (G.711 A-law/µ-law, IMA ADPCM blocks, AAC) to
// AAC LC in ADTS frames, on libavcodec's aac encoder.
#include "streamenc.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

constexpr uint32_t kFrameId = 0x02000000;
constexpr int kHeaderSize = 32;
constexpr int kSubFramePrefix = 4;
constexpr uint8_t kCoderAlaw = 1;
constexpr uint8_t kCoderUlaw = 2;
constexpr uint8_t kCoderAdpcm = 3;
constexpr uint8_t kCoderAac = 22;
constexpr size_t kAdtsHeader = 7;
// Output held for the caller at most: a frame whose audio would take it past this is refused
// whole (SE_ERR_TOO_MUCH), so one oversized frame can neither grow the encoder without bound
// nor hold back the audio of the frames after it.
constexpr size_t kMaxPending = 1 << 20;
// Capacity kept after handing out; beyond it the buffer is given back.
constexpr size_t kKeptPending = 64 << 10;
// The most an AAC LC frame takes per channel (6144 bits).
constexpr size_t kMaxAacFrameBytes = 768;
// Decoded samples held before they are encoded: a frame of many parts never piles up.
constexpr size_t kEncodeEvery = 16 * 1024;

uint32_t rd32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t rd16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

int16_t alaw_to_linear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0f) << 4;
  const int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    t += 0x108;
    t <<= seg - 1;
  }
  return int16_t((a & 0x80) ? t : -t);
}

int16_t ulaw_to_linear(uint8_t u) {
  u = uint8_t(~u);
  int t = ((u & 0x0f) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return int16_t((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

struct G711Tables {
  std::array<int16_t, 256> alaw{};
  std::array<int16_t, 256> ulaw{};
  G711Tables() {
    for (int i = 0; i < 256; ++i) {
      alaw[i] = alaw_to_linear(uint8_t(i));
      ulaw[i] = ulaw_to_linear(uint8_t(i));
    }
  }
};
const G711Tables kG711;

constexpr int kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kImaStep[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
                              25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
                              88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
                              307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
                              1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
                              3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
                              12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

int sample_rate_index(int rate) {
  static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

struct Encoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  int channels = 1;
  int sr_index = 0;
  int64_t pts = 0;
  std::vector<int16_t> pcm;  // interleaved samples not yet encoded
  size_t pcm_start = 0;
  std::vector<uint8_t> pending;   // output not yet handed out (buffer was too small)
  bool refused = false;           // the last call answered -3 for this frame
  bool drained = false;           // the stream has ended
  bool refused_too_much = false;  // the last take refused the frame's amount of audio
  uint32_t refused_no = 0, refused_ts = 0;
  int refused_len = 0;

  ~Encoder() {
    // drain the encoder's look-ahead so it closes quietly; nobody takes that audio any more
    if (ctx && avcodec_is_open(ctx) && !drained && avcodec_send_frame(ctx, nullptr) >= 0 && pkt)
      while (avcodec_receive_packet(ctx, pkt) >= 0) av_packet_unref(pkt);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }

  bool open(int rate, int ch) {
    sr_index = sample_rate_index(rate);
    if (sr_index < 0 || ch < 1 || ch > 2) return false;
    channels = ch;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return false;
    ctx = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    pkt = av_packet_alloc();
    if (!ctx || !frame || !pkt) return false;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = rate;
    av_channel_layout_default(&ctx->ch_layout, ch);
    ctx->profile = FF_PROFILE_AAC_LOW;
    // about 4 bits per sample and channel, under the encoder's per-frame ceiling
    ctx->bit_rate = int64_t(rate) * ch * 4 > 128000 * ch ? 128000 * ch : int64_t(rate) * ch * 4;
    ctx->time_base = AVRational{1, rate};
    if (avcodec_open2(ctx, codec, nullptr) < 0) return false;
    frame->nb_samples = ctx->frame_size > 0 ? ctx->frame_size : 1024;
    frame->format = ctx->sample_fmt;
    frame->sample_rate = rate;
    if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) < 0) return false;
    if (av_frame_get_buffer(frame, 0) < 0) return false;
    pcm.reserve(size_t(rate) * ch);
    pending.reserve(8192);
    return true;
  }

  void push(int16_t s, bool spread) {
    if (spread)
      for (int c = 0; c < channels; ++c) pcm.push_back(s);
    else
      pcm.push_back(s);
  }

  bool decode_adpcm_block(const unsigned char* p, size_t n) {
    if (n < 4 || p[2] > 88) return false;
    int pred = int16_t(rd16(p));
    int index = p[2];
    push(int16_t(pred), true);
    for (size_t i = 4; i < n; ++i) {
      for (int half = 0; half < 2; ++half) {
        const int nib = half ? p[i] >> 4 : p[i] & 0x0f;
        const int step = kImaStep[index];
        int diff = step >> 3;
        if (nib & 4) diff += step;
        if (nib & 2) diff += step >> 1;
        if (nib & 1) diff += step >> 2;
        pred += (nib & 8) ? -diff : diff;
        if (pred > 32767) pred = 32767;
        if (pred < -32768) pred = -32768;
        index += kImaIndex[nib];
        if (index < 0) index = 0;
        if (index > 88) index = 88;
        push(int16_t(pred), true);
      }
    }
    return true;
  }

  void append_adts(const uint8_t* data, int size) {
    const size_t len = kAdtsHeader + size_t(size);
    const int cfg = channels;
    const uint8_t h[kAdtsHeader] = {0xFF,
                                    0xF1,
                                    uint8_t((1 << 6) | (sr_index << 2) | ((cfg >> 2) & 1)),
                                    uint8_t(((cfg & 3) << 6) | ((len >> 11) & 3)),
                                    uint8_t((len >> 3) & 0xFF),
                                    uint8_t(((len & 7) << 5) | 0x1F),
                                    0xFC};
    pending.insert(pending.end(), h, h + kAdtsHeader);
    pending.insert(pending.end(), data, data + size);
  }

  bool drain_packets() {
    for (;;) {
      const int r = avcodec_receive_packet(ctx, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      // an ADTS frame length is 13 bits
      if (pkt->size > 0 && pkt->size + kAdtsHeader < 8192) append_adts(pkt->data, pkt->size);
      av_packet_unref(pkt);
    }
  }

  bool encode_ready() {
    const size_t per_frame = size_t(frame->nb_samples) * channels;
    while (pcm.size() - pcm_start >= per_frame) {
      if (av_frame_make_writable(frame) < 0) return false;
      const int16_t* s = pcm.data() + pcm_start;
      for (int c = 0; c < channels; ++c) {
        float* dst = reinterpret_cast<float*>(frame->extended_data[c]);
        for (int i = 0; i < frame->nb_samples; ++i) dst[i] = s[size_t(i) * channels + c] / 32768.0f;
      }
      frame->pts = pts;
      pts += frame->nb_samples;
      pcm_start += per_frame;
      if (avcodec_send_frame(ctx, frame) < 0) return false;
      if (!drain_packets()) return false;
    }
    // keep the tail at the front; no reallocation once the vector has grown
    if (pcm_start > 0) {
      pcm.erase(pcm.begin(), pcm.begin() + long(pcm_start));
      pcm_start = 0;
    }
    return true;
  }

  bool too_much() {
    refused_too_much = true;
    return false;
  }

  // The most AAC the frame's audio can become, with the samples still waiting and the
  // encoder's look-ahead of two frames.
  size_t output_bound(uint8_t coder, uint64_t count, uint64_t size) const {
    const uint64_t payload = size - kSubFramePrefix;
    // an ADPCM block is 4 bytes of head then two samples a byte, one sample in the head
    const uint64_t per_part = coder == kCoderAdpcm ? (payload > 4 ? (payload - 4) * 2 + 1 : 1) * channels : payload;
    const uint64_t samples = count * per_part + (pcm.size() - pcm_start);
    const uint64_t frames = samples / (uint64_t(frame->nb_samples) * channels) + 3;
    const uint64_t bytes = frames * (kAdtsHeader + kMaxAacFrameBytes * uint64_t(channels));
    return bytes > kMaxPending ? kMaxPending + 1 : size_t(bytes);
  }

  void handed_out() {
    pending.clear();
    if (pending.capacity() > kKeptPending) {
      std::vector<uint8_t>().swap(pending);
      pending.reserve(8192);
    }
  }

  // Takes the frame's audio; false when the frame is not a well-formed private frame or when
  // its audio is more than the encoder holds (refused_too_much, nothing of it kept).
  bool take(const unsigned char* f, int len) {
    if (len < kHeaderSize || rd32(f) != kFrameId) return false;
    const uint64_t vlen = rd32(f + 20);
    const uint64_t count = rd16(f + 24), size = rd16(f + 26);
    const uint8_t coder = f[28];
    if (kHeaderSize + vlen + count * size > uint64_t(len)) return false;
    const unsigned char* a = f + kHeaderSize + vlen;
    if (count * size == 0) return true;
    if (coder == kCoderAac) {
      if (pending.size() + count * size > kMaxPending) return too_much();
      pending.insert(pending.end(), a, a + count * size);
      return true;
    }
    if (size <= kSubFramePrefix) return false;
    if (pending.size() + output_bound(coder, count, size) > kMaxPending) return too_much();
    for (uint64_t i = 0; i < count; ++i) {
      if (pcm.size() - pcm_start >= kEncodeEvery && !encode_ready()) return false;
      const unsigned char* p = a + i * size + kSubFramePrefix;
      const size_t n = size - kSubFramePrefix;
      switch (coder) {
        case kCoderAlaw:
          for (size_t k = 0; k < n; ++k) push(kG711.alaw[p[k]], false);
          break;
        case kCoderUlaw:
          for (size_t k = 0; k < n; ++k) push(kG711.ulaw[p[k]], false);
          break;
        case kCoderAdpcm:
          if (!decode_adpcm_block(p, n)) return false;
          break;
        default: return false;
      }
    }
    // G.711 bytes of several channels come interleaved; an odd count leaves a sample behind
    return encode_ready();
  }

  // The encoder's look-ahead as packets. The partial frame left in pcm is not padded out: with
  // the encoder's priming frame in front, the output then lasts as long as the input, to within
  // one frame.
  bool drain() {
    if (drained) return true;
    drained = true;
    if (avcodec_send_frame(ctx, nullptr) < 0) return false;
    return drain_packets();
  }

  int hand_out(unsigned char* out, int* out_size) {
    if (pending.empty()) {
      *out_size = 0;
      return SE_NO_OUTPUT;
    }
    if (pending.size() > size_t(*out_size)) {
      *out_size = int(pending.size());
      return SE_ERR_BUFFER_SMALL;
    }
    std::memcpy(out, pending.data(), pending.size());
    *out_size = int(pending.size());
    handed_out();
    return SE_OK;
  }

  int trans_drain(unsigned char* out, int* out_size) {
    refused = false;
    if (!drain()) return SE_ERR;
    return hand_out(out, out_size);
  }

  int trans(const unsigned char* f, int len, unsigned char* out, int* out_size) {
    const bool retry = refused && len == refused_len && rd32(f + 12) == refused_no && rd32(f + 16) == refused_ts;
    refused = false;
    if (drained && !retry) return SE_ERR;
    refused_too_much = false;
    if (!retry && !take(f, len)) return refused_too_much ? SE_ERR_TOO_MUCH : SE_ERR;
    if (pending.empty()) {
      *out_size = 0;
      return SE_NO_OUTPUT;
    }
    if (pending.size() > size_t(*out_size)) {
      *out_size = int(pending.size());
      refused = true;
      refused_len = len;
      refused_no = rd32(f + 12);
      refused_ts = rd32(f + 16);
      return SE_ERR_BUFFER_SMALL;
    }
    std::memcpy(out, pending.data(), pending.size());
    *out_size = int(pending.size());
    handed_out();
    return SE_OK;
  }
};

std::mutex g_lock;
std::map<int, std::unique_ptr<Encoder>>& registry() {
  static std::map<int, std::unique_ptr<Encoder>> encoders;
  return encoders;
}
int g_next_id = 0;

Encoder* find(int id) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = registry().find(id);
  return it == registry().end() ? nullptr : it->second.get();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int SE_Startup(int) {
  // libavcodec's default level prints the encoder's statistics on every close
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);
  return SE_OK;
}

__attribute__((visibility("default"))) int SE_CreateEncoder(int type, const SE_EncoderParam* param) {
  if (type != SE_TYPE_AAC || !param) return SE_ERR;
  try {
    auto enc = std::make_unique<Encoder>();
    if (!enc->open(param->iSampleRate, param->iChannels < 1 ? 1 : param->iChannels)) {
      std::fprintf(stderr, "ZQStreamEnc: no AAC encoder for %d Hz, %d channels\n", param->iSampleRate,
                   param->iChannels);
      return SE_ERR;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    auto& reg = registry();
    // ids of living encoders are never handed out again
    while (reg.count(g_next_id)) g_next_id = g_next_id == INT32_MAX ? 0 : g_next_id + 1;
    const int id = g_next_id;
    g_next_id = g_next_id == INT32_MAX ? 0 : g_next_id + 1;
    reg.emplace(id, std::move(enc));
    return id;
  } catch (...) {
    return SE_ERR;
  }
}

__attribute__((visibility("default"))) int SE_TransEncode(int id, int type, const unsigned char* frame, int frame_len,
                                                          unsigned char* out, int* out_size) {
  if (!out_size || *out_size < 0 || (!out && *out_size > 0)) return SE_ERR_ARG;
  if (type != SE_TYPE_AAC_DRAIN && (type != SE_TYPE_AAC || !frame || frame_len < kHeaderSize)) return SE_ERR_ARG;
  Encoder* enc = find(id);
  if (!enc) return SE_ERR;
  try {
    if (type == SE_TYPE_AAC_DRAIN) return enc->trans_drain(out, out_size);
    return enc->trans(frame, frame_len, out, out_size);
  } catch (...) {
    return SE_ERR;
  }
}

__attribute__((visibility("default"))) int SE_DestroyEncoder(int id, int) {
  std::unique_ptr<Encoder> enc;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = registry().find(id);
    if (it == registry().end()) return SE_ERR;
    enc = std::move(it->second);
    registry().erase(it);
  }
  return SE_OK;
}

__attribute__((visibility("default"))) int SE_Cleanup(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  registry().clear();
  return SE_OK;
}

}  // extern "C"
