// Repair of any bytes: never a crash or a read outside the file; when it
// succeeds and the repaired file opens (set-up records of mutated bytes may
// describe tracks our reader refuses), every sample of it reads back.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "mp4v2/mp4v2.h"
#include "repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/varnex-repair-fuzz-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d != nullptr ? d : "/tmp");
  }();
  const std::string in = dir + "/in.mp4", out = dir + "/out.mp4";
  FILE* f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  unlink(out.c_str());
  if (vnx::mp4::repair_file(in, out)) {
    MP4FileHandle h = MP4Read(out.c_str());
    if (h == nullptr) return 0;
    for (uint32_t i = 0; i < MP4GetNumberOfTracks(h, nullptr, 0); ++i) {
      MP4TrackId t = MP4FindTrackId(h, static_cast<uint16_t>(i), nullptr, 0);
      MP4SampleId n = MP4GetTrackNumberOfSamples(h, t);
      for (MP4SampleId s = 1; s <= n; ++s) {
        uint8_t* buf = nullptr;
        uint32_t len = 0;
        if (!MP4ReadSample(h, t, s, &buf, &len, nullptr, nullptr, nullptr, nullptr)) __builtin_trap();
        MP4Free(buf);
      }
    }
    MP4Close(h, 0);
  }
  return 0;
}
