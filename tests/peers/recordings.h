// Our recordings of FFmpeg-made streams, each beside its twin: the same
// streams muxed by FFmpeg. Outside players are to play the two alike.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace vnx::test {

// How our file is made from the streams.
enum class Made {
  kRecorded,         // varnex pack, varnex record
  kFinishedOften,    // the same with --finish-every
  kRepaired,         // a recorder killed before closing, then varnex repair
  kFinishedRepaired  // a recorder finishing every few seconds, killed, then varnex repair
};

struct RecordingCase {
  const char* name;
  const char* video;  // h264, h265
  const char* audio;  // aac8k, aac16k, alaw, mulaw
  Made made;
};

// The sources (make_fixtures.sh): six seconds of 160x120 pictures at 25 per
// second, a key frame every second; the audio a 440 Hz tone sounding in every
// even second.
constexpr int kClipFrames = 150;
constexpr int kClipWidth = 160, kClipHeight = 120;

extern const std::vector<RecordingCase> kRecordingCases;
void PrintTo(const RecordingCase& c, std::ostream* os);

struct Recording {
  std::filesystem::path ours;
  std::filesystem::path twin;
  std::string failure;  // what went wrong making them; empty when both are there
};

// Makes the case's two files in dir from the sources of make_fixtures.sh.
Recording make_recording(const RecordingCase& c, const std::filesystem::path& dir);

}  // namespace vnx::test
