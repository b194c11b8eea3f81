// The boxes the writer emits, one class each, sized before they are written.
#pragma once

#include <string>
#include <vector>

#include "box.h"
#include "items.h"
#include "writer_track.h"

namespace vnx::mp4 {

// The payload is two 32-bit fields plus four bytes a brand, so three compatible brands make a box
// of 8 + 8 + 12 = 28 bytes.
class FtypBox : public Box {
 public:
  FtypBox(FourCC major, uint32_t minor, std::vector<FourCC> compatible)
      : Box(fourcc("ftyp")), major_(major), minor_(minor), compatible_(std::move(compatible)) {}
  uint64_t payload_size() const override { return 8 + 4 * compatible_.size(); }
  void write_payload(ByteWriter& w) const override;

 private:
  FourCC major_;
  uint32_t minor_;
  std::vector<FourCC> compatible_;
};

// A free box of zeros (also used with type "free" over a stale movie box).
class FreeBox : public Box {
 public:
  explicit FreeBox(uint64_t zeros) : Box(fourcc("free")), zeros_(zeros) {}
  uint64_t payload_size() const override { return zeros_; }
  void write_payload(ByteWriter& w) const override { w.zeros(zeros_); }

 private:
  uint64_t zeros_;
};

// Shared by mvhd, tkhd and mdhd. version1 forces the 64-bit layout in all three; when it is false
// each box still switches by itself if its duration needs more than 32 bits.
struct MovieTimes {
  uint64_t creation = 0, modification = 0;
  bool version1 = false;
};

class MvhdBox : public FullBox {
 public:
  // The version is fixed at construction because body_size() and write_body() both go by it. A
  // duration of 5000000000 gives version 1 even when t.version1 is false.
  MvhdBox(const MovieTimes& t, uint32_t time_scale, uint64_t duration, uint32_t next_track)
      : FullBox(fourcc("mvhd"), t.version1 || duration > UINT32_MAX ? 1 : 0, 0),
        t_(t),
        time_scale_(time_scale),
        duration_(duration),
        next_track_(next_track) {}

 protected:
  // The first part holds the times, time scale and duration, which grow with the version; the
  // other 80 bytes do not. A version 0 box comes to 96 + 4 + 8 = 108 bytes.
  uint64_t body_size() const override { return (version() == 1 ? 28 : 16) + 80; }
  void write_body(ByteWriter& w) const override;

 private:
  MovieTimes t_;
  uint32_t time_scale_;
  uint64_t duration_;
  uint32_t next_track_;
};

class IodsBox : public FullBox {
 public:
  IodsBox(uint8_t audio_pl, uint8_t visual_pl, std::vector<uint32_t> tracks)
      : FullBox(fourcc("iods"), 0, 0), audio_(audio_pl), visual_(visual_pl), tracks_(std::move(tracks)) {}

 protected:
  // The 5 is the descriptor's tag byte and its four-byte length.
  uint64_t body_size() const override { return 5 + inner(); }
  void write_body(ByteWriter& w) const override;

 private:
  // Two bytes of ID and flags and five profile bytes, then nine for each track: tag, four-byte
  // length and 32-bit id. Two tracks give 25.
  uint64_t inner() const { return 7 + 9 * tracks_.size(); }
  uint8_t audio_, visual_;
  std::vector<uint32_t> tracks_;
};

class TkhdBox : public FullBox {
 public:
  // The flag value 1 marks the track as enabled.
  TkhdBox(const MovieTimes& t, const WriterTrack& track, uint64_t movie_duration)
      : FullBox(fourcc("tkhd"), t.version1 || movie_duration > UINT32_MAX ? 1 : 0, 1),
        t_(t),
        track_(track),
        duration_(movie_duration) {}

 protected:
  // Version 0 gives 80 bytes here and 92 for the whole box.
  uint64_t body_size() const override { return (version() == 1 ? 32 : 20) + 60; }
  void write_body(ByteWriter& w) const override;

