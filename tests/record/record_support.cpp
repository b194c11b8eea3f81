/*
 * Cuts H.264 and H.265 elementary streams into NAL units and access units, wraps them in private
 * frames for the recorder, and reads the finished files back. Reading back takes two ways: ffmpeg
 * or ffprobe run as commands whose text is parsed, and a direct walk over the MP4 boxes of a file
 * loaded whole. The access unit splitter works on offsets that the NAL splitter gives into the
 * same buffer. The box readers return an empty result when the box or track they look for is
 * absent.
 */
#include "record_support.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "box_walk.h"
#include "peers.h"
#include "test_paths.h"

namespace vnx::test {

std::vector<Nal> split_nals(const std::vector<uint8_t>& es) {
  std::vector<Nal> nals;
  size_t n = es.size();
  size_t i = 0;
  auto next_start = [&](size_t from, size_t* sc_len) -> size_t {
    for (size_t j = from; j + 2 < n; ++j) {
      if (es[j] == 0 && es[j + 1] == 0 && es[j + 2] == 1) {
        *sc_len = 3;
        return j;
      }
    }
    // n means no further start code; sc_len is then left as it was, and the outer loop ends.
    return n;
  };
  size_t sc = 0;
  size_t s = next_start(0, &sc);
  while (s < n) {
    i = s + sc;
    size_t sc2 = 0;
    size_t e = next_start(i, &sc2);
    // The search matches three-byte codes, so the first zero of a four-byte code falls to the unit
    // before it. In 00 00 00 01 67 42 00 00 00 01 68 the second match is at 7, and trimming gives
    // the unit {4, 2}. The last unit keeps its trailing zeros.
    size_t end = e;
    while (end > i && es[end - 1] == 0 && e < n) --end;  // zeros of a four-byte start code
    nals.push_back({i, end - i});
    s = e;
    sc = sc2;
  }
  return nals;
}

std::vector<AccessUnit> split_access_units(const std::vector<uint8_t>& es, Codec codec) {
  std::vector<AccessUnit> aus;
  AccessUnit cur;
  bool cur_has_vcl = false;
  auto flush = [&] {
    if (!cur.bytes.empty()) aus.push_back(std::move(cur));
    cur = AccessUnit{};
    cur_has_vcl = false;
  };
  for (const Nal& nal : split_nals(es)) {
    // Keeps the reads of p[1] and p[2] below inside the unit; shorter units are left out of the
    // output.
    if (nal.size < 3) continue;
    const uint8_t* p = es.data() + nal.offset;
    bool vcl, first_slice, key, starts_au;
    if (codec == Codec::kH264) {
      uint32_t t = p[0] & 0x1F;
      vcl = t >= 1 && t <= 5;
      // Exp-Golomb codes zero as a single 1 bit, so the top bit after the one-byte NAL header is
      // enough.
      first_slice = vcl && (p[1] & 0x80) != 0;  // first_mb_in_slice = 0
      key = t == 5;
      starts_au = t == 6 || t == 7 || t == 8 || t == 9;
    } else {
      uint32_t t = (p[0] >> 1) & 0x3F;
      vcl = t < 32;
      // The H.265 NAL header takes two bytes; the next bit flags the first slice segment of a
      // picture.
      first_slice = vcl && (p[2] & 0x80) != 0;
      key = t >= 16 && t <= 21;
      starts_au = t == 32 || t == 33 || t == 34 || t == 35 || t == 39;
    }
    // Parameter sets, SEI and delimiters close a unit only once it holds a slice, so those ahead
    // of a picture stay with it. Further slices of the same picture have first_slice false and are
    // appended.
    if (cur_has_vcl && (starts_au || first_slice)) flush();
    static const uint8_t sc[4] = {0, 0, 0, 1};
    // Start codes are rewritten as four bytes, so the output can differ in length from the input.
    cur.bytes.insert(cur.bytes.end(), sc, sc + 4);
    cur.bytes.insert(cur.bytes.end(), p, p + nal.size);
    if (vcl) cur_has_vcl = true;
    if (key) cur.key = true;
  }
  flush();
  return aus;
}

std::vector<uint8_t> make_frame(const std::vector<uint8_t>& video, uint32_t frame_no, uint32_t time_ms, bool key,
                                uint16_t reserved, const std::vector<uint8_t>& audio, uint16_t audio_frames,
                                uint8_t acoder) {
  S_FrameHeader h{};
  h.u32FrameID = MP4_FRAME_ID;
  h.u8FrameType = key ? 0 : 1;
  h.u32FrameNO = frame_no;
  h.u32TimeStamp = time_ms;
  h.u32VStreamLen = static_cast<uint32_t>(video.size());
  h.u16AFrames = audio_frames;
  // One size stands for all sub-frames, so they should be equally long and under 65,536 bytes: 328
  // bytes in 2 sub-frames give 164.
  h.u16AFrameSize = audio_frames ? static_cast<uint16_t>(audio.size() / audio_frames) : 0;
  h.u8ACoder = acoder;
  h.reserved = reserved;
  h.u32FrameSize = static_cast<uint32_t>(32 + video.size() + audio.size());
  std::vector<uint8_t> f(sizeof(h));
  std::memcpy(f.data(), &h, sizeof(h));
  f.insert(f.end(), video.begin(), video.end());
  f.insert(f.end(), audio.begin(), audio.end());
  return f;
}

SDVFileHead make_head(uint16_t fps, uint16_t width, uint16_t height, uint16_t mode) {
  // Fields not set here stay zero, audio included; callers that record sound fill those in
  // afterwards.
  SDVFileHead h{};
  h.FrameRate = fps;
  h.Width = width;
  h.Height = height;
  h.Mode = mode;
  return h;
}

std::vector<std::string> frame_md5s(const std::filesystem::path& p, const std::string& extra_in) {
  // Any message of FFmpeg's fails the list.
  auto r = vnx::test::run_framemd5(extra_in + " -i '" + p.string() + "' -map 0:v:0", true);
  // An empty list means failure, so check for it before comparing two lists.
  if (r.status != 0 || !r.clean) return {};
  return r.md5s;
}

std::filesystem::path extract_annexb(const std::filesystem::path& mp4, Codec codec) {
  std::filesystem::path out = mp4;
  // Appended to the whole name: a.mp4 becomes a.mp4.h264 beside the source.
  out += codec == Codec::kH264 ? ".h264" : ".h265";
  std::string bsf = codec == Codec::kH264 ? "h264_mp4toannexb" : "hevc_mp4toannexb";
  std::string fmt = codec == Codec::kH264 ? "h264" : "hevc";
  run("ffmpeg -nostdin -v error -y -i '" + mp4.string() + "' -map 0:v:0 -c copy -bsf:v " + bsf + " -f " + fmt + " '" +
      out.string() + "' 2>&1");
  return out;
}

std::vector<Packet> video_packets(const std::filesystem::path& mp4) {
  std::string out;
  run("ffprobe -v error -select_streams v:0 -show_entries packet=dts,duration,size,flags -of csv=p=0 '" + mp4.string() +
          "'",
      &out);
  std::vector<Packet> pk;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    Packet p;
    std::istringstream f(line);
    std::string dts, dur, size, flags;
    // ffprobe prints columns in its own order, whatever order the entries were asked for, so these
    // reads must follow that order.
    std::getline(f, dts, ',');
    std::getline(f, dur, ',');
    std::getline(f, size, ',');
    std::getline(f, flags, ',');
    p.dts = dts.empty() || dts == "N/A" ? -1 : std::stoll(dts);
    p.duration = dur.empty() || dur == "N/A" ? -1 : std::stoll(dur);
    p.size = size.empty() ? 0 : std::stoll(size);
    p.key = flags.find('K') != std::string::npos;
    pk.push_back(p);
  }
  return pk;
}

