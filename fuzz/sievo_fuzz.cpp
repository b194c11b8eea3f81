// Fuzz target: the filter library (libSievoSDK) over a mutated SDV file: open,
// stream information, then every frame into a fixed buffer until it stops.
// The input is written to a file because the library opens by path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sievo.h"

// The library reports every bad file on stderr: close it (libFuzzer keeps its
// own and the sanitizers' output on a copy), or the log outgrows the run.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char quiet[] = "-close_fd_mask=2";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, quiet);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/varnex_sievo_fuzz_" + std::to_string(::getpid()) + ".sdv";
  static bool started = SievoStartup() == SIEVO_OK;
  if (!started) return 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  uint8_t param[SIEVO_OPEN_PARAM_SIZE] = {};
  const uint32_t psize = SIEVO_OPEN_PARAM_SIZE;
  std::memcpy(param, &psize, 4);
  std::memcpy(param + SIEVO_OPEN_PATH_OFFSET, path.c_str(), path.size() + 1);
  const int32_t one = 1;
  std::memcpy(param + 400, &one, 4);
  SIEVO_HANDLE h = SievoCreate(0, param, sizeof param);
  if (h != nullptr) {
    uint8_t info[SIEVO_STREAM_INFO_SIZE] = {};
    SievoGetInfo(h, 0, info, sizeof info);
    // a small buffer, so frames longer than it take the refusal path too
    std::vector<uint8_t> buf(4096);
    for (int i = 0; i < 10000; ++i) {
      uint8_t fi[SIEVO_FRAME_INFO_SIZE] = {};
      const uint32_t fsize = SIEVO_FRAME_INFO_SIZE;
      std::memcpy(fi, &fsize, 4);
      const int n = SievoGetData(h, 0, buf.data(), static_cast<int>(buf.size()), fi);
      if (n <= 0) break;
      if (n > static_cast<int>(buf.size())) __builtin_trap();  // longer than the buffer it was given
    }
    SievoDestroy(h);
  }
  ::unlink(path.c_str());
  return 0;
}
