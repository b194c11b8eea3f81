// What GStreamer makes of a file: the second real peer beside FFmpeg.
#pragma once

#include <cstdint>
#include <filesystem>

namespace vnx::test {

// Samples (per channel) GStreamer's qtdemux and decodebin give for the first
// audio track; -1 when the pipeline fails.
int64_t gst_audio_samples(const std::filesystem::path& file);
// Times an audio sink playing the first audio track in real time warns of an
// unexpected discontinuity in the time stamps and resyncs; -1 when the
// pipeline fails or no audio sink can run here.
int gst_audio_resyncs(const std::filesystem::path& file);

}  // namespace vnx::test
