// libSievoSDK.so: reads SDV files (the private stream file) through the privstream module.
#include "sievo.h"

#include <stdio_ext.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <string>

#include "privstream/privstream.h"

namespace {

namespace ps = vnx::privstream;

#define SIEVO_API extern "C" __attribute__((visibility("default")))

// Frames are read straight into the caller's buffer, with the privstream module's checks:
// every length is held against what is left of the file and against the buffer first.
struct Sievo {
  // Frames are read one after the other: a large buffer (supplied, since the C library
  // ignores the size given with a null one) turns them into few large reads.
  static constexpr size_t kReadBuffer = 1u << 20;
  std::unique_ptr<char[]> read_buffer;
  std::FILE* file = nullptr;
  std::string path;
  SDVFileHead head{};
  uint64_t size = 0;
  uint64_t pos = 0;
  bool ended = false;  // after the end or an error, the data stays ended

  ~Sievo() {
    if (file) std::fclose(file);
  }

  ps::Status open(const std::string& p) {
    path = p;
    file = std::fopen(p.c_str(), "rb");
    if (!file) return ps::Status::kIoError;
    read_buffer.reset(new (std::nothrow) char[kReadBuffer]);
    if (read_buffer) std::setvbuf(file, read_buffer.get(), _IOFBF, kReadBuffer);
    // A handle is read by one caller at a time: no stream lock on each of its two reads a frame.
    ::__fsetlocking(file, FSETLOCKING_BYCALLER);
    // A file's size from its inode: a seek to the end would move the descriptor there for a
    // moment, where a watcher of the reading's progress could see it. Others are sought.
    struct stat st {};
    if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
      size = static_cast<uint64_t>(st.st_size);
    } else {
      if (::fseeko(file, 0, SEEK_END) != 0) return ps::Status::kIoError;
      const off_t end = ::ftello(file);
      if (end < 0 || ::fseeko(file, 0, SEEK_SET) != 0) return ps::Status::kIoError;
      size = static_cast<uint64_t>(end);
    }
    uint8_t raw[ps::kHeadSize];
    if (size < ps::kHeadSize) return ps::Status::kBadHead;
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw) return ps::Status::kIoError;
    head = ps::decode_head(raw);
    pos = ps::kHeadSize;
    return ps::Status::kOk;
  }

  // kOk with *len set; kEnd; an error; or kBadArgument for a frame longer than the buffer.
  ps::Status next(uint8_t* buf, size_t buf_len, S_FrameHeader* h, size_t* len) {
    if (pos >= size) return ps::Status::kEnd;
    const uint64_t left = size - pos;
    if (left < ps::kFrameHeaderSize) return ps::Status::kTruncated;
    uint8_t raw[ps::kFrameHeaderSize];
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw) return ps::Status::kIoError;
    *h = ps::decode_frame_header(raw);
    if (h->u32FrameID != MP4_FRAME_ID) return ps::Status::kBadFrameId;
    const uint64_t total = ps::declared_frame_size(*h);
    if (total > ps::kMaxFrameSize || h->u32FrameSize != total) return ps::Status::kBadLength;
    if (total > left) return ps::Status::kTruncated;
    if (total > buf_len) {
      *len = static_cast<size_t>(total);
      return ps::Status::kBadArgument;
    }
    std::memcpy(buf, raw, sizeof raw);
    const size_t rest = static_cast<size_t>(total) - sizeof raw;
    if (rest > 0 && std::fread(buf + sizeof raw, 1, rest, file) != rest) return ps::Status::kIoError;
    const ps::Status st = ps::parse_frame(std::span<const uint8_t>(buf, static_cast<size_t>(total)), nullptr);
    if (st != ps::Status::kOk) return st;
    pos += total;
    *len = static_cast<size_t>(total);
    return ps::Status::kOk;
  }
};

std::mutex g_lock;
std::set<Sievo*>& live() {
  static std::set<Sievo*> handles;
  return handles;
}

bool is_live(Sievo* s) {
  std::lock_guard<std::mutex> lock(g_lock);
  return live().count(s) != 0;
}

void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

SIEVO_API int SievoStartup(void) { return SIEVO_OK; }
SIEVO_API int SievoCleanup(void) { return SIEVO_OK; }

