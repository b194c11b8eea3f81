// Fuzz target: arbitrary bytes opened as an MP4 file through MP4_OpenEx with
// in-memory file operations, then read frame by frame with MP4_Read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "varnex/varnex.h"

namespace {

struct Mem {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  bool open = false;
};
Mem g_file;  // one file at a time: the reader opens it more than once, in turn

void* m_open(const char*, const char*) {
  g_file.pos = 0;
  return &g_file;
}
size_t m_read(void* buf, size_t size, size_t count, void* h) {
  Mem* m = static_cast<Mem*>(h);
  if (size == 0) return 0;
  size_t want = size * count;
  size_t left = m->size - m->pos;
  size_t n = want < left ? want : left;
  std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return n / size;
}
int64_t m_tell(void* h) { return static_cast<int64_t>(static_cast<Mem*>(h)->pos); }
int m_seek(void* h, int64_t off, int origin) {
  Mem* m = static_cast<Mem*>(h);
  int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(m->pos) : static_cast<int64_t>(m->size);
  int64_t p = base + off;
  if (p < 0 || p > static_cast<int64_t>(m->size)) return -1;
  m->pos = static_cast<size_t>(p);
  return 0;
}
int m_close(void*) { return 0; }
int m_eof(void* h) { return static_cast<Mem*>(h)->pos >= static_cast<Mem*>(h)->size; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = [] {
    S_FileOperate ops{};
    ops.pfnOpen = m_open;
    ops.pfnRead = m_read;
    ops.pfnTell = m_tell;
    ops.pfnSeek = m_seek;
    ops.pfnClose = m_close;
    ops.pfnEof = m_eof;
    return MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &ops, sizeof ops) == 0;
  }();
  if (!registered) return 0;
  g_file.data = data;
  g_file.size = size;
  g_file.pos = 0;
  int option = MP4_OPEN_WITH_FILE_OPERATE;
  void* h = MP4_OpenEx("fuzz.mp4", &option, sizeof option);
  if (h == nullptr) return 0;
  static std::vector<uint8_t> buf;
  uint32_t cap = MP4_GetMaxPrivateFrameSize(h);
  // Also try a small buffer now and then, for the "too short" paths.
  if (cap > (8u << 20)) cap = 8u << 20;
  if (size & 1) cap = 64;
  buf.resize(cap < 32 ? 32 : cap);
  for (int i = 0; i < 4096 && MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size())) == 0; ++i) {
    S_FrameHeader fh;
    std::memcpy(&fh, buf.data(), sizeof fh);
    // Every frame must fit what the reader said it wrote.
    uint64_t total = 32ull + fh.u32VStreamLen + uint64_t{fh.u16AFrames} * fh.u16AFrameSize;
    if (total != fh.u32FrameSize || total > buf.size()) __builtin_trap();
  }
  S_MP4FileInfo info;
  MP4_SetFunctionConfig(h, MP4_CMD_GET_FILE_INFO, &info, sizeof info);
  MP4_Close(h);
  return 0;
}