 private:
  MovieTimes t_;
  // Held by reference, so the track has to outlive the box.
  const WriterTrack& track_;
  uint64_t duration_;
};

class MdhdBox : public FullBox {
 public:
  // The version is chosen from the table's duration now, but write_body reads that duration again.
  // Samples must not be added in between, or a longer duration could be cut to 32 bits.
  MdhdBox(const MovieTimes& t, const WriterTrack& track)
      : FullBox(fourcc("mdhd"), t.version1 || track.table.duration() > UINT32_MAX ? 1 : 0, 0), t_(t), track_(track) {}

 protected:
  uint64_t body_size() const override { return (version() == 1 ? 28 : 16) + 4; }
  void write_body(ByteWriter& w) const override;

 private:
  MovieTimes t_;
  const WriterTrack& track_;
};

class HdlrBox : public FullBox {
 public:
  HdlrBox(FourCC handler, std::string name, FourCC reserved0 = 0)
      : FullBox(fourcc("hdlr"), 0, 0), handler_(handler), reserved0_(reserved0), name_(std::move(name)) {}

 protected:
  // The extra byte is the zero that ends the name.
  uint64_t body_size() const override { return 20 + name_.size() + 1; }
  void write_body(ByteWriter& w) const override;

 private:
  FourCC handler_, reserved0_;
  std::string name_;
};

class VmhdBox : public FullBox {
 public:
  // The format asks for flags 1 in this box, unlike its audio counterpart below.
  VmhdBox() : FullBox(fourcc("vmhd"), 0, 1) {}

 protected:
  uint64_t body_size() const override { return 8; }
  // Zeros mean plain copy mode with no colour operand.
  void write_body(ByteWriter& w) const override { w.zeros(8); }
};

class SmhdBox : public FullBox {
 public:
  SmhdBox() : FullBox(fourcc("smhd"), 0, 0) {}

 protected:
  uint64_t body_size() const override { return 4; }
  // Zeros mean a centred balance, followed by a reserved field.
  void write_body(ByteWriter& w) const override { w.zeros(4); }
};

// dref with one self-contained "url " entry.
class DrefBox : public FullBox {
 public:
  DrefBox() : FullBox(fourcc("dref"), 0, 0) {}

 protected:
  uint64_t body_size() const override { return 4 + 12; }
  void write_body(ByteWriter& w) const override;
};

// The entries come after a 32-bit count, so the children start eight bytes into the payload,
// behind version, flags and count.
class StsdBox : public FullBox, public Children {
 public:
  StsdBox() : FullBox(fourcc("stsd"), 0, 0) {}

 protected:
  uint64_t body_size() const override { return 4 + Children::size(); }
  void write_body(ByteWriter& w) const override;
};

class VisualSampleEntryBox : public Box, public Children {
 public:
  VisualSampleEntryBox(FourCC type, uint16_t width, uint16_t height, std::string compressor)
      : Box(type), width_(width), height_(height), compressor_(std::move(compressor)) {}
  // The fixed fields take 78 bytes, and the configuration box follows them as a child.
  uint64_t payload_size() const override { return 78 + Children::size(); }
  void write_payload(ByteWriter& w) const override;

 private:
  uint16_t width_, height_;
  std::string compressor_;
};

class AvcCBox : public Box {
 public:
  explicit AvcCBox(const AvcConfig& c);
  uint64_t payload_size() const override;
  void write_payload(ByteWriter& w) const override;

 private:
  // A reference to the track's configuration, not a copy. The tail values are parsed once in the
  // constructor, so parameter sets added later would be written but not reflected in them.
  const AvcConfig& c_;
  bool high_tail_ = false;
  // These stand for 4:2:0 at 8 bits and hold when no SPS can be read.
  uint8_t chroma_ = 1, luma_depth_ = 0, chroma_depth_ = 0;
};

class HvcCBox : public Box {
 public:
  HvcCBox(const HevcConfig& c, bool complete);
  uint64_t payload_size() const override;
  void write_payload(ByteWriter& w) const override;

