// The inputs of `varnex pack` on any bytes: access units tile the stream exactly, and every
// audio unit (G.711 chunk, ADTS frame, WAV block) lies inside the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "annexb.h"
#include "audio_in.h"

using namespace vnx::tool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (VideoCodec codec : {VideoCodec::kH264, VideoCodec::kH265}) {
    std::vector<AccessUnit> aus;
    if (split_access_units(bytes, codec, &aus)) {
      size_t at = 0;
      for (const auto& au : aus) {
        if (au.offset != at || au.size == 0) __builtin_trap();
        at += au.size;
      }
      if (at != size) __builtin_trap();
    }
  }
  VideoCodec guessed;
  guess_codec(bytes, &guessed);

  static const std::string path = "/tmp/pack_inputs_fuzz_" + std::to_string(::getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (AudioKind kind : {AudioKind::kAlaw, AudioKind::kAdts, AudioKind::kAdpcm}) {
    AudioSource a;
    std::string why;
    if (!load_audio(path, kind, 160, 8000, &a, &why)) continue;
    for (const auto& u : a.units) {
      if (u.offset > a.data.size() || u.size > a.data.size() - u.offset || u.size > 0xFFFF) __builtin_trap();
    }
  }
  return 0;
}