SIEVO_API SIEVO_HANDLE SievoCreate(int type, const void* param, int param_len) {
  if (type != 0 || !param || param_len < SIEVO_OPEN_PARAM_SIZE) {
    std::fprintf(stderr, "SievoSDK: SievoCreate: invalid open parameters\n");
    return nullptr;
  }
  const auto* p = static_cast<const unsigned char*>(param);
  if (get32(p) != SIEVO_OPEN_PARAM_SIZE) {
    std::fprintf(stderr, "SievoSDK: SievoCreate: open parameters of size %u\n", get32(p));
    return nullptr;
  }
  const char* path = reinterpret_cast<const char*>(p + SIEVO_OPEN_PATH_OFFSET);
  const void* nul = std::memchr(path, 0, SIEVO_OPEN_PATH_MAX);
  if (!nul || nul == path) {
    std::fprintf(stderr, "SievoSDK: SievoCreate: the path is empty or not terminated in its field\n");
    return nullptr;
  }
  try {
    auto s = std::make_unique<Sievo>();
    const ps::Status st = s->open(std::string(path, static_cast<const char*>(nul)));
    if (st != ps::Status::kOk) {
      std::fprintf(stderr, "SievoSDK: cannot open %s: %s\n", s->path.c_str(), ps::status_text(st));
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    live().insert(s.get());
    return s.release();
  } catch (...) {
    std::fprintf(stderr, "SievoSDK: SievoCreate: out of memory\n");
    return nullptr;
  }
}

SIEVO_API int SievoDestroy(SIEVO_HANDLE h) {
  auto* s = static_cast<Sievo*>(h);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!s || live().erase(s) == 0) return SIEVO_ERR;
  }
  delete s;
  return SIEVO_OK;
}

SIEVO_API int SievoSetCommond(SIEVO_HANDLE, int, void*, int) { return SIEVO_ERR_UNSUPPORTED; }
SIEVO_API int SievoPutData(SIEVO_HANDLE, int, const void*, int) { return SIEVO_ERR_UNSUPPORTED; }
SIEVO_API int SievoCheckValidData(const void*, int) { return SIEVO_ERR_UNSUPPORTED; }
SIEVO_API int SievoTranscodingData(SIEVO_HANDLE, int, const void*, int, void*, int*) { return SIEVO_ERR_UNSUPPORTED; }

SIEVO_API int SievoGetInfo(SIEVO_HANDLE h, int, void* info, int info_len) {
  auto* s = static_cast<Sievo*>(h);
  if (!is_live(s) || !info || info_len < SIEVO_STREAM_INFO_SIZE) return SIEVO_ERR;
  auto* o = static_cast<unsigned char*>(info);
  std::memset(o, 0, SIEVO_STREAM_INFO_SIZE);
  const SDVFileHead& hd = s->head;
  put32(o + SIEVO_INFO_SIZE_OFS, SIEVO_STREAM_INFO_SIZE);
  put32(o + SIEVO_INFO_FRAMERATE_OFS, hd.FrameRate);
  put32(o + SIEVO_INFO_WIDTH_OFS, hd.Width);
  put32(o + SIEVO_INFO_HEIGHT_OFS, hd.Height);
  put32(o + SIEVO_INFO_MODE_OFS, hd.Mode);
  put32(o + SIEVO_INFO_HASAUDIO_OFS, hd.bAudio);
  put32(o + SIEVO_INFO_FRAMECOUNT_OFS, hd.FrameCount);
  put32(o + SIEVO_INFO_CHANNELS_OFS, hd.AChannels);
  put32(o + SIEVO_INFO_BITS_OFS, hd.BitsPerSample);
  put32(o + SIEVO_INFO_SAMPLERATE_OFS, hd.AudioSample);
  return SIEVO_OK;
}

SIEVO_API int SievoGetData(SIEVO_HANDLE h, int, void* buf, int buf_len, void* frame_info) {
  auto* s = static_cast<Sievo*>(h);
  if (!is_live(s) || !buf || buf_len < 1) return SIEVO_ERR;
  if (s->ended) return 0;
  S_FrameHeader fh{};
  size_t len = 0;
  const ps::Status st = s->next(static_cast<uint8_t*>(buf), static_cast<size_t>(buf_len), &fh, &len);
  if (st == ps::Status::kEnd) {
    s->ended = true;
    return 0;
  }
  if (st == ps::Status::kBadArgument) {
    s->ended = true;
    std::fprintf(stderr, "SievoSDK: %s: frame of %zu bytes at offset %llu is longer than the buffer (%d)\n",
                 s->path.c_str(), len, static_cast<unsigned long long>(s->pos), buf_len);
    return SIEVO_ERR;
  }
  if (st != ps::Status::kOk) {
    s->ended = true;
    std::fprintf(stderr, "SievoSDK: %s: frame at offset %llu: %s\n", s->path.c_str(),
                 static_cast<unsigned long long>(s->pos), ps::status_text(st));
    return SIEVO_ERR;
  }
  if (frame_info) {
    auto* fi = static_cast<unsigned char*>(frame_info);
    if (get32(fi) >= SIEVO_FRAME_INFO_SIZE) {
      put32(fi + 4, fh.u32FrameNO);
      put32(fi + 8, fh.u32TimeStamp);
      put32(fi + 12, fh.u8FrameType);
    }
  }
  return static_cast<int>(len);
}
