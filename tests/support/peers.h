// What FFmpeg and GStreamer, the real peers, make of a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vnx::test {

// The frames FFmpeg decodes, as `ffmpeg -f framemd5` lists them.
struct FrameMd5s {
  int status = -1;                // FFmpeg's exit status
  bool clean = true;              // every line but the '#' ones is a frame line with a 32-digit md5
  std::vector<std::string> md5s;  // the md5 column of the frame lines, in order
};
// Runs `ffmpeg -nostdin -v error ARGS -f framemd5 -` under bash (ARGS: the inputs with their
// options and -map; process substitution is fine). FFmpeg's messages are read as lines too
// (and so make the result unclean) when with_messages is set, else they are dropped.
FrameMd5s run_framemd5(const std::string& args, bool with_messages = false);

// FFprobe's standard output for `ffprobe -v error WHAT -of csv=p=0 FILE`: a line for each
// stream, packet or frame WHAT shows, its values separated by commas.
std::string ffprobe_csv(const std::filesystem::path& file, const std::string& what);
// One entry of the first stream of a kind ("v", "a"), as FFprobe reads it; "" when it has none.
std::string ffprobe_entry(const std::filesystem::path& file, const char* stream, const char* entry);

// The pictures GStreamer's qtdemux and decodebin give for the first video
// track, as 8-bit 4:2:0 of the size given, each as the md5 `ffmpeg -f
// framemd5` gives the same picture; empty when the pipeline fails.
std::vector<std::string> gst_video_md5s(const std::filesystem::path& file, int width, int height);
// The first audio track as GStreamer's qtdemux and decodebin give it, mixed
// to one channel of 16-bit samples (no dithering); empty when the pipeline fails.
std::string gst_audio_s16(const std::filesystem::path& file);
// Samples (per channel) GStreamer's qtdemux and decodebin give for the first
// audio track; -1 when the pipeline fails.
int64_t gst_audio_samples(const std::filesystem::path& file);
// Times an audio sink playing the first audio track in real time warns of an
// unexpected discontinuity in the time stamps and resyncs; -1 when the
// pipeline fails or no audio sink can run here.
int gst_audio_resyncs(const std::filesystem::path& file);

}  // namespace vnx::test
