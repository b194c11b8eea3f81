// Audio read from FFmpeg-made files, cut into the parts that private frames carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vnx::tool {

enum class AudioKind { kAlaw, kMulaw, kAdts, kAdpcm };

// Parses "alaw", "mulaw", "adts", "adpcm" (and a few usual spellings).
bool parse_audio_kind(const std::string& word, AudioKind* kind);
// By file extension: .alaw/.al, .mulaw/.ulaw/.ul, .aac/.adts, .wav.
bool audio_kind_from_path(const std::string& path, AudioKind* kind);

struct AudioUnit {
  std::size_t offset = 0;   // into AudioSource::data
  std::size_t size = 0;     // payload bytes, prefix excluded
  std::uint64_t start = 0;  // first sample, counted from 0 at the sample rate
};

struct AudioSource {
  AudioKind kind = AudioKind::kAlaw;
  std::vector<std::uint8_t> data;  // the whole file
  std::vector<AudioUnit> units;    // G.711 chunks, ADTS frames or ADPCM blocks, in order
  std::uint32_t sample_rate = 0;
  std::uint8_t channels = 0;
  std::uint8_t acoder = 0;  // u8ACoder
  bool prefixed = false;    // G.711 / ADPCM parts carry the 00 01 L 00 prefix
  std::uint64_t total_samples = 0;
};

// Loads and cuts an audio file. G.711 is cut into `g711_bytes`-byte chunks (the last one may be
// shorter) at `g711_rate` Hz. On failure *error holds a plain-words reason.
bool load_audio(const std::string& path, AudioKind kind, std::size_t g711_bytes, std::uint32_t g711_rate,
                AudioSource* out, std::string* error);

// The whole file ("-": standard input); false with *why (the system's reason).
bool read_file(const std::string& path, std::vector<std::uint8_t>* out, std::string* why);

}  // namespace vnx::tool
