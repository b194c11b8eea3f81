/*
 * Cuts raw H.264, H.265 and AAC streams into samples an MP4 writer can take, and reads finished
 * files back through the ffmpeg and ffprobe command lines. Both video splitters share one template
 * and differ only in the small functions that read NAL headers. Units pass from the start code
 * scan into access units, with parameter sets put aside for the track setup. The probing helpers
 * build shell commands with paths in single quotes, so a path must not contain one.
 */
#include "write_support.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "peers.h"
#include "test_paths.h"

namespace vnx::test {

// Bytes before the first start code are skipped. A four-byte start code is matched from its second
// byte: in 00 00 00 01 the scan stops at the second zero, and the first is trimmed off the unit
// before it.
std::vector<Bytes> nal_units(const Bytes& b) {
  std::vector<Bytes> out;
  size_t i = 0, n = b.size();
  auto start_at = [&](size_t k) { return k + 3 <= n && b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1; };
  while (i < n && !start_at(i)) ++i;
  while (i < n) {
    size_t s = i + 3, e = s;
    while (e < n && !start_at(e)) ++e;
    size_t end = e;
    while (end > s && b[end - 1] == 0) --end;  // trailing zeros belong to the next start code
    out.emplace_back(b.begin() + s, b.begin() + end);
    i = e;
  }
  return out;
}

namespace {

void append_unit(Bytes& sample, const Bytes& u) {
  uint32_t n = static_cast<uint32_t>(u.size());
  uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  sample.insert(sample.end(), len, len + 4);
  sample.insert(sample.end(), u.begin(), u.end());
}

// A picture ends at the next slice that starts a picture, or at the first non-slice unit other
// than a suffix. That unit already belongs to the following picture, so the flush comes before it
// is stored.
template <class TypeOf, class IsVcl, class FirstSlice, class IsSync, class ParamKind>
VideoStream split(const Bytes& annexb, TypeOf type_of, IsVcl is_vcl, FirstSlice first_slice, IsSync is_sync,
                  ParamKind param_kind) {
  VideoStream vs;
  AccessUnit cur;
  bool has_vcl = false;
  auto flush = [&] {
    if (has_vcl) vs.units.push_back(cur);
    cur = AccessUnit{};
    has_vcl = false;
  };
  for (const Bytes& u : nal_units(annexb)) {
    // The H.265 first-slice test reads u[2], so shorter units must not reach it.
    if (u.size() < 3) continue;
    int t = type_of(u);
    if (is_vcl(t)) {
      if (has_vcl && first_slice(u)) flush();
      has_vcl = true;
      if (is_sync(t)) cur.sync = true;
      append_unit(cur.sample, u);
      continue;
    }
    int pk = param_kind(t);  // 0 vps 1 sps 2 pps, -1 other, -2 suffix (stays with the picture)
    if (pk == -2) {
      append_unit(cur.sample, u);
      continue;
    }
    if (has_vcl) flush();
    // Kind -3 matches neither branch: an access unit delimiter ends the picture but is not stored.
    if (pk >= 0) {
      auto& list = pk == 0 ? vs.vps : pk == 1 ? vs.sps : vs.pps;
      if (list.empty()) list.push_back(u);
    } else if (pk == -1) {
      append_unit(cur.sample, u);  // SEI and the like go in front of the picture
    }
  }
  // No later unit closes the last picture. Units gathered without a slice are discarded.
  flush();
  return vs;
}

}  // namespace

// The slice header follows the one-byte NAL header and opens with first_mb_in_slice, whose
// Exp-Golomb code for 0 is a single 1 bit. A set top bit in u[1] therefore means a new picture.
VideoStream split_h264(const Bytes& annexb) {
  return split(
      annexb, [](const Bytes& u) { return u[0] & 0x1F; }, [](int t) { return t >= 1 && t <= 5; },
      [](const Bytes& u) { return (u[1] & 0x80) != 0; }, [](int t) { return t == 5; },
      [](int t) {
        return t == 7 ? 1 : t == 8 ? 2 : t == 9 ? -3 : -1;
      });
}

// The NAL header takes two bytes here, so first_slice_segment_in_pic_flag is the top bit of u[2].
// Types 16 to 23 are the random access pictures, CRA (21) included.
VideoStream split_h265(const Bytes& annexb) {
  return split(
      annexb, [](const Bytes& u) { return (u[0] >> 1) & 0x3F; }, [](int t) { return t < 32; },
      [](const Bytes& u) { return (u[2] & 0x80) != 0; }, [](int t) { return t >= 16 && t <= 23; },
      [](int t) {
        return t == 32 ? 0 : t == 33 ? 1 : t == 34 ? 2 : t == 35 ? -3 : t == 40 ? -2 : -1;
      });
}

// Stops at the first bad sync word, impossible length or cut-off frame and returns the frames
// before it. Rate, channels and config come from the first frame alone.
AdtsStream split_adts(const Bytes& d) {
  static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
  AdtsStream s;
  size_t i = 0;
  while (i + 7 <= d.size()) {
    if (d[i] != 0xFF || (d[i + 1] & 0xF0) != 0xF0) break;
    bool no_crc = d[i + 1] & 1;
    int profile = (d[i + 2] >> 6) & 3;
    int sfi = (d[i + 2] >> 2) & 0xF;
    int ch = ((d[i + 2] & 1) << 2) | (d[i + 3] >> 6);
    size_t len = ((d[i + 3] & 3) << 11) | (d[i + 4] << 3) | (d[i + 5] >> 5);
    size_t head = no_crc ? 7 : 9;
    if (len < head || i + len > d.size()) break;
    if (s.frames.empty()) {
      s.sample_rate = sfi < 13 ? kRates[sfi] : 0;
      s.channels = ch;
      int aot = profile + 1;
      // AAC LC at 16 kHz mono has profile 1, index 8 and one channel, which gives the bytes 14 08
      // in hex.
      s.config = {uint8_t((aot << 3) | (sfi >> 1)), uint8_t(((sfi & 1) << 7) | (ch << 3))};
    }
    s.frames.emplace_back(d.begin() + i, d.begin() + i + len);
    s.raw.emplace_back(d.begin() + i + head, d.begin() + i + len);
    i += len;
  }
  return s;
}

// For display order I B B P stored as I P B B, the decode ranks are 0 2 3 1 and the delay is 1, so
// the offsets in decode order are 1, 3, 0, 0 frames. Packet positions must be distinct, or two
// frames would share a rank.
std::vector<int64_t> composition_offsets(const std::filesystem::path& es, uint32_t ticks) {
  // FFmpeg decodes in display order; a frame's packet position gives its
  // place in decode order.
  std::string out;
  run("ffprobe -v error -show_entries frame=pkt_pos -of csv=p=0 '" + es.string() + "'", &out);
  std::vector<int64_t> pos;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) pos.push_back(std::stoll(line));
  }
  std::vector<int64_t> sorted = pos;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int64_t> display_of(pos.size());
  int64_t delay = 0;
  for (size_t d = 0; d < pos.size(); ++d) {
    int64_t c = std::lower_bound(sorted.begin(), sorted.end(), pos[d]) - sorted.begin();
    display_of[c] = int64_t(d);
    delay = std::max(delay, c - int64_t(d));
  }
  std::vector<int64_t> offs(pos.size());
  // The delay is the furthest any frame is shown ahead of its decode rank, so adding it keeps
  // every offset at zero or above.
  for (size_t c = 0; c < pos.size(); ++c) offs[c] = (display_of[c] - int64_t(c) + delay) * ticks;
  return offs;
}

