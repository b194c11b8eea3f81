/*
 * Writes the payloads of the larger box types and picks the sample entry that suits a track. Each
 * write function has to put out exactly the number of bytes its size function announced, because
 * serialize discards the whole result on a mismatch. The AVC and HEVC configuration boxes parse
 * the parameter sets in their constructors, so sizing and writing work on settled values. Several
 * boxes only refer to track data, which has to stay alive and unchanged until writing is done.
 */
#include "boxes.h"

#include <algorithm>

#include "codec_config.h"
#include "param_sets.h"

namespace vnx::mp4 {

namespace {

void write_matrix(ByteWriter& w) {
  // The last value is 1.0 in 2.30 fixed point, while the two other ones on the diagonal are in
  // 16.16, so they differ although all three mean one.
  static constexpr uint32_t kUnity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t v : kUnity) w.u32(v);
}

// The version 0 form keeps only the low 32 bits. The box constructors test just the duration, so
// whoever fills MovieTimes has to set version1 when a time needs more.
void write_times(ByteWriter& w, bool v1, const MovieTimes& t) {
  if (v1) {
    w.u64(t.creation);
    w.u64(t.modification);
  } else {
    w.u32(static_cast<uint32_t>(t.creation));
    w.u32(static_cast<uint32_t>(t.modification));
  }
}

// Descriptor length in the four-byte form (0x80 0x80 0x80 n).
void write_descr_len(ByteWriter& w, uint64_t n) {
  // Seven bits go into each byte, and the top bit says that another byte follows. The fixed width
  // lets the size functions count four bytes without knowing n: 200 is written as 0x80 0x80 0x81
  // 0x48. Lengths must stay below 2^28.
  w.u8(static_cast<uint8_t>(0x80 | ((n >> 21) & 0x7F)));
  w.u8(static_cast<uint8_t>(0x80 | ((n >> 14) & 0x7F)));
  w.u8(static_cast<uint8_t>(0x80 | ((n >> 7) & 0x7F)));
  w.u8(static_cast<uint8_t>(n & 0x7F));
}

// Each unit has a 16-bit length in front, so units of 25 and 4 bytes take 33.
uint64_t units_size(const std::vector<Unit>& units) {
  uint64_t n = 0;
  for (const auto& u : units) n += 2 + u.size();
  return n;
}

void write_units(ByteWriter& w, const std::vector<Unit>& units) {
  for (const auto& u : units) {
    w.u16(static_cast<uint16_t>(u.size()));
    w.bytes(u.data(), u.size());
  }
}

}  // namespace

void FtypBox::write_payload(ByteWriter& w) const {
  w.code(major_);
  w.u32(minor_);
  for (FourCC c : compatible_) w.code(c);
}

void MvhdBox::write_body(ByteWriter& w) const {
  bool v1 = version() == 1;
  write_times(w, v1, t_);
  w.u32(time_scale_);
  if (v1) {
    w.u64(duration_);
  } else {
    w.u32(static_cast<uint32_t>(duration_));
  }
  w.u32(0x00010000);  // rate 1.0
  w.u16(0x0100);      // volume 1.0
  w.zeros(10);
  write_matrix(w);
  w.zeros(24);
  w.u32(next_track_);
}

void IodsBox::write_body(ByteWriter& w) const {
  w.u8(desc::kInitialObjectDescrTag);
  write_descr_len(w, inner());
  w.u16(0x004F);  // OD id 1, no URL, no inline profiles, reserved bits
  w.u8(0xFF);     // OD profile
  w.u8(0xFF);     // scene profile
  w.u8(audio_);
  w.u8(visual_);
  w.u8(0xFF);  // graphics profile
  for (uint32_t id : tracks_) {
    w.u8(desc::kEsIdIncTag);
    write_descr_len(w, 4);
    w.u32(id);
  }
}

