/*
 * Builds recordings for tests: it cuts Annex B streams into access units, repacks them as
 * length-prefixed samples and writes an MP4 file from a description. Writing has two stages. The
 * MP4 library first creates tracks and samples and closes the file; the file is then read back,
 * its free boxes are filled in at fixed offsets, and it is written again. The second stage depends
 * on the exact box layout that the first leaves behind, and checks it before changing a byte.
 */
#include "recorder_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "mp4v2/mp4v2.h"

namespace vnx::test {
namespace {

void put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put_be64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
// Copies the host's byte order, so the result is little-endian only on a little-endian processor.
void put_le32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put_le16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void append_be32(Bytes& b, uint32_t v) {
  uint8_t t[4];
  put_be32(t, v);
  b.insert(b.end(), t, t + 4);
}

struct Nal {
  size_t start;  // first byte after the start code
  // One past the last byte.
  size_t end;
};

// Bytes ahead of the first start code are ignored. For 00 00 01 65 00 00 00 01 41 the units are
// [3, 4) and [8, 9): the second start code is found at 5, and the zero at 4 is trimmed from the
// first unit.
std::vector<Nal> nal_units(const Bytes& s) {
  std::vector<Nal> out;
  size_t i = 0;
  size_t begin = std::string::npos;
  while (i + 3 <= s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (begin != std::string::npos) {
        size_t e = i;
        while (e > begin && s[e - 1] == 0) --e;  // trailing zeros belong to the next start code
        // Two start codes in a row give an empty unit here, with start equal to end.
        out.push_back({begin, e});
      }
      i += 3;
      begin = i;
    } else {
      ++i;
    }
  }
  // The last unit runs to the end of the data and keeps its trailing zeros. A start code with
  // nothing after it adds no unit.
  if (begin != std::string::npos && begin < s.size()) out.push_back({begin, s.size()});
  return out;
}

// Reads the first byte, so the unit must not be empty. H.265 keeps the type in the six bits above
// the lowest, H.264 in the low five: 0x40 gives 32 and 0x65 gives 5.
int nal_type(const Bytes& s, const Nal& n, bool hevc) { return hevc ? (s[n.start] >> 1) & 0x3F : s[n.start] & 0x1F; }

// Access unit delimiters (35 and 9) count as parameter sets here too, so they are dropped along
// with them.
bool is_param_set(int t, bool hevc) { return hevc ? (t >= 32 && t <= 35) : (t == 7 || t == 8 || t == 9); }

}  // namespace

std::vector<AccessUnit> split_access_units(const Bytes& s, bool hevc) {
  std::vector<AccessUnit> out;
  AccessUnit cur;
  bool has_vcl = false;
  for (const Nal& n : nal_units(s)) {
    if (n.end <= n.start) continue;
    int t = nal_type(s, n, hevc);
    bool vcl = hevc ? t < 32 : (t >= 1 && t <= 5);
    bool first_slice = false;
    // The tested bit marks the first slice of a picture: in H.265 it is a flag after the two-byte
    // header, in H.264 a leading 1 bit codes macroblock 0. Further slices of the same picture stay
    // in the current unit.
    if (vcl)
      first_slice =
          hevc ? (n.end - n.start > 2 && (s[n.start + 2] & 0x80)) : (n.end - n.start > 1 && (s[n.start + 1] & 0x80));
    bool starts_au =
        vcl ? first_slice : (hevc ? (t >= 32 && t <= 35) || t == 39 : t == 6 || t == 7 || t == 8 || t == 9);
    // A new access unit opens only once the current one holds a slice. Parameter sets and SEI in
    // front of a picture therefore stay together with that picture.
    if (starts_au && has_vcl) {
      out.push_back(std::move(cur));
      cur = AccessUnit{};
      has_vcl = false;
    }
    // Each unit is written with a four-byte start code, whatever length it had in the input.
    static const uint8_t sc[4] = {0, 0, 0, 1};
    cur.annexb.insert(cur.annexb.end(), sc, sc + 4);
    cur.annexb.insert(cur.annexb.end(), s.begin() + static_cast<long>(n.start), s.begin() + static_cast<long>(n.end));
    if (vcl) {
      has_vcl = true;
      // Key pictures are IDR slices in H.264 and the random access types 16 to 21 in H.265.
      if (hevc ? (t >= 16 && t <= 21) : t == 5) cur.key = true;
    }
  }
  // Units left over at the end without a slice are dropped, since they make no picture.
  if (has_vcl) out.push_back(std::move(cur));
  return out;
}

