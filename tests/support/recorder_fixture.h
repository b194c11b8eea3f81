// Recorder-style MP4 files for tests: a real MP4 written with the container
// module, then the structures recorders add laid into it byte by byte: the
// first `free` box fields, the sample index as the last video sample (and
// the sample before it), the last `free` box fields, and for version-1 files
// the segment unit with several `mdat` boxes. The library never writes these.
#pragma once

#include "files.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vnx::test {

using Bytes = std::vector<uint8_t>;

// One access unit of an Annex B stream.
struct AccessUnit {
  Bytes annexb;      // its NAL units with start codes
  bool key = false;  // holds an IDR / IRAP picture
};
// Cuts an H.264 or H.265 Annex B stream into access units (a new unit at
// each first slice of a picture; parameter sets and SEI go with the next one).
std::vector<AccessUnit> split_access_units(const Bytes& stream, bool hevc);

// Annex B units -> a stored sample with 4-byte big-endian length prefixes,
// optionally leaving out parameter sets (and access unit delimiters).
Bytes to_length_prefixed(const Bytes& annexb, bool hevc, bool drop_param_sets);
// The parameter sets of an Annex B stream, without start codes: H.264 SPS,
// PPS; H.265 VPS, SPS, PPS (first of each).
struct ParamSets {
  Bytes vps, sps, pps;
};
ParamSets find_param_sets(const Bytes& annexb, bool hevc);
// A private sample: big-endian length of the rest, the frame number
// (little-endian), the data.
Bytes private_sample(uint32_t frame_no, const Bytes& data);

struct VideoSample {
  Bytes bytes;  // as stored
  bool sync = false;
  uint32_t duration = 3600;  // 90 kHz ticks
  bool record = false;       // per-sample record { id, A = private flag, B = audio inside, C, D }
  uint32_t encrypt = 0, audio_in_video = 0, a_frames = 0, a_frame_size = 0;
};
struct AudioSample {
  Bytes bytes;
  uint32_t duration = 0;     // audio ticks; 0 = the track's fixed duration
  bool zero_length = false;  // lasts 0 ticks, as older recorders wrote all but a frame's first sample
};

struct RecorderFile {
  bool hevc = false;
  ParamSets params;  // empty sps: the track lists no parameter sets
  uint16_t width = 320, height = 240;
  std::vector<VideoSample> video;

  uint32_t audio_type = 0;  // 0 none; 1 A-law, 2 µ-law (8 kHz tracks), 22 AAC
  uint32_t audio_rate = 8000;
  uint32_t audio_channels = 1;
  std::vector<AudioSample> audio;

  int64_t layout_version = -1;         // per-track record kind 0 of the video track; -1 none
  int64_t audio_coder_record = -1;     // kind 1, one byte; -1 none
  int64_t audio_channels_record = -1;  // kind 2, one byte; -1 none
  int64_t audio_rate_record = -1;      // kind 3, four bytes; -1 none
  uint16_t frame_rate_record = 0;      // the track's frame-rate record; 0 none

  bool first_free = true;  // fields at offsets 32..51
  uint32_t version_before = 1, enct = 0, adet = 0, videoencode = 0;

  bool sample_index = true;  // the last two video samples: a marker frame, then the index
  int32_t index_units = 2, index_unit_size = 100;
  bool hi3535 = false;  // index tail 4 bytes later
  uint64_t end_time = 1700000000;

  uint32_t version_after = 0;  // 1: several mdat boxes, segment unit, index position
  std::vector<std::pair<uint32_t, uint32_t>> segments = {{1700000000, 1700000060}, {1700000100, 1700000160}};
  size_t finish_after = 0;  // version 1: MP4WriteFinish after this many video samples (0: half way)
};

// Writes the file; false with *error set on failure.
bool write_recorder_file(const std::filesystem::path& path, const RecorderFile& spec, std::string* error);

// The index frame the builder stores (from its frame header on).
Bytes sample_index_frame(const RecorderFile& spec);

}  // namespace vnx::test
