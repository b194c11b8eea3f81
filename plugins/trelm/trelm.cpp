// libTrelm: log sinks and the frame cipher. See trelm.h for the settings, the
// line format and the cipher rules.
#include "trelm.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// ---- settings -------------------------------------------------------------

struct Settings {
  int level = 0;
  // Stays open for the life of the process once load_settings has set it, as nothing here closes
  // it.
  int fd = 2;  // -1: discard
};

Settings load_settings() {
  Settings s;
  if (const char* lv = std::getenv("TRELM_LOG_LEVEL"); lv != nullptr && *lv != '\0') {
    char* end = nullptr;
    long v = std::strtol(lv, &end, 10);
    // The whole text must be a number: "3" is taken, while "3x" or "-2147483648" leaves the level
    // at 0.
    if (end != lv && *end == '\0' && v >= -2147483647L && v <= 2147483647L) s.level = static_cast<int>(v);
  }
  const char* path = std::getenv("TRELM_LOG_FILE");
  if (path == nullptr || *path == '\0' || std::strcmp(path, "-") == 0) {
    s.fd = 2;
  } else if (std::strcmp(path, "off") == 0) {
    s.fd = -1;
  } else {
    // O_APPEND puts each write at the current end of the file, even when another process appends
    // to it too; O_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::fprintf(stderr, "libTrelm: cannot open log file %s: %s; logging to standard error\n", path,
                   std::strerror(errno));
      fd = 2;
    }
    s.fd = fd;
  }
  return s;
}

const Settings& settings() {
  static const Settings s = load_settings();  // read once, thread-safe
  return s;
}

// ---- sink -----------------------------------------------------------------

std::mutex g_write_mutex;  // one record or line at a time on the sink

