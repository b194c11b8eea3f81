#include "base/file_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_open.h"
#include "varnex/varnex.h"

namespace vnx {
namespace {

// One process-wide variable per slot; read without a lock (registrations
// belong before files are opened).
MP4_FileOpenFn g_pfnOpen = nullptr;
MP4_FileReadFn g_pfnRead = nullptr;
MP4_FileTellFn g_pfnTell = nullptr;
MP4_FileSeekFn g_pfnSeek = nullptr;
MP4_FileCloseFn g_pfnClose = nullptr;
MP4_FileEofFn g_pfnEof = nullptr;

// Opens without denying others reading or writing. A Linux name is a byte
// string: a UTF-8 name and its narrow form are the same bytes, so there is
// one open to try.
FILE* platform_open(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  return platform::open_shared(path, mode);
}

}  // namespace

const char* not_regular_file(const char* path, uint32_t flag) {
  return file_operate_in_use(flag) ? nullptr : platform::not_regular_file(path);
}

const char* not_regular_file(void* file, uint32_t flag) {
  return file_operate_in_use(flag) ? nullptr : platform::not_regular_file(static_cast<FILE*>(file));
}

int register_file_operate(const void* buf, int32_t len) {
  if (buf == nullptr || len < 0) return -1;
  S_FileOperate table{};
  std::memcpy(&table, buf, len < static_cast<int32_t>(sizeof table) ? static_cast<size_t>(len) : sizeof table);
  // A slot cut short by the buffer stays null: only wholly covered slots count.
  auto covered = [len](size_t offset) { return offset + sizeof(void*) <= static_cast<size_t>(len); };
  g_pfnOpen = covered(offsetof(S_FileOperate, pfnOpen)) ? table.pfnOpen : nullptr;
  g_pfnRead = covered(offsetof(S_FileOperate, pfnRead)) ? table.pfnRead : nullptr;
  g_pfnTell = covered(offsetof(S_FileOperate, pfnTell)) ? table.pfnTell : nullptr;
  g_pfnSeek = covered(offsetof(S_FileOperate, pfnSeek)) ? table.pfnSeek : nullptr;
  g_pfnClose = covered(offsetof(S_FileOperate, pfnClose)) ? table.pfnClose : nullptr;
  g_pfnEof = covered(offsetof(S_FileOperate, pfnEof)) ? table.pfnEof : nullptr;
  return 0;
}

bool file_operate_registered() {
  return g_pfnOpen != nullptr && g_pfnRead != nullptr && g_pfnSeek != nullptr && g_pfnClose != nullptr;
}

void reset_file_operate_for_tests() {
  g_pfnOpen = nullptr;
  g_pfnRead = nullptr;
  g_pfnTell = nullptr;
  g_pfnSeek = nullptr;
  g_pfnClose = nullptr;
  g_pfnEof = nullptr;
}

}  // namespace vnx

using vnx::file_operate_in_use;

void* zq_mp4_fopen(const char* pcPath, const char* pcMode, uint32_t uiFlag) {
  if (file_operate_in_use(uiFlag)) return vnx::g_pfnOpen(pcPath, "rb");
  return vnx::platform_open(pcPath, pcMode);
}

size_t zq_mp4_fread(void* pvBuf, size_t size, size_t count, void* pvFile, uint32_t uiFlag) {
  if (file_operate_in_use(uiFlag)) return vnx::g_pfnRead(pvBuf, size, count, pvFile);
  if (pvFile == nullptr) return 0;
  return std::fread(pvBuf, size, count, static_cast<FILE*>(pvFile));
}

int zq_mp4_fseek(void* pvFile, int64_t llOffset, int iOrigin, uint32_t uiFlag) {
  if (file_operate_in_use(uiFlag)) return vnx::g_pfnSeek(pvFile, llOffset, iOrigin);
  if (pvFile == nullptr) return -1;
  return vnx::platform::seek64(static_cast<FILE*>(pvFile), llOffset, iOrigin);
}

int64_t zq_mp4_ftell(void* pvFile, uint32_t uiFlag) {
  if (file_operate_in_use(uiFlag)) {
    MP4_FileTellFn tell = vnx::g_pfnTell;
    return tell != nullptr ? tell(pvFile) : -1;
  }
  if (pvFile == nullptr) return -1;
  return vnx::platform::tell64(static_cast<FILE*>(pvFile));
}

int zq_mp4_feof(void* pvFile, uint32_t uiFlag) {
  if (file_operate_in_use(uiFlag)) {
    if (vnx::g_pfnEof != nullptr) return vnx::g_pfnEof(pvFile);
    // No end-of-file slot: compare the position with the size, when tell allows it.
    MP4_FileTellFn tell = vnx::g_pfnTell;
    if (tell == nullptr) return -1;
    int64_t pos = tell(pvFile);
    if (pos < 0 || vnx::g_pfnSeek(pvFile, 0, SEEK_END) != 0) return -1;
    int64_t size = tell(pvFile);
    if (vnx::g_pfnSeek(pvFile, pos, SEEK_SET) != 0 || size < 0) return -1;
    return pos >= size ? 1 : 0;
  }
  if (pvFile == nullptr) return 1;
  return std::feof(static_cast<FILE*>(pvFile));
}

int zq_mp4_fclose(void* pvFile, uint32_t uiFlag) {
  if (file_operate_in_use(uiFlag)) return vnx::g_pfnClose(pvFile);
  if (pvFile == nullptr) return -1;
  return std::fclose(static_cast<FILE*>(pvFile));
}