std::vector<std::string> frame_hashes(const std::string& input_args, const std::string& stream) {
  return vnx::test::run_framemd5(input_args + " -map 0:" + stream + " -fps_mode passthrough").md5s;
}

std::string stream_md5(const std::string& input_args, const std::string& stream) {
  std::string out;
  run("ffmpeg -nostdin -v error " + input_args + " -map 0:" + stream + " -f md5 - 2>/dev/null", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::map<std::string, std::string> probe_stream(const std::filesystem::path& file, const std::string& stream) {
  std::string out;
  run("ffprobe -v error -count_packets -select_streams " + stream + " -show_streams -of default=nw=1 '" +
          file.string() + "'",
      &out);
  std::map<std::string, std::string> kv;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    // Splits at the first '=', so values may contain more of them; a repeated key keeps its first
    // value.
    if (eq != std::string::npos) kv.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return kv;
}

std::string decode_errors(const std::filesystem::path& file) {
  std::string out;
  run("ffmpeg -nostdin -v error -i '" + file.string() + "' -fps_mode passthrough -f null - 2>&1", &out);
  return out;
}

MP4FileHandle create_recording(const std::filesystem::path& p, uint8_t flag) {
  return MP4CreateWE(p.c_str(), MP4_CREATE_64BIT_DATA | MP4_CREATE_64BIT_TIME, 1, 1, nullptr, 1, nullptr, 1, flag);
}

bool write_recorder_frame(MP4FileHandle h, MP4TrackId v, MP4TrackId a, const AccessUnit& u, uint32_t ticks,
                          const Bytes& pcm, size_t i) {
  const uint32_t pair[2] = {uint32_t(i), 164};
  if (!MP4WriteSample(h, v, u.sample.data(), uint32_t(u.sample.size()), ticks, 0, u.sync, u.sync, 2, 0, pair)) {
    return false;
  }
  // Wraps around so that 320 bytes are left to read from any offset; pcm must be longer than 320
  // bytes. With 8000 bytes, frame 24 starts again at 0.
  size_t at = (i * 320) % (pcm.size() - 320);
  return MP4WriteSample(h, a, pcm.data() + at, 160, 160, 0, true, false, 1, 0, nullptr) &&
         MP4WriteSample(h, a, pcm.data() + at + 160, 160, 160, 0, true, false, 1, 0, nullptr);
}

}  // namespace vnx::test
