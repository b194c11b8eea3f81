// A private stream file mapped into memory and cut into its frames, for the
// benchmarks that feed MP4Rt_Write without reading costs.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "varnex/varnex.h"

struct SdvMap {
  const uint8_t* data = nullptr;
  size_t size = 0;
  struct Frame {
    size_t offset;
    size_t len;
    bool video;  // carries video (else an audio-only frame)
    uint32_t time_ms;
  };
  std::vector<Frame> frames;

  bool open(const char* path) {
    int fd = ::open(path, O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 88) return false;
    size = static_cast<size_t>(st.st_size);
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (m == MAP_FAILED) return false;
    data = static_cast<const uint8_t*>(m);
    size_t pos = 88;
    while (size - pos >= sizeof(S_FrameHeader)) {
      S_FrameHeader fh;
      std::memcpy(&fh, data + pos, sizeof fh);
      const uint64_t len = 32 + uint64_t(fh.u32VStreamLen) + uint64_t(fh.u16AFrames) * fh.u16AFrameSize;
      if (len > size - pos || len > 0x7FFFFFFF) break;
      frames.push_back({pos, static_cast<size_t>(len), fh.u32VStreamLen > 0, fh.u32TimeStamp});
      pos += len;
    }
    return !frames.empty();
  }
  const uint8_t* head() const { return data; }
};