Bytes to_length_prefixed(const Bytes& annexb, bool hevc, bool drop_param_sets) {
  Bytes out;
  for (const Nal& n : nal_units(annexb)) {
    if (n.end <= n.start) continue;
    if (drop_param_sets && is_param_set(nal_type(annexb, n, hevc), hevc)) continue;
    // The length covers the unit only, not these four bytes: 65 11 becomes 00 00 00 02 65 11.
    append_be32(out, static_cast<uint32_t>(n.end - n.start));
    out.insert(out.end(), annexb.begin() + static_cast<long>(n.start), annexb.begin() + static_cast<long>(n.end));
  }
  return out;
}

ParamSets find_param_sets(const Bytes& annexb, bool hevc) {
  ParamSets ps;
  for (const Nal& n : nal_units(annexb)) {
    int t = nal_type(annexb, n, hevc);
    Bytes unit(annexb.begin() + static_cast<long>(n.start), annexb.begin() + static_cast<long>(n.end));
    if (hevc) {
      // The first set of each kind wins; later ones are ignored. For H.264 the vps member stays
      // empty.
      if (t == 32 && ps.vps.empty()) ps.vps = unit;
      if (t == 33 && ps.sps.empty()) ps.sps = unit;
      if (t == 34 && ps.pps.empty()) ps.pps = unit;
    } else {
      if (t == 7 && ps.sps.empty()) ps.sps = unit;
      if (t == 8 && ps.pps.empty()) ps.pps = unit;
    }
  }
  return ps;
}

