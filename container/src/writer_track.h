// One track of a file being written: its description, its sample tables and
// the project's records that belong to it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "be_bytes.h"
#include "sample_table.h"

namespace vnx::mp4 {

enum class EntryKind { kAvc1, kHev1, kHvc1, kMp4a, kAlaw, kUlaw };

using Unit = std::vector<uint8_t>;

struct AvcConfig {
  uint8_t profile = 0, compat = 0, level = 0;
  uint8_t length_size_minus_one = 3;
  std::vector<Unit> sps, pps;
};

struct HevcConfig {
  // From MP4AddH265VideoTrack; used only while no parameter set tells better.
  uint8_t arg_profile = 0, arg_compat = 0, arg_level = 0;
  uint8_t length_size_minus_one = 3;
  std::vector<Unit> vps, sps, pps;
};

struct AudioConfig {
  uint8_t object_type = 0;
  std::vector<uint8_t> dsi;
  uint32_t buffer_size = 0, max_bitrate = 0, avg_bitrate = 0;
};

// { sample id, A, B, C, D } of MP4WriteSample's per-sample record.
using SampleRecord = std::array<uint32_t, 5>;

struct WriterTrack {
  uint32_t id = 0;
  FourCC handler = 0;
  EntryKind entry = EntryKind::kAvc1;
  uint32_t time_scale = 0;
  uint64_t fixed_duration = 0;
  uint64_t duration_per_chunk = 0;
  uint16_t language = 0;  // packed ISO 639-2/T, 0 = none
  uint16_t width = 0, height = 0;
  uint16_t channels = 1;

  AvcConfig avc;
  HevcConfig hevc;
  AudioConfig audio;

  SampleTable table;
  std::vector<SampleRecord> records;
  std::map<int, std::vector<uint8_t>> extra;  // per-track records, kinds 0-3
  bool has_frame_rate = false;
  uint16_t frame_rate = 0;
  // A sample entry taken as it stands instead of one built from the configs
  // above (a track rebuilt from its set-up record).
  std::vector<uint8_t> raw_entry;

  bool is_video() const { return handler == fourcc("vide"); }
};

}  // namespace vnx::mp4