void TkhdBox::write_body(ByteWriter& w) const {
  bool v1 = version() == 1;
  write_times(w, v1, t_);
  w.u32(track_.id);
  w.u32(0);
  if (v1) {
    w.u64(duration_);
  } else {
    w.u32(static_cast<uint32_t>(duration_));
  }
  w.zeros(8);
  w.u16(0);  // layer
  w.u16(0);  // alternate group
  // Volume is 1.0 for audio and 0 for video.
  w.u16(track_.is_video() ? 0 : 0x0100);
  w.u16(0);
  write_matrix(w);
  // Sizes are 16.16 fixed point, so a width of 1920 becomes 0x07800000.
  w.u32(track_.is_video() ? uint32_t{track_.width} << 16 : 0);
  w.u32(track_.is_video() ? uint32_t{track_.height} << 16 : 0);
}

void MdhdBox::write_body(ByteWriter& w) const {
  bool v1 = version() == 1;
  write_times(w, v1, t_);
  w.u32(track_.time_scale);
  if (v1) {
    // This duration counts in the track's own time scale, unlike the one in tkhd, which counts in
    // the movie's.
    w.u64(track_.table.duration());
  } else {
    w.u32(static_cast<uint32_t>(track_.table.duration()));
  }
  // The language is three letters of five bits each; the mask keeps the top padding bit zero.
  w.u16(track_.language & 0x7FFF);
  w.u16(0);
}

void HdlrBox::write_body(ByteWriter& w) const {
  w.u32(0);
  w.code(handler_);
  w.u32(reserved0_);
  w.zeros(8);
  w.bytes(name_.data(), name_.size());
  w.u8(0);
}

void DrefBox::write_body(ByteWriter& w) const {
  w.u32(1);
  w.u32(12);
  w.code(fourcc("url "));
  // With this flag set the entry carries no location text, which is why its size is just 12.
  w.u32(1);  // self-contained
}

void StsdBox::write_body(ByteWriter& w) const {
  w.u32(static_cast<uint32_t>(Children::count()));
  Children::write(w);
}

void VisualSampleEntryBox::write_payload(ByteWriter& w) const {
  w.zeros(6);
  w.u16(1);  // data reference index
  w.zeros(16);
  w.u16(width_);
  w.u16(height_);
  w.u32(0x00480000);
  w.u32(0x00480000);
  w.u32(0);
  w.u16(1);  // frame count
  // The field is 32 bytes wide whatever the text: a length byte, up to 31 characters, then zeros.
  // "HEVC Coding" gives 11, its letters and 20 zeros.
  uint8_t name[32] = {0};
  size_t n = std::min<size_t>(compressor_.size(), 31);
  name[0] = static_cast<uint8_t>(n);
  std::copy_n(compressor_.data(), n, name + 1);
  w.bytes(name, 32);
  w.u16(0x0018);
  w.u16(0xFFFF);
  Children::write(w);
}

// The chroma format and bit depths are needed only for profiles with the extra tail. If there is
// no SPS or it cannot be parsed, the defaults of 4:2:0 and 8 bits stay, and the tail is still
// written.
AvcCBox::AvcCBox(const AvcConfig& c) : Box(fourcc("avcC")), c_(c) {
  if (avcc::has_high_tail(c.profile)) {
    high_tail_ = true;
    AvcSpsInfo info;
    if (!c.sps.empty() && parse_avc_sps(c.sps.front().data(), c.sps.front().size(), &info)) {
      chroma_ = info.chroma_format;
      luma_depth_ = info.luma_depth_minus8;
      chroma_depth_ = info.chroma_depth_minus8;
    }
  }
}

uint64_t AvcCBox::payload_size() const {
  return avcc::kHeaderSize + 1 + units_size(c_.sps) + 1 + units_size(c_.pps) + (high_tail_ ? 4 : 0);
}