 private:
  const HevcConfig& c_;
  // Set for hvc1 and clear for hev1 by make_sample_entry.
  bool complete_;
  // The twelve profile, tier and level bytes, in the order in which hvcC stores them.
  uint8_t general_[12] = {0};
  uint8_t chroma_ = 1, luma_depth_ = 0, chroma_depth_ = 0;
  uint8_t sub_layers_ = 1;
  bool nested_ = false;
};

// mp4a and the QuickTime-style alaw / ulaw entries share this layout.
class AudioSampleEntryBox : public Box, public Children {
 public:
  AudioSampleEntryBox(FourCC type, uint16_t channels, uint32_t time_scale)
      : Box(type), channels_(channels), time_scale_(time_scale) {}
  // The fixed part is 28 bytes; only mp4a adds a child after it, the esds box.
  uint64_t payload_size() const override { return 28 + Children::size(); }
  void write_payload(ByteWriter& w) const override;

 private:
  uint16_t channels_;
  uint32_t time_scale_;
};

class EsdsBox : public FullBox {
 public:
  explicit EsdsBox(const AudioConfig& c) : FullBox(fourcc("esds"), 0, 0), c_(c) {}

 protected:
  uint64_t body_size() const override { return 5 + es_body(); }
  void write_body(ByteWriter& w) const override;

 private:
  // The descriptors nest, so each size contains the next one inwards, and every tag with its
  // length takes 5 bytes. With two configuration bytes dsi_desc() is 7, dc_body() 20, es_body() 34
  // and body_size() 39.
  uint64_t dsi_desc() const { return c_.dsi.empty() ? 0 : 5 + c_.dsi.size(); }
  uint64_t dc_body() const { return 13 + dsi_desc(); }
  // ES_ID and flags take 3, the decoder config header 5, and the closing SL descriptor 6.
  uint64_t es_body() const { return 3 + 5 + dc_body() + 6; }
  const AudioConfig& c_;
};

class SttsBox : public FullBox {
 public:
  // The type can be replaced so that another table of count and value pairs, such as ctts, uses
  // the same code. runs is kept by reference, so a temporary must not be passed.
  explicit SttsBox(const std::vector<Run>& runs, FourCC type = fourcc("stts")) : FullBox(type, 0, 0), runs_(runs) {}

 protected:
  uint64_t body_size() const override { return 4 + 8 * runs_.size(); }
  void write_body(ByteWriter& w) const override;

 private:
  const std::vector<Run>& runs_;
};

class StssBox : public FullBox {
 public:
  explicit StssBox(const std::vector<uint32_t>& ids) : FullBox(fourcc("stss"), 0, 0), ids_(ids) {}

 protected:
  uint64_t body_size() const override { return 4 + 4 * ids_.size(); }
  void write_body(ByteWriter& w) const override;

 private:
  const std::vector<uint32_t>& ids_;
};

// A run holds from its first chunk until the next run begins: {1, 10} then {5, 3} means ten
// samples in each of chunks 1 to 4 and three from chunk 5 on. This box owns its runs, unlike the
// other sample tables.
class StscBox : public FullBox {
 public:
  explicit StscBox(std::vector<ChunkRun> runs) : FullBox(fourcc("stsc"), 0, 0), runs_(std::move(runs)) {}

 protected:
  uint64_t body_size() const override { return 4 + 12 * runs_.size(); }
  void write_body(ByteWriter& w) const override;

 private:
  std::vector<ChunkRun> runs_;
};

class StszBox : public FullBox {
 public:
  explicit StszBox(const SampleTable& t) : FullBox(fourcc("stsz"), 0, 0), t_(t) {}

 protected:
  // The size table exists only when sizes differ; 4ull keeps the product in 64 bits.
  uint64_t body_size() const override { return 8 + (t_.sizes_vary() ? 4ull * t_.count() : 0); }
  void write_body(ByteWriter& w) const override;

