// The private stream file reader on any bytes: every frame it hands out lies inside the file,
// and a frame in memory is split only within its buffer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "privstream/privstream.h"

namespace ps = vnx::privstream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (bool check : {true, false}) {
    ps::FrameView v;
    if (ps::parse_frame(bytes, &v, check) == ps::Status::kOk) {
      if (v.bytes.data() != data || v.bytes.size() > size) __builtin_trap();
      if (v.video.size() + v.audio.size() + ps::kFrameHeaderSize != v.bytes.size()) __builtin_trap();
      for (size_t i = 0; i <= v.header.u16AFrames; ++i) {
        auto part = v.audio_part(i);
        if (!part.empty() &&
            (part.data() < v.audio.data() || part.data() + part.size() > v.audio.data() + v.audio.size())) {
          __builtin_trap();
        }
      }
      ps::is_virtual(v.bytes);
    }
  }

  static const std::string path = "/tmp/privstream_fuzz_" + std::to_string(::getpid()) + ".sdv";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  ps::Reader r;
  if (r.open(path) == ps::Status::kOk) {
    uint64_t total = ps::kHeadSize;
    ps::FrameView v;
    while (r.next(&v) == ps::Status::kOk) {
      total += v.bytes.size();
      if (total > size || r.position() != total) __builtin_trap();
    }
  }
  return 0;
}
