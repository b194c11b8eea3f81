#include "inspect/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/file_access.h"
#include "base/log.h"
#include "loaders/CLS_TrelmApi.h"
#include "varnex/varnex.h"

namespace {

constexpr size_t kRequestSize = sizeof(S_MP4FileMD5);
constexpr size_t kPathSize = sizeof(S_MP4FileMD5::cFilePath);
constexpr size_t kFormOffset = offsetof(S_MP4FileMD5, uiForm);
constexpr size_t kDigestOffset = offsetof(S_MP4FileMD5, ucDigest);
constexpr int32_t kMinRequestLen = 32;
constexpr unsigned kMd5Size = 16;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Hashes from the current position to the end of the file. False when a read
// fails before the end: the digest of part of a file is no digest of it.
bool hash_to_end(void* file, uint32_t flag, uint8_t* buf, size_t size, EVP_MD_CTX* ctx) {
  bool stalled = false;     // the last read gave nothing
  bool last_short = false;  // the last read gave less than asked
  for (;;) {
    const int eof = zq_mp4_feof(file, flag);
    // Negative: the end cannot be told (operations without end-of-file and
    // tell); believed only right after a short read.
    if (eof > 0 || (eof < 0 && last_short)) return true;
    if (eof < 0 || stalled) return false;
    const size_t n = zq_mp4_fread(buf, 1, size, file, flag);
    if (n > size) return false;  // an application read claiming more than the buffer
    if (n > 0 && EVP_DigestUpdate(ctx, buf, n) != 1) return false;
    stalled = n == 0;
    last_short = n < size;
  }
}

}  // namespace

int32_t MP4_GetFileMD5(void* pvRequest, int32_t iRequestLen, uint32_t uiFlag) {
  if (pvRequest == nullptr || iRequestLen < kMinRequestLen) return -1;
  // As every entry that takes a file name: the log's library first.
  if (LoadOSSDK() != 0) VNX_MESSAGE("LoadOSSDK Faild!");
  const size_t len = static_cast<size_t>(iRequestLen) < kRequestSize ? static_cast<size_t>(iRequestLen) : kRequestSize;

  // The work record: the part the request does not cover stays zero, and the
  // path always ends inside its field.
  std::unique_ptr<uint8_t[]> rec(new (std::nothrow) uint8_t[kRequestSize]());
  if (rec == nullptr) {
    VNX_ERROR("MP4_GetFileMD5 malloc faild!");
    return -1;
  }
  std::memcpy(rec.get(), pvRequest, len);
  rec[kPathSize - 1] = 0;
  const char* path = reinterpret_cast<const char*>(rec.get());

  // Only regular files: a device or a FIFO may never end (and a FIFO's open waits for a writer).
  const char* kind = vnx::not_regular_file(path, uiFlag);
  void* file = kind == nullptr ? zq_mp4_fopen(path, "rb", uiFlag) : nullptr;
  if (file != nullptr && (kind = vnx::not_regular_file(file, uiFlag)) != nullptr) {
    zq_mp4_fclose(file, uiFlag);
    file = nullptr;
  }
  if (file == nullptr) {
    VNX_ERROR(" MP4_GetFileMD5 open file %s faild!", path);
    if (kind != nullptr) VNX_MESSAGE("%s is %s, not a regular file", path, kind);
    return -1;
  }
  // Reads through the application's operations keep their 2048 bytes.
  const size_t read_size =
      vnx::file_operate_in_use(uiFlag) ? vnx::inspect::kDigestOperateReadSize : vnx::inspect::kDigestRuntimeReadSize;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[read_size]);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (buf == nullptr || ctx == nullptr) {
    VNX_ERROR("MP4_GetFileMD5 malloc faild!");
    zq_mp4_fclose(file, uiFlag);
    return -1;
  }
  if (EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    VNX_ERROR("MP4_GetFileMD5 MD5 init faild!");
    zq_mp4_fclose(file, uiFlag);
    return -1;
  }
  const bool whole = hash_to_end(file, uiFlag, buf.get(), read_size, ctx.get());
  buf.reset();
  zq_mp4_fclose(file, uiFlag);
  if (!whole) {
    VNX_ERROR(" MP4_GetFileMD5 read file %s faild!", path);
    return -1;
  }
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned md_len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &md_len) != 1 || md_len != kMd5Size) {
    VNX_ERROR("MP4_GetFileMD5 MD5 final faild!");
    return -1;
  }

  uint32_t form = 0;
  std::memcpy(&form, rec.get() + kFormOffset, sizeof form);
  uint8_t* out = rec.get() + kDigestOffset;
  if (form != MP4_MD5_FORM_TEXT) {
    std::memcpy(out, md, kMd5Size);
  } else {
    static const char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < kMd5Size; ++i) {
      out[2 * i] = static_cast<uint8_t>(kHex[md[i] >> 4]);
      out[2 * i + 1] = static_cast<uint8_t>(kHex[md[i] & 0x0F]);
    }
    out[2 * kMd5Size] = 0;
  }
  // Only the digest field goes back: the rest of the caller's request is
  // what the caller sent.
  if (len > kDigestOffset) std::memcpy(static_cast<uint8_t*>(pvRequest) + kDigestOffset, out, len - kDigestOffset);
  return 0;
}