void AvcCBox::write_payload(ByteWriter& w) const {
  w.u8(avcc::kVersion);
  w.u8(c_.profile);
  w.u8(c_.compat);
  w.u8(c_.level);
  // The upper six bits are reserved and must be ones, so a four-byte length prefix (value 3) gives
  // 0xFF.
  w.u8(0xFC | (c_.length_size_minus_one & avcc::kLengthSizeMask));
  w.u8(static_cast<uint8_t>(0xE0 | (c_.sps.size() & avcc::kSpsCountMask)));
  write_units(w, c_.sps);
  w.u8(static_cast<uint8_t>(c_.pps.size()));
  write_units(w, c_.pps);
  if (high_tail_) {
    w.u8(0xFC | chroma_);
    w.u8(0xF8 | luma_depth_);
    w.u8(0xF8 | chroma_depth_);
    // No SPS extension units follow.
    w.u8(0);
  }
}

// The caller's three values are put in first as a fallback. A parsed SPS replaces all twelve
// general_ bytes and also supplies chroma format and bit depths.
HvcCBox::HvcCBox(const HevcConfig& c, bool complete) : Box(fourcc("hvcC")), c_(c), complete_(complete) {
  general_[0] = c.arg_profile;
  general_[1] = c.arg_compat;
  general_[11] = c.arg_level;
  HevcPtl ptl;
  HevcSpsInfo sps;
  if (!c.sps.empty() && parse_hevc_sps(c.sps.front().data(), c.sps.front().size(), &sps)) {
    std::copy_n(sps.ptl.general, 12, general_);
    chroma_ = sps.chroma_format;
    luma_depth_ = sps.luma_depth_minus8;
    chroma_depth_ = sps.chroma_depth_minus8;
    sub_layers_ = sps.ptl.max_sub_layers;
    nested_ = sps.ptl.temporal_id_nested;
  } else if (!c.vps.empty() && parse_hevc_vps(c.vps.front().data(), c.vps.front().size(), &ptl)) {
    // A VPS has the profile and layer data but no chroma format or bit depths, so those keep their
    // defaults.
    std::copy_n(ptl.general, 12, general_);
    sub_layers_ = ptl.max_sub_layers;
    nested_ = ptl.temporal_id_nested;
  }
}

uint64_t HvcCBox::payload_size() const {
  uint64_t n = hvcc::kHeaderSize;
  for (const auto* units : {&c_.vps, &c_.sps, &c_.pps}) {
    // A list costs a type byte and a 16-bit count besides its units. Empty lists are left out
    // here, in the array count and in the writing loop; the three must agree.
    if (!units->empty()) n += 3 + units_size(*units);
  }
  return n;
}

void HvcCBox::write_payload(ByteWriter& w) const {
  w.u8(hvcc::kVersion);
  w.bytes(general_, 12);
  w.u16(0xF000);  // min_spatial_segmentation_idc 0
  w.u8(0xFC);     // parallelismType 0
  w.u8(0xFC | (chroma_ & 3));
  w.u8(0xF8 | (luma_depth_ & 7));
  w.u8(0xF8 | (chroma_depth_ & 7));
  w.u16(0);  // avgFrameRate
  // Sub-layer count, nesting bit and length size share this byte: one layer, nested, with
  // four-byte lengths gives 8 + 4 + 3 = 0x0F.
  w.u8(static_cast<uint8_t>(((sub_layers_ & 7) << 3) | (nested_ ? 4 : 0) | (c_.length_size_minus_one & 3)));
  uint8_t arrays = 0;
  for (const auto* units : {&c_.vps, &c_.sps, &c_.pps}) arrays += units->empty() ? 0 : 1;
  w.u8(arrays);
  const std::pair<uint8_t, const std::vector<Unit>*> lists[3] = {
      {hvcc::kNalVps, &c_.vps}, {hvcc::kNalSps, &c_.sps}, {hvcc::kNalPps, &c_.pps}};
  for (const auto& [type, units] : lists) {
    if (units->empty()) continue;
    // The complete bit promises that no parameter sets of this type occur in the samples, which
    // hvc1 requires and hev1 does not.
    w.u8(static_cast<uint8_t>((complete_ ? hvcc::kArrayCompleteBit : 0) | type));
    w.u16(static_cast<uint16_t>(units->size()));
    write_units(w, *units);
  }
}

