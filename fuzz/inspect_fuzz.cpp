// Fuzz target: arbitrary bytes as a file on disk, through the inspection
// readers (format detection, recorded segments, the sample index by both
// ways) and, when it opens for playback, the signature query, the file head
// and a few seeks and reads chosen by the first bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inspect/format.h"
#include "inspect/private_layout.h"
#include "inspect/segments.h"
#include "inspect/signature.h"
#include "play/file_head.h"
#include "play/open.h"
#include "play/read.h"
#include "play/reader.h"
#include "play/seek.h"

namespace {

// A recorder's name, so that the start time is read from it too.
const std::string& path() {
  static const std::string p = [] {
    std::atexit([] { std::remove(path().c_str()); });
    return "/tmp/inspect_fuzz_" + std::to_string(::getpid()) + "_20230405061530.mp4";
  }();
  return p;
}

void reader_calls(const uint8_t* data, size_t size) {
  TMP4Dec* d = Inner_MallocTMP4Dec(path().c_str(), nullptr);
  if (d == nullptr) return;
  uint32_t* ids = nullptr;
  uint32_t len = 0;
  for (uint32_t kind : {1u, 8u}) {
    if (Inner_GetSignInfo(d->m_pMP4Handle, kind, &ids, &len) == 0) std::free(ids);
    ids = nullptr;
  }
  SDVFileHead head{};
  (void)Inner_GetFileHead(d, &head);
  uint64_t ms = 0;
  (void)Inner_GetSampleTimeMs(d, false, &ms);
  (void)Inner_GetSampleTimeMs(d, true, &ms);
  std::vector<uint8_t> frame(1u << 20);
  // Moves from the bytes at the start of the file: ops, amount, by time.
  for (size_t i = 0; i + 2 < size && i < 24; i += 3) {
    const int ops = data[i] % 4;
    const uint64_t amount = static_cast<uint64_t>(data[i + 1]) * (data[i + 2] & 0x80 ? 1000 : 7);
    if ((data[i + 2] & 0x40) != 0) {
      (void)Inner_GetVideoSampleIdByTime(d, amount);
    } else {
      (void)Inner_Seek(d, amount, ops, (data[i + 2] & 1) != 0);
    }
    (void)Inner_ReadFrame(d, frame.data(), static_cast<uint32_t>(frame.size()));
  }
  (void)Inner_FreeTMP4Dec(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path().c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;

  (void)Inner_IsMP4Format(path().c_str(), 0);
  TLogicSdvInfo info{};
  if (Inner_GetLogicSdvInfo(path().c_str(), &info) == 0) std::free(info._pcInfoBuf);
  uint8_t head[kSampleIndexHeadSize];
  uint8_t tail[kSampleIndexTailSize];
  uint8_t* units = nullptr;
  uint32_t cap = 0;
  (void)MP4_ReadSampleIndex_V3(path().c_str(), head, tail, &units, &cap);
  (void)MP4_ReadSampleIndex(path().c_str(), head, tail, &units, &cap);
  std::free(units);
  reader_calls(data, size);
  return 0;
}