 private:
  const SampleTable& t_;
};

// stco, or co64 when an offset does not fit 32 bits.
class ChunkOffsetBox : public FullBox {
 public:
  // The width is decided here, while the offsets are only referred to. They have to be final by
  // now, since one that grew past 32 bits later would be cut in an stco table.
  explicit ChunkOffsetBox(const std::vector<uint64_t>& offsets);

 protected:
  uint64_t body_size() const override { return 4 + (wide_ ? 8ull : 4ull) * offsets_.size(); }
  void write_body(ByteWriter& w) const override;

 private:
  const std::vector<uint64_t>& offsets_;
  bool wide_;
};

// meta is a full box holding boxes.
class MetaBox : public FullBox, public Children {
 public:
  MetaBox() : FullBox(fourcc("meta"), 0, 0) {}

 protected:
  uint64_t body_size() const override { return Children::size(); }
  void write_body(ByteWriter& w) const override { Children::write(w); }
};

// One metadata item, whose code is itself the box type. The optional mean and name come before the
// data values.
class IlstItemBox : public Box {
 public:
  explicit IlstItemBox(const StoredItem& item) : Box(fourcc_of(item.code)), item_(item) {}
  uint64_t payload_size() const override;
  void write_payload(ByteWriter& w) const override;

 private:
  // Static because the constructor calls it to initialise the base, before the object exists.
  static FourCC fourcc_of(const std::string& code);
  const StoredItem& item_;
};

class VxtiBox : public Box {
 public:
  VxtiBox(uint32_t track, int kind, const std::vector<uint8_t>& bytes)
      : Box(fourcc("vxti")), track_(track), kind_(kind), bytes_(bytes) {}
  // Track, kind and byte count take four bytes each, and the bytes follow unpadded.
  uint64_t payload_size() const override { return 12 + bytes_.size(); }
  void write_payload(ByteWriter& w) const override;

 private:
  uint32_t track_;
  int kind_;
  const std::vector<uint8_t>& bytes_;
};

class VxfrBox : public Box {
 public:
  VxfrBox(uint32_t track, uint16_t fps) : Box(fourcc("vxfr")), track_(track), fps_(fps) {}
  uint64_t payload_size() const override { return 6; }
  void write_payload(ByteWriter& w) const override {
    w.u32(track_);
    w.u16(fps_);
  }

 private:
  uint32_t track_;
  uint16_t fps_;
};

class VxsrBox : public Box {
 public:
  VxsrBox(uint32_t track, const std::vector<SampleRecord>& records)
      : Box(fourcc("vxsr")), track_(track), records_(records) {}
  // Two 32-bit fields, then 20 bytes a record; three records give 68. 20ull keeps the product in
  // 64 bits.
  uint64_t payload_size() const override { return 8 + 20ull * records_.size(); }
  void write_payload(ByteWriter& w) const override;

 private:
  uint32_t track_;
  const std::vector<SampleRecord>& records_;
};

// A box kept as bytes: the header and payload exactly as given.
class RawBox : public Box {
 public:
  // bytes: a whole box; its type is taken from it.
  explicit RawBox(const std::vector<uint8_t>& bytes)
      : Box(bytes.size() >= 8 ? get_be32(bytes.data() + 4) : 0), bytes_(bytes) {}
  // Box::write puts out a fresh header from the type and size, so the first 8 bytes are left out
  // here. The stored box therefore has to use the short 8-byte header. Fewer than 8 bytes give an
  // empty payload and type 0.
  uint64_t payload_size() const override { return bytes_.size() >= 8 ? bytes_.size() - 8 : 0; }
  void write_payload(ByteWriter& w) const override {
    if (bytes_.size() > 8) w.bytes(bytes_.data() + 8, bytes_.size() - 8);
  }

 private:
  const std::vector<uint8_t>& bytes_;
};

// The sample entry of a track (avc1/hev1/hvc1 with its configuration, mp4a with esds, alaw, ulaw).
std::unique_ptr<Box> make_sample_entry(const WriterTrack& t);

}  // namespace vnx::mp4
