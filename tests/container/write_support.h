// Helpers of the writing-side tests: splitting FFmpeg's streams into the
// samples a recorder would write, a small box walker, and FFmpeg's view of
// a file.
#pragma once

#include "files.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "box_walk.h"
#include "mp4v2/mp4v2.h"

namespace vnx::test {

using Bytes = std::vector<uint8_t>;

// Annex B NAL units (start codes removed).
std::vector<Bytes> nal_units(const Bytes& annexb);

struct AccessUnit {
  Bytes sample;  // 4-byte length-prefixed units, parameter sets left out
  bool sync = false;
};
struct VideoStream {
  std::vector<Bytes> vps, sps, pps;  // first of each kind, in order of appearance
  std::vector<AccessUnit> units;
};
VideoStream split_h264(const Bytes& annexb);
VideoStream split_h265(const Bytes& annexb);

// ADTS frames; raw = without their 7/9-byte headers.
struct AdtsStream {
  std::vector<Bytes> frames;  // whole frames
  std::vector<Bytes> raw;
  uint32_t sample_rate = 0;
  int channels = 0;
  Bytes config;  // AudioSpecificConfig
};
AdtsStream split_adts(const Bytes& data);

// Composition offsets (in ticks per frame) of each access unit of an
// elementary stream, from the order in which FFmpeg displays its frames.
std::vector<int64_t> composition_offsets(const std::filesystem::path& es, uint32_t ticks);

// The md5 column of `ffmpeg -f framemd5` of one stream ("v:0", "a:0").
std::vector<std::string> frame_hashes(const std::string& input_args, const std::string& stream);
// The md5 of everything FFmpeg decodes from one stream (frame boundaries aside).
std::string stream_md5(const std::string& input_args, const std::string& stream);
// ffprobe's key=value entries of one stream.
std::map<std::string, std::string> probe_stream(const std::filesystem::path& file, const std::string& stream);
// FFmpeg's error output when decoding every stream (empty when clean).
std::string decode_errors(const std::filesystem::path& file);

// A writer handle as the recorder makes it (flags 3, ftyp, iods, no brand).
MP4FileHandle create_recording(const std::filesystem::path& p, uint8_t flag = 0);
// Frame i as the recorder writes it: the picture, `ticks` long, with its frame number pair (i, 164)
// for the per-sample records, then 320 bytes of the A-law track from pcm as two 160-byte samples.
bool write_recorder_frame(MP4FileHandle h, MP4TrackId v, MP4TrackId a, const AccessUnit& u, uint32_t ticks,
                          const Bytes& pcm, size_t i);

}  // namespace vnx::test