Bytes private_sample(uint32_t frame_no, const Bytes& data) {
  Bytes out;
  // The big-endian length counts the 4-byte frame number and the data but not itself. With 10 data
  // bytes it is 14, and the sample is 18 bytes long.
  append_be32(out, static_cast<uint32_t>(data.size() + 4));
  uint8_t no[4];
  put_le32(no, frame_no);
  out.insert(out.end(), no, no + 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes sample_index_frame(const RecorderFile& spec) {
  const int32_t num = spec.index_units;
  const int32_t size = spec.index_unit_size;
  // Widened to 64 bits before multiplying, so a large count times a large unit size does not
  // overflow an int.
  const int64_t units = num > 0 ? int64_t{num} * size : 0;
  // Offset of the two closing words. With 2 units of 88 bytes it is 140 + 176 + 88 + 72 = 476, so
  // the frame has 484 bytes; hi3535 shifts the end by 4. Without units it is 212.
  const int64_t tail = (num >= 1 ? 140 + units + size + 72 : 212) + (spec.hi3535 ? 4 : 0);
  Bytes f(static_cast<size_t>(tail + 8), 0);
  put_le32(&f[0], 0x02000000u);
  put_le32(&f[4], static_cast<uint32_t>(f.size()));
  put_le32(&f[32], static_cast<uint32_t>(num));
  put_le32(&f[36], static_cast<uint32_t>(size));
  // SDVFileHead at 44: frame rate, size, mode.
  put_le16(&f[44], 25);
  put_le16(&f[46], spec.width);
  put_le16(&f[48], spec.height);
  put_le16(&f[50], spec.hevc ? 23 : 21);
  // Both strings are exactly 28 characters long, so the terminator is not copied; the zero-filled
  // buffer supplies one.
  std::memcpy(&f[44 + 24], spec.hevc ? "S MULTI-MEDIA STREAM (H.265)" : "S MULTI-MEDIA STREAM (H.264)", 28);
  std::memcpy(&f[132], &spec.end_time, 8);
  // A unit must have 88 bytes for the frame id at offset 84 to fit. Smaller units stay zero.
  for (int32_t i = 0; i < num && size >= 88; ++i) {
    uint8_t* u = &f[140 + static_cast<size_t>(i) * size];
    // The flags alternate 1, 8, 1, 8 from the first unit on, and the frame ids run 10, 20, 30.
    put_le32(u + 8, (i % 2) ? 8u : 1u);                   // sign flags
    put_le32(u + 84, static_cast<uint32_t>(i + 1) * 10);  // frame id
  }
  put_le32(&f[static_cast<size_t>(tail)], 0x0123ABCEu);
  put_le32(&f[static_cast<size_t>(tail) + 4], 0x600DF00Du);
  return f;
}

bool write_recorder_file(const std::filesystem::path& path, const RecorderFile& spec, std::string* error) {
  // Sets the message only if the caller passed a place for it, and returns false so that failures
  // can be returned in one statement.
  auto fail = [error](const std::string& e) {
    if (error != nullptr) *error = e;
    return false;
  };
  std::filesystem::remove(path);
  // Recorders store G.711 one sub-frame a sample.
  MP4FileHandle h =
      MP4CreateWE(path.c_str(), MP4_CREATE_64BIT_DATA | MP4_CREATE_64BIT_TIME, 1, 1, nullptr, 1, nullptr, 1, 2);
  if (h == nullptr) return fail("MP4CreateWE failed");
  MP4SetTimeScale(h, 90000);
  MP4TrackId v = 0;
  const ParamSets& ps = spec.params;
  if (spec.hevc) {
    // 3600 ticks at a time scale of 90000 make 25 frames a second.
    v = MP4AddH265VideoTrack(h, 90000, 3600, spec.width, spec.height, 1, 0x60, 90, 3, 1);
    // The presence of an SPS decides for the whole group, so a caller that gives one must fill in
    // the other sets too.
    if (v != 0 && !ps.sps.empty()) {
      MP4AddH265VideoParameterSet(h, v, ps.vps.data(), static_cast<uint16_t>(ps.vps.size()));
      MP4AddH265SequenceParameterSet(h, v, ps.sps.data(), static_cast<uint16_t>(ps.sps.size()));
      MP4AddH265PictureParameterSet(h, v, ps.pps.data(), static_cast<uint16_t>(ps.pps.size()), 1);
    }
  } else {
    uint8_t prof[3] = {66, 0xC0, 30};
    // Bytes 1 to 3 of an H.264 SPS hold profile, compatibility flags and level. The defaults above
    // serve when no SPS is given.
    if (ps.sps.size() >= 4) std::memcpy(prof, ps.sps.data() + 1, 3);
    v = MP4AddH264VideoTrack(h, 90000, 3600, spec.width, spec.height, prof[0], prof[1], prof[2], 3);
    if (v != 0 && !ps.sps.empty()) {
      MP4AddH264SequenceParameterSet(h, v, ps.sps.data(), static_cast<uint16_t>(ps.sps.size()));
      MP4AddH264PictureParameterSet(h, v, ps.pps.data(), static_cast<uint16_t>(ps.pps.size()));
    }
  }
  // Track id 0 is the library's invalid id. The handle must be closed on each failure path from
  // here on.
  if (v == 0) {
    MP4Close(h, 0);
    return fail("no video track");
  }
  MP4TrackId a = 0;
  if (spec.audio_type == 1) a = MP4AddALawAudioTrack(h, spec.audio_rate);
  if (spec.audio_type == 2) a = MP4AddULawAudioTrack(h, spec.audio_rate);
  if (spec.audio_type == 22) {
    a = MP4AddAudioTrack(h, spec.audio_rate, 1024, MP4_MPEG4_AUDIO_TYPE);
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                      24000, 22050, 16000, 12000, 11025, 8000};
    // A rate missing from the table falls back to index 11, which is 8000 Hz.
    uint32_t idx = 11;
    for (uint32_t i = 0; i < 12; ++i) {
      if (kRates[i] == spec.audio_rate) idx = i;
    }
    // Packs object type 2 (AAC LC), the rate index and the channel count from the top bit down.
    // 8000 Hz mono gives 0x1000 + 0x580 + 0x08 = 0x1588, stored as 15 88.
    uint16_t asc = static_cast<uint16_t>((2u << 11) | (idx << 7) | (spec.audio_channels << 3));
    uint8_t cfg[2] = {static_cast<uint8_t>(asc >> 8), static_cast<uint8_t>(asc)};
    if (a != 0) MP4SetTrackESConfiguration(h, a, cfg, 2);
  }
  // An audio type other than 0, 1, 2 or 22 created no track and also ends here.
  if (spec.audio_type != 0 && a == 0) {
    MP4Close(h, 0);
    return fail("no audio track");
  }
  // In these records a negative value means that the record is not written, so 0 can still be
  // stored as a real value.
  if (spec.layout_version >= 0) {
    uint32_t ver = static_cast<uint32_t>(spec.layout_version);
    Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_VERSION, reinterpret_cast<const uint8_t*>(&ver), 4);
  }
  if (spec.audio_coder_record >= 0) {
    uint8_t c = static_cast<uint8_t>(spec.audio_coder_record);
    Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_CODER, &c, 1);
  }
  if (spec.audio_channels_record >= 0) {
    uint8_t c = static_cast<uint8_t>(spec.audio_channels_record);
    Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_CHANNELS, &c, 1);
  }
  if (spec.audio_rate_record >= 0) {
    uint32_t r = static_cast<uint32_t>(spec.audio_rate_record);
    Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE, reinterpret_cast<const uint8_t*>(&r), 4);
  }
  if (spec.frame_rate_record != 0) Mp4SetSampleExtraInfoFrameRate(h, v, spec.frame_rate_record);

  // Works on a copy because the marker and index samples are appended, while the description is
  // const.
  std::vector<VideoSample> video = spec.video;
  Bytes index_sample;
  if (spec.sample_index) {
    VideoSample marker;
    // A length of 17 and the first two payload bytes; the resize fills the remaining 15 with 0x11,
    // for 21 bytes in all.
    marker.bytes = {0, 0, 0, 17, 0x06, 0xF5};
    marker.bytes.resize(4 + 17, 0x11);
    video.push_back(marker);
    Bytes frame = sample_index_frame(spec);
    // Counts the 0x06 byte as well as the frame, so a frame of 484 bytes gets a length of 485.
    append_be32(index_sample, static_cast<uint32_t>(frame.size() + 1));
    index_sample.push_back(0x06);
    index_sample.insert(index_sample.end(), frame.begin(), frame.end());
    VideoSample idx;
    idx.bytes = index_sample;
    video.push_back(idx);
  }
  // Number of samples written before the mid-file finish; 0 means no such call. By default it is
  // half of the described video, so 10 samples finish after the fifth. The appended marker and
  // index samples are not counted.
  const size_t finish_at =
      spec.version_after == 1 ? (spec.finish_after != 0 ? spec.finish_after : spec.video.size() / 2) : 0;
  for (size_t i = 0; i < video.size(); ++i) {
    const VideoSample& s = video[i];
    uint32_t pair[2] = {s.a_frames, s.a_frame_size};
    if (!MP4WriteSample(h, v, s.bytes.empty() ? nullptr : s.bytes.data(), static_cast<uint32_t>(s.bytes.size()),
                        s.duration, 0, s.sync, s.record, s.encrypt, s.audio_in_video, pair)) {
      MP4Close(h, 0);
      return fail("video sample " + std::to_string(i + 1) + " not written");
    }
    if (finish_at != 0 && i + 1 == finish_at && !MP4WriteFinish(h, 0, 0)) {
      MP4Close(h, 0);
      return fail("MP4WriteFinish failed");
    }
  }
  for (size_t i = 0; i < spec.audio.size(); ++i) {
    const AudioSample& s = spec.audio[i];
    // zero_length wins over a given duration. Without either, AAC takes 1024 ticks a frame and
    // G.711 one tick a byte: 160 bytes last 160 ticks.
    MP4Duration d = s.zero_length ? 0 : s.duration != 0 ? s.duration : (spec.audio_type == 22 ? 1024 : s.bytes.size());
    if (!MP4WriteSample(h, a, s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), d, 0, true, false, 0, 0,
                        nullptr)) {
      MP4Close(h, 0);
      return fail("audio sample " + std::to_string(i + 1) + " not written");
    }
  }
  // Closing completes the file, so it must come before the file is read back.
  MP4Close(h, 0);

  Bytes file = read_file(path);
  // The first free box starts at 24 and has its type at 28; the last one is 136 bytes long, so its
  // type is 132 from the end. The size test comes first and keeps these reads within the data.
  if (file.size() < 300 || std::memcmp(&file[28], "free", 4) != 0 ||
      std::memcmp(&file[file.size() - 132], "free", 4) != 0) {
    return fail("the container's layout is not ftyp(24), free(136) ... free(136)");
  }
  if (spec.first_free) {
    // The payload of the first free box begins at 32, after its 8-byte header. The word at 44 is
    // left as it was.
    put_be32(&file[32], spec.version_before);
    put_be32(&file[36], spec.enct);
    put_be32(&file[40], spec.adet);
    put_be32(&file[48], spec.videoencode);
  }
  if (spec.version_after == 1) {
    // The segment unit as a box of its own in front of the last free box.
    Bytes unit(16 + 8 * spec.segments.size(), 0);
    // The box header is big-endian as in the rest of the container, while the words inside the
    // unit are little-endian. Two segments make a box of 16 + 16 = 32 bytes.
    put_be32(&unit[0], static_cast<uint32_t>(unit.size()));
    std::memcpy(&unit[4], "free", 4);
    put_le32(&unit[12], 0x0123ABCFu);
    for (size_t i = 0; i < spec.segments.size(); ++i) {
      put_le32(&unit[16 + 8 * i], spec.segments[i].first);
      put_le32(&unit[20 + 8 * i], spec.segments[i].second);
    }
    // Taken before the insertion, this is the start of the last free box and becomes the offset of
    // the new unit. Only that last box moves, so offsets to earlier data stay valid. In a file of
    // 1000 bytes it is 864.
    const size_t unit_pos = file.size() - 136;
    file.insert(file.begin() + static_cast<long>(unit_pos), unit.begin(), unit.end());
    uint64_t index_pos = 0;
    if (!index_sample.empty()) {
      // Finds the index sample by its content, and the first match counts. The position found is
      // that of its length prefix.
      auto it = std::search(file.begin(), file.end(), index_sample.begin(), index_sample.end());
      if (it == file.end()) return fail("index sample not found in the file");
      index_pos = static_cast<uint64_t>(it - file.begin());
    }
    // Must be computed after the insertion, which changes the file size and may move the buffer.
    // 128 from the end is the payload of the 136-byte box, just past its header.
    uint8_t* last = &file[file.size() - 128];
    put_be32(last, 1);
    put_be64(last + 4, unit_pos);
    // Stays 0 when the file has no index sample.
    put_be64(last + 20, index_pos);
  }
  if (!write_file(path, file)) return fail("rewriting the file failed");
  return true;
}

}  // namespace vnx::test