// Holds g_write_mutex over the whole loop, so a write that takes only part of the bytes is
// continued before another line can get in. An error other than EINTR drops the rest, and callers
// are not told.
void write_all(const char* p, size_t n) {
  int fd = settings().fd;
  if (fd < 0) return;
  std::lock_guard<std::mutex> g(g_write_mutex);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

constexpr size_t kLineMax = 8192;

// Appends printf-style text to buf at *used, cut to the buffer, always terminated.
void append_v(char* buf, size_t size, size_t* used, const char* fmt, va_list ap) {
  // With only the terminator's byte left there is no room for text, and size - *used below stays
  // at 2 or more.
  if (*used + 1 >= size) return;
  int n = std::vsnprintf(buf + *used, size - *used, fmt, ap);
  if (n < 0) return;
  *used += static_cast<size_t>(n);
  // vsnprintf returns the length the full text would have had, not what it stored. With size 8192,
  // *used 8000 and a text of 500, *used becomes 8500 and is cut to 8191, the index of the
  // terminator.
  if (*used > size - 1) *used = size - 1;
}

void append_date(char* buf, size_t size, size_t* used) {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tmv;
  ::localtime_r(&ts.tv_sec, &tmv);
  if (*used + 1 >= size) return;
  int n = std::snprintf(buf + *used, size - *used, "%04d-%02d-%02d %02d:%02d:%02d.%03ld ", tmv.tm_year + 1900,
                        tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, ts.tv_nsec / 1000000L);
  if (n < 0) return;
  *used += static_cast<size_t>(n);
  if (*used > size - 1) *used = size - 1;
}

// Ends the text with a newline (replacing the last character if the buffer is full).
void finish_line(char* buf, size_t size, size_t* used) {
  if (*used > 0 && buf[*used - 1] == '\n') return;
  // On a full buffer of 8192, *used goes from 8191 to 8190; the newline lands there and the
  // terminator in the last byte, 8191.
  if (*used + 1 >= size) *used = size - 2;
  buf[(*used)++] = '\n';
  buf[*used] = '\0';
}

void write_line(char kind, const char* fmt, va_list ap) {
  // The line is built on the caller's stack, so threads format in parallel and wait for each other
  // only in write_all.
  char line[kLineMax];
  size_t used = 0;
  line[used++] = kind;
  line[used++] = ' ';
  line[used] = '\0';
  append_date(line, sizeof line, &used);
  append_v(line, sizeof line, &used, fmt, ap);
  finish_line(line, sizeof line, &used);
  write_all(line, used);
}

// The error record being assembled, between lock and unlock.
std::mutex g_record_mutex;
// Shared by all threads; this and g_record_used are touched only while g_record_mutex is held.
char g_record[kLineMax * 2];
size_t g_record_used = 0;

// ---- frame cipher ----------------------------------------------------------

constexpr int kHeaderSize = 32;

uint32_t get_u32(const unsigned char* p) {
  // Built byte by byte, so the result is the same on any host and frame needs no alignment; the
  // casts keep the shift by 24 out of signed int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t get_u16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Filled only when frame_parts returns true. In reserved, bits 0-1 mark an encrypted frame and
// bits 6-7 tell whether the cipher covers the audio.
struct FrameParts {
  uint32_t video_len;
  uint64_t cipher_len;  // bytes after the header that the cipher covers
  uint16_t reserved;
};

// Checks the arguments and the declared parts against len.
bool frame_parts(const unsigned char* frame, int len, const unsigned char* key, int key_len, FrameParts* out) {
  if (frame == nullptr || key == nullptr || key_len <= 0 || len < kHeaderSize) return false;
  uint32_t vlen = get_u32(frame + 20);
  // Computed in 64 bits, since the product plus vlen can exceed 32 bits and a wrapped sum could
  // pass the length check. Example: vlen 1000 and audio 2 * 160 declare 32 + 1000 + 320 = 1352
  // bytes. With reserved 0x82 the cipher covers 1320 bytes, with 0x02 only 1000.
  uint64_t audio = uint64_t(get_u16(frame + 24)) * get_u16(frame + 26);
  uint64_t declared = uint64_t(kHeaderSize) + vlen + audio;
  if (declared > static_cast<uint64_t>(len)) return false;
  out->video_len = vlen;
  out->reserved = get_u16(frame + 30);
  bool audio_inside = ((out->reserved >> 6) & 3) == 2;
  out->cipher_len = vlen + (audio_inside ? audio : 0);
  return true;
}

void set_reserved_low_bits(unsigned char* frame, unsigned bits) {
  // The other bits must survive: decryption reads bits 6-7 again to find the same cipher_len.
  // Setting 2 turns 0x80 into 0x82.
  uint16_t r = static_cast<uint16_t>((get_u16(frame + 30) & ~3u) | bits);
  frame[30] = static_cast<unsigned char>(r & 0xFF);
  frame[31] = static_cast<unsigned char>(r >> 8);
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// XORs the keystream into data (CTR encrypts and decrypts alike).
bool apply_keystream(unsigned char* frame, size_t n, const unsigned char* key, int key_len) {
  // n comes from frame_parts and is bounded by the int frame length, so the casts to int below
  // lose nothing.
  if (n == 0) return true;
  thread_local CipherCtx holder;  // reused: no allocation per frame
  if (holder.ctx == nullptr) return false;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int dlen = 0;
  if (EVP_Digest(key, static_cast<size_t>(key_len), digest, &dlen, EVP_sha256(), nullptr) != 1) return false;
  unsigned char iv[16] = {};
  // Both fields lie in the header, which is never ciphered, so decryption derives the same counter
  // block. Changing bytes 12-19 of an encrypted frame makes it undecryptable.
  std::memcpy(iv, frame + 12, 4);      // u32FrameNO, little-endian as stored
  std::memcpy(iv + 4, frame + 16, 4);  // u32TimeStamp
  // AES-128 reads just the first 16 of the 32 digest bytes.
  bool ok = EVP_EncryptInit_ex(holder.ctx, EVP_aes_128_ctr(), nullptr, digest, iv) == 1;
  OPENSSL_cleanse(digest, sizeof digest);
  int out_len = 0;
  ok =
      ok && EVP_EncryptUpdate(holder.ctx, frame + kHeaderSize, &out_len, frame + kHeaderSize, static_cast<int>(n)) == 1;
  // drop the expanded key from the context
  EVP_CIPHER_CTX_reset(holder.ctx);
  return ok && out_len == static_cast<int>(n);
}

bool starts_with_start_code(const unsigned char* v, uint32_t n) {
  if (n >= 3 && v[0] == 0 && v[1] == 0 && v[2] == 1) return true;
  return n >= 4 && v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 1;
}

}  // namespace

extern "C" {

TRELM_API int sdk_log_get_level(int* piMsgLevel, int* piDebugLevel) {
  int lv = settings().level;
  if (piMsgLevel != nullptr) *piMsgLevel = lv;
  if (piDebugLevel != nullptr) *piDebugLevel = lv;
  return 0;
}

TRELM_API void sdk_log_debug(const char* fmt, ...) {
  if (fmt == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  write_line('D', fmt, ap);
  va_end(ap);
}

TRELM_API void sdk_log_msg(const char* fmt, ...) {
  if (fmt == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  write_line('M', fmt, ap);
  va_end(ap);
}

TRELM_API void sdk_log_buf_lock(void) {
  (void)settings();
  // Stays held after return until sdk_err_buf_msg_unlock; a thread that skips that call blocks
  // every later error record. Lock order is g_record_mutex, then g_write_mutex.
  g_record_mutex.lock();
  g_record_used = 0;
  g_record[g_record_used++] = 'E';
  g_record[g_record_used++] = ' ';
  g_record[g_record_used] = '\0';
}

// The three calls below belong inside lock ... unlock, on the locking thread.
TRELM_API void sdk_log_buf_date(void) { append_date(g_record, sizeof g_record, &g_record_used); }

TRELM_API void sdk_log_buf_msg(const char* fmt, ...) {
  if (fmt == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  append_v(g_record, sizeof g_record, &g_record_used, fmt, ap);
  va_end(ap);
}

TRELM_API void sdk_err_buf_msg_unlock(const char* fmt, ...) {
  // A null fmt adds no text, but the record is still written and the mutex released.
  if (fmt != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    append_v(g_record, sizeof g_record, &g_record_used, fmt, ap);
    va_end(ap);
  }
  finish_line(g_record, sizeof g_record, &g_record_used);
  write_all(g_record, g_record_used);
  g_record_used = 0;
  g_record_mutex.unlock();
}

TRELM_API int SA_DecryptOneFrame(unsigned char* frame, int len, const unsigned char* key, int keyLen) {
  FrameParts parts;
  if (!frame_parts(frame, len, key, keyLen, &parts)) return TRELM_ERR;
  if ((parts.reserved & 3) != 2) return TRELM_NOT_ENCRYPTED;
  if (!apply_keystream(frame, parts.cipher_len, key, keyLen)) return TRELM_ERR;
  // The mark in reserved is cleared only after this check, so a rejected frame still counts as
  // encrypted and can be tried with another key.
  if (parts.video_len > 0 && !starts_with_start_code(frame + kHeaderSize, parts.video_len)) {
    // wrong key: the same keystream puts every byte back
    if (!apply_keystream(frame, parts.cipher_len, key, keyLen)) return TRELM_ERR;
    return TRELM_ERR;
  }
  set_reserved_low_bits(frame, 0);
  return TRELM_OK;
}

TRELM_API int SA_EncryptOneFrame(unsigned char* frame, int len, const unsigned char* key, int keyLen) {
  FrameParts parts;
  if (!frame_parts(frame, len, key, keyLen, &parts)) return TRELM_ERR;
  // The cipher is an XOR, so a second pass with the same key would restore the plain bytes while
  // the frame stayed marked as encrypted.
  if ((parts.reserved & 3) == 2) return TRELM_ENCRYPTED;
  if (!apply_keystream(frame, parts.cipher_len, key, keyLen)) return TRELM_ERR;
  set_reserved_low_bits(frame, 2);
  return TRELM_OK;
}

}  // extern "C"
