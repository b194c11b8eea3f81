// The recording library alone: a private stream file mapped into memory and
// handed to MP4Rt_Write frame by frame, so reading the input costs nothing.
//   record_frames_bench INPUT.sdv OUTPUT.mp4   (prints the seconds taken)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "varnex/varnex.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT.sdv OUTPUT.mp4\n", argv[0]);
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 88) return 1;
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return 1;
  const uint8_t* d = static_cast<const uint8_t*>(map);
  auto t0 = std::chrono::steady_clock::now();
  void* h = MP4Rt_Open(argv[2]);
  if (h == nullptr) return 1;
  MP4Rt_SetStreamAttribute(h, d);
  size_t pos = 88, frames = 0, failed = 0;
  while (pos + sizeof(S_FrameHeader) <= size) {
    S_FrameHeader fh;
    std::memcpy(&fh, d + pos, sizeof(fh));
    uint64_t len = 32 + uint64_t(fh.u32VStreamLen) + uint64_t(fh.u16AFrames) * fh.u16AFrameSize;
    if (len > size - pos || len > 0x7FFFFFFF) break;
    if (MP4Rt_Write(h, d + pos, static_cast<int32_t>(len), 0) < 0) ++failed;
    ++frames;
    pos += len;
  }
  MP4Rt_Close(h);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f\n", s);
  std::fprintf(stderr, "%zu frames, %zu failed\n", frames, failed);
  return failed == 0 ? 0 : 1;
}