namespace {

// The result points into the vector passed in, which must outlive it; hence the named child lists
// in the caller.
const BoxRef* find(const std::vector<BoxRef>& boxes, const std::string& type) {
  for (const BoxRef& b : boxes)
    if (b.code() == type) return &b;
  return nullptr;
}

}  // namespace

SampleTable read_sample_table(const std::filesystem::path& mp4, const std::string& handler) {
  SampleTable t;
  std::vector<uint8_t> d = read_file(mp4);
  auto top = top_boxes(d);
  const BoxRef* moov = find(top, "moov");
  if (!moov) return t;
  for (const BoxRef& trak : child_boxes(d, moov->body(), moov->end())) {
    if (trak.code() != "trak") continue;
    auto tk = child_boxes(d, trak.body(), trak.end());
    const BoxRef* mdia = find(tk, "mdia");
    if (!mdia) continue;
    auto md = child_boxes(d, mdia->body(), mdia->end());
    const BoxRef* hdlr = find(md, "hdlr");
    // The handler type follows four bytes of version and flags and four reserved ones.
    if (!hdlr || std::string(reinterpret_cast<const char*>(&d[hdlr->body() + 8]), 4) != handler) continue;
    const BoxRef* minf = find(md, "minf");
    if (!minf) continue;
    auto mi = child_boxes(d, minf->body(), minf->end());
    const BoxRef* stbl = find(mi, "stbl");
    if (!stbl) continue;
    for (const BoxRef& b : child_boxes(d, stbl->body(), stbl->end())) {
      const uint8_t* p = &d[b.body()];
      if (b.code() == "stts") {
        // Run-length pairs of count and duration are expanded: {196, 1024} becomes 196 entries of
        // 1024.
        uint32_t n = be32(p + 4);
        for (uint32_t i = 0; i < n; ++i)
          for (uint32_t k = 0; k < be32(p + 8 + 8 * i); ++k) t.durations.push_back(be32(p + 12 + 8 * i));
      } else if (b.code() == "stsz") {
        // A nonzero uniform size has no table after it; it is repeated n times, so the length of
        // sizes is the sample count either way.
        uint32_t uniform = be32(p + 4), n = be32(p + 8);
        for (uint32_t i = 0; i < n; ++i) t.sizes.push_back(uniform ? uniform : be32(p + 12 + 4 * i));
      } else if (b.code() == "stss") {
        // Tells a stss box without entries from no box at all, since sync is empty in both cases.
        t.has_stss = true;
        uint32_t n = be32(p + 4);
        for (uint32_t i = 0; i < n; ++i) t.sync.push_back(be32(p + 8 + 4 * i));
      } else if (b.code() == "ctts") {
        t.has_ctts = true;
      }
    }
    break;
  }
  return t;
}