void AudioSampleEntryBox::write_payload(ByteWriter& w) const {
  w.zeros(6);
  w.u16(1);
  w.zeros(8);  // version, revision, vendor
  w.u16(channels_);
  w.u16(16);  // sample size
  w.u16(0);   // compression id
  w.u16(0);   // packet size
  w.u32(time_scale_ << 16);
  Children::write(w);
}

void EsdsBox::write_body(ByteWriter& w) const {
  w.u8(desc::kEsDescrTag);
  write_descr_len(w, es_body());
  w.u16(0);  // ES_ID
  w.u8(0);   // no dependence, URL or OCR
  w.u8(desc::kDecoderConfigDescrTag);
  write_descr_len(w, dc_body());
  w.u8(c_.object_type);
  // The stream type fills the upper six bits, the upstream bit stays 0 and the lowest bit is
  // reserved as 1.
  w.u8((desc::kStreamTypeAudio << 2) | 1);
  w.u24(c_.buffer_size);
  w.u32(c_.max_bitrate);
  w.u32(c_.avg_bitrate);
  // Without configuration bytes the whole descriptor is dropped, tag included, just as dsi_desc()
  // counts it.
  if (!c_.dsi.empty()) {
    w.u8(desc::kDecSpecificInfoTag);
    write_descr_len(w, c_.dsi.size());
    w.bytes(c_.dsi.data(), c_.dsi.size());
  }
  w.u8(desc::kSlConfigDescrTag);
  write_descr_len(w, 1);
  w.u8(2);  // predefined: MP4 file
}

void SttsBox::write_body(ByteWriter& w) const {
  w.u32(static_cast<uint32_t>(runs_.size()));
  for (const Run& r : runs_) {
    w.u32(r.count);
    w.u32(r.value);
  }
}

void StssBox::write_body(ByteWriter& w) const {
  w.u32(static_cast<uint32_t>(ids_.size()));
  for (uint32_t id : ids_) w.u32(id);
}

void StscBox::write_body(ByteWriter& w) const {
  w.u32(static_cast<uint32_t>(runs_.size()));
  for (const ChunkRun& r : runs_) {
    w.u32(r.first_chunk);
    w.u32(r.samples_per_chunk);
    w.u32(1);  // sample description index
  }
}

void StszBox::write_body(ByteWriter& w) const {
  // A zero here tells readers that a table of sizes follows; otherwise the one size holds for all
  // samples and no table is written.
  w.u32(t_.sizes_vary() ? 0 : t_.uniform_size());
  w.u32(t_.count());
  if (t_.sizes_vary()) {
    for (uint32_t s : t_.sizes()) w.u32(s);
  }
}

// The type is settled in the base initialiser, before any member exists, so wide_ is read back
// from it. The empty test has to come first, because max_element would return end() and must not
// be dereferenced. A single offset above 32 bits makes the whole table 64-bit.
ChunkOffsetBox::ChunkOffsetBox(const std::vector<uint64_t>& offsets)
    : FullBox(!offsets.empty() && *std::max_element(offsets.begin(), offsets.end()) > UINT32_MAX ? fourcc("co64")
                                                                                                 : fourcc("stco"),
              0, 0),
      offsets_(offsets),
      wide_(type() == fourcc("co64")) {}

void ChunkOffsetBox::write_body(ByteWriter& w) const {
  w.u32(static_cast<uint32_t>(offsets_.size()));
  if (wide_) {
    for (uint64_t o : offsets_) w.u64(o);
  } else {
    for (uint64_t o : offsets_) w.u32(static_cast<uint32_t>(o));
  }
}

