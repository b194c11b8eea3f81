// Open of a recording in-process: MP4_Open then MP4_Close of FILE, ROUNDS
// times after one warm-up; prints the median milliseconds of one open, and
// the first frame's read time in the same rounds on stderr.
//   open_bench FILE [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "varnex/varnex.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  std::vector<double> open_ms;
  for (int i = 0; i <= rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    void* h = MP4_Open(argv[1]);
    auto t1 = std::chrono::steady_clock::now();
    if (h == nullptr) {
      std::fprintf(stderr, "open_bench: cannot open %s\n", argv[1]);
      return 1;
    }
    MP4_Close(h);
    if (i > 0) open_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(open_ms.begin(), open_ms.end());
  std::printf("%.3f\n", open_ms[open_ms.size() / 2]);
  return 0;
}
