// Test helpers for recordings: Annex B streams cut into access units, private
// frames made from them, and what FFmpeg says about the files written.
#pragma once

#include "files.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "varnex/varnex.h"

namespace vnx::test {

enum class Codec { kH264, kH265 };

struct AccessUnit {
  std::vector<uint8_t> bytes;  // Annex B, start codes included
  bool key = false;            // IDR (H.264) or IRAP (H.265)
};

// Cuts an elementary stream into access units.
std::vector<AccessUnit> split_access_units(const std::vector<uint8_t>& es, Codec codec);

// NAL units of an Annex B buffer (start codes excluded).
struct Nal {
  size_t offset;
  size_t size;
};
std::vector<Nal> split_nals(const std::vector<uint8_t>& es);

// A private frame: header, video, audio.
std::vector<uint8_t> make_frame(const std::vector<uint8_t>& video, uint32_t frame_no, uint32_t time_ms, bool key,
                                uint16_t reserved = 0, const std::vector<uint8_t>& audio = {},
                                uint16_t audio_frames = 0, uint8_t acoder = 0);

SDVFileHead make_head(uint16_t fps, uint16_t width, uint16_t height, uint16_t mode);

// MD5 column of `ffmpeg -f framemd5` of a file (decoded frames, in order);
// extra_in goes before -i. Empty on a decoding error (any message at all).
std::vector<std::string> frame_md5s(const std::filesystem::path& p, const std::string& extra_in = "");
// The video stream of an MP4 as FFmpeg takes it out, in Annex B form.
std::filesystem::path extract_annexb(const std::filesystem::path& mp4, Codec codec);

struct Packet {
  int64_t dts = 0;
  int64_t duration = 0;
  int64_t size = 0;
  bool key = false;
};
// Video packets of the first video stream as ffprobe reports them (time base 1/90000).
std::vector<Packet> video_packets(const std::filesystem::path& mp4);
// The sample table of the first track of an MP4 as stored (FFmpeg hides
// empty samples and rewrites zero durations, so tables are read directly).
struct SampleTable {
  std::vector<uint64_t> durations;  // stts, one per sample
  std::vector<uint32_t> sizes;      // stsz
  std::vector<uint32_t> sync;       // stss sample numbers (1-based); empty: no stss
  bool has_stss = false;
  bool has_ctts = false;
};
SampleTable read_sample_table(const std::filesystem::path& mp4, const std::string& handler = "vide");

// Per-sample records kept beside the samples (moov/udta/vnxe/vxsr): for
// each, { sample id, encrypted flag, audio-inside flag, audio frames, audio
// frame size }.
std::vector<std::vector<uint32_t>> read_sample_records(const std::filesystem::path& mp4);

// One field of the first video stream (ffprobe -show_entries stream=FIELD).
std::string stream_field(const std::filesystem::path& mp4, const std::string& field);

}  // namespace vnx::test