std::vector<std::vector<uint32_t>> read_sample_records(const std::filesystem::path& mp4) {
  std::vector<std::vector<uint32_t>> recs;
  std::vector<uint8_t> d = read_file(mp4);
  BoxRef vnxe;
  if (!find_box(d, "moov/udta/vnxe", &vnxe)) return recs;
  for (const BoxRef& b : child_boxes(d, vnxe.body(), vnxe.end())) {
    if (b.code() != "vxsr" || b.end() - b.body() < 8) continue;
    uint32_t n = be32(&d[b.body() + 4]);
    // Records are five 32-bit words, 20 bytes, after an 8-byte head. The bound stops at the last
    // whole record: a 48-byte body with a count of 3 yields 2.
    for (uint32_t i = 0; i < n && b.body() + 8 + 20 * (i + 1) <= b.end(); ++i) {
      std::vector<uint32_t> r;
      for (int k = 0; k < 5; ++k) r.push_back(be32(&d[b.body() + 8 + 20 * i + 4 * k]));
      recs.push_back(r);
    }
  }
  return recs;
}

std::string stream_field(const std::filesystem::path& mp4, const std::string& field) {
  std::string out;
  // nw and nk drop the section wrapper and the key, leaving the bare value and its line end, which
  // is trimmed below.
  run("ffprobe -v error -select_streams v:0 -show_entries stream=" + field + " -of default=nw=1:nk=1 '" + mp4.string() +
          "'",
      &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace vnx::test
