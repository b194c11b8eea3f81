// Open of a recording in-process.
//   open_bench FILE [ROUNDS]   MP4_Open then MP4_Close of FILE, ROUNDS times after
//                              one warm-up; prints the median milliseconds of one open.
//   open_bench --first FILE    one MP4_Open, the first of this process; prints its
//                              milliseconds and how far it raised the process's peak
//                              memory, in KiB ("ms kib"). Run it in fresh processes.
//   open_bench --moov FILE     the floor: the movie box read into fresh memory, the
//                              first allocation of this process; prints "ms kib".
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "varnex/varnex.h"

namespace {

using Clock = std::chrono::steady_clock;

long peak_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

uint64_t be(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Offset and size of the last top-level moov box, or false.
bool find_moov(std::FILE* f, uint64_t* at, uint64_t* size) {
  uint64_t pos = 0;
  bool found = false;
  unsigned char h[16];
  while (std::fseek(f, static_cast<long>(pos), SEEK_SET) == 0 && std::fread(h, 1, 8, f) == 8) {
    uint64_t n = be(h, 4);
    if (n == 1) {
      if (std::fread(h + 8, 1, 8, f) != 8) break;
      n = be(h + 8, 8);
    }
    if (n < 8) break;
    if (std::memcmp(h + 4, "moov", 4) == 0) {
      *at = pos;
      *size = n;
      found = true;
    }
    pos += n;
  }
  return found;
}

int first_open(const char* path) {
  const long kib0 = peak_kib();
  const auto t0 = Clock::now();
  void* h = MP4_Open(path);
  const double ms = ms_since(t0);
  const long kib1 = peak_kib();
  if (h == nullptr) {
    std::fprintf(stderr, "open_bench: cannot open %s\n", path);
    return 1;
  }
  MP4_Close(h);
  std::printf("%.3f %ld\n", ms, kib1 - kib0);
  return 0;
}

int moov_read(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  uint64_t at = 0, size = 0;
  if (f == nullptr || !find_moov(f, &at, &size)) {
    std::fprintf(stderr, "open_bench: no movie box in %s\n", path);
    return 1;
  }
  const long kib0 = peak_kib();
  const auto t0 = Clock::now();
  auto* p = static_cast<unsigned char*>(std::malloc(size));
  bool ok = p != nullptr && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fread(p, 1, size, f) == size;
  const double ms = ms_since(t0);
  const long kib1 = peak_kib();
  std::free(p);
  std::fclose(f);
  if (!ok) return 1;
  std::printf("%.3f %ld\n", ms, kib1 - kib0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS] | --first FILE | --moov FILE\n", argv[0]);
    return 2;
  }
  if (argc > 2 && std::strcmp(argv[1], "--first") == 0) return first_open(argv[2]);
  if (argc > 2 && std::strcmp(argv[1], "--moov") == 0) return moov_read(argv[2]);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  std::vector<double> open_ms;
  for (int i = 0; i <= rounds; ++i) {
    auto t0 = Clock::now();
    void* h = MP4_Open(argv[1]);
    const double ms = ms_since(t0);
    if (h == nullptr) {
      std::fprintf(stderr, "open_bench: cannot open %s\n", argv[1]);
      return 1;
    }
    MP4_Close(h);
    if (i > 0) open_ms.push_back(ms);
  }
  std::sort(open_ms.begin(), open_ms.end());
  std::printf("%.3f\n", open_ms[open_ms.size() / 2]);
  return 0;
}