// Codes longer than four characters are cut, and shorter ones are filled up with zero bytes.
FourCC IlstItemBox::fourcc_of(const std::string& code) {
  uint8_t b[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && i < code.size(); ++i) b[i] = static_cast<uint8_t>(code[i]);
  return get_be32(b);
}

uint64_t IlstItemBox::payload_size() const {
  uint64_t n = 0;
  if (item_.has_mean) n += 12 + item_.mean.size();
  if (item_.has_name) n += 12 + item_.name.size();
  for (const auto& d : item_.data) n += 16 + d.value.size();
  return n;
}

// The inner boxes are written by hand, with sizes that payload_size repeats: 12 is header plus
// version and flags, 16 adds the locale. A mean of 16 characters thus has size 28.
void IlstItemBox::write_payload(ByteWriter& w) const {
  auto text_box = [&](const char(&type)[5], const std::string& s) {
    w.u32(static_cast<uint32_t>(12 + s.size()));
    w.code(fourcc(type));
    w.u32(0);
    w.bytes(s.data(), s.size());
  };
  if (item_.has_mean) text_box("mean", item_.mean);
  if (item_.has_name) text_box("name", item_.name);
  for (const auto& d : item_.data) {
    w.u32(static_cast<uint32_t>(16 + d.value.size()));
    w.code(fourcc("data"));
    w.u8(d.type_set);
    w.u24(d.type_code);
    w.u32(d.locale);
    w.bytes(d.value.data(), d.value.size());
  }
}

void VxtiBox::write_payload(ByteWriter& w) const {
  w.u32(track_);
  w.u32(static_cast<uint32_t>(kind_));
  w.u32(static_cast<uint32_t>(bytes_.size()));
  w.bytes(bytes_.data(), bytes_.size());
}

void VxsrBox::write_payload(ByteWriter& w) const {
  w.u32(track_);
  w.u32(static_cast<uint32_t>(records_.size()));
  for (const SampleRecord& r : records_) {
    // The records carry no length of their own; payload_size counts 20 bytes for each, so a record
    // has to be five 32-bit words.
    for (uint32_t v : r) w.u32(v);
  }
}

// The configuration boxes keep references into t, so the track has to outlive the returned box.
std::unique_ptr<Box> make_sample_entry(const WriterTrack& t) {
  // A stored entry takes precedence over anything that could be built from the track's fields.
  if (!t.raw_entry.empty()) return std::make_unique<RawBox>(t.raw_entry);
  switch (t.entry) {
    case EntryKind::kAvc1: {
      auto e = std::make_unique<VisualSampleEntryBox>(fourcc("avc1"), t.width, t.height, "JVT/AVC Coding");
      e->add<AvcCBox>(t.avc);
      return e;
    }
    case EntryKind::kHev1:
    case EntryKind::kHvc1: {
      bool hvc1 = t.entry == EntryKind::kHvc1;
      auto e = std::make_unique<VisualSampleEntryBox>(fourcc(hvc1 ? "hvc1" : "hev1"), t.width, t.height, "HEVC Coding");
      e->add<HvcCBox>(t.hevc, hvc1);
      return e;
    }
    case EntryKind::kMp4a: {
      auto e = std::make_unique<AudioSampleEntryBox>(fourcc("mp4a"), t.channels, t.time_scale);
      e->add<EsdsBox>(t.audio);
      return e;
    }
    case EntryKind::kAlaw: return std::make_unique<AudioSampleEntryBox>(fourcc("alaw"), t.channels, t.time_scale);
    case EntryKind::kUlaw: return std::make_unique<AudioSampleEntryBox>(fourcc("ulaw"), t.channels, t.time_scale);
  }
  // Reached when no case matches. A null result must not be added to a Children list, which
  // dereferences every pointer it holds.
  return nullptr;
}

}  // namespace vnx::mp4
