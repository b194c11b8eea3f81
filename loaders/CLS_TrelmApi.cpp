/*
 * Passes log text and frame decryption to functions looked up at run time in libTrelm.so. Each
 * wrapper gets the table through entries(), which loads the library if needed, so callers need no
 * prior Load(). VNX_LOADER_ENTRY then returns early if the table or the wanted function is absent.
 * A buffered log record spans several wrappers and must be written in order: lock, date, message,
 * unlock.
 */
#include "loaders/CLS_TrelmApi.h"

#include <cstdio>

#include "loaders/missing_entry.h"
#include "platform/dynlib.h"

namespace {

using GetLevelFn = int (*)(int*, int*);
using TextFn = void (*)(const char*, ...);
using VoidFn = void (*)();
using DecryptFn = int (*)(unsigned char*, int, const unsigned char*, int);

// Prints only the reason, so why has to identify the library by itself.
void report_load_failure(const char* /*file_name*/, const char* why) { std::fprintf(stderr, "%s\n", why); }

}  // namespace

// The TextFn members are variadic and expect a format string first, which is why the wrappers
// never pass caller text in that position.
struct CLS_TrelmApi::Entries {
  GetLevelFn sdk_log_get_level = nullptr;
  TextFn sdk_log_debug = nullptr;
  TextFn sdk_log_msg = nullptr;
  VoidFn sdk_log_buf_lock = nullptr;
  VoidFn sdk_log_buf_date = nullptr;
  TextFn sdk_log_buf_msg = nullptr;
  TextFn sdk_err_buf_msg_unlock = nullptr;
  DecryptFn SA_DecryptOneFrame = nullptr;
};

namespace {

// A name not found leaves only its own wrapper without effect; the remaining functions still work.
void fill_entries(vnx::platform::LibraryHandle pvModule, CLS_TrelmApi::Entries* pst) {
  using vnx::platform::find_entry;
  find_entry(pvModule, pst->sdk_log_get_level, "sdk_log_get_level");
  find_entry(pvModule, pst->sdk_log_debug, "sdk_log_debug");
  find_entry(pvModule, pst->sdk_log_msg, "sdk_log_msg");
  find_entry(pvModule, pst->sdk_log_buf_lock, "sdk_log_buf_lock");
  find_entry(pvModule, pst->sdk_log_buf_date, "sdk_log_buf_date");
  find_entry(pvModule, pst->sdk_log_buf_msg, "sdk_log_buf_msg");
  find_entry(pvModule, pst->sdk_err_buf_msg_unlock, "sdk_err_buf_msg_unlock");
  find_entry(pvModule, pst->SA_DecryptOneFrame, "SA_DecryptOneFrame");
}

// Constant-initialized and trivially destroyed: usable by records written at any time, before
// main or at exit.
constinit vnx::platform::RuntimeLibrary<CLS_TrelmApi::Entries> g_library("libTrelm.so", fill_entries,
                                                                         report_load_failure);

}  // namespace

CLS_TrelmApi& CLS_TrelmApi::Instance() {
  static CLS_TrelmApi* g_pcls = new CLS_TrelmApi();  // never destroyed: lives as long as the library
  return *g_pcls;
}

int CLS_TrelmApi::Load() { return g_library.load() != nullptr ? 0 : -1; }

// Only queries the state, unlike entries(), so asking does not trigger a load.
bool CLS_TrelmApi::IsLoaded() const { return g_library.loaded() != nullptr; }

// Every method loads first: a record's four calls (lock, date, message,
// unlock) then all see the same table, never half before and half after the
// load.
const CLS_TrelmApi::Entries* CLS_TrelmApi::entries() const { return g_library.load(); }

void CLS_TrelmApi::inner_sdk_log_get_level(int* piMsgLevel, int* piDebugLevel) {
  VNX_LOADER_ENTRY(sdk_log_get_level, "CLS_TrelmApi::inner_sdk_log_get_level")
  pst->sdk_log_get_level(piMsgLevel, piDebugLevel);
}

// Text goes in as an argument, not as the format, so a message such as "50%d" is printed literally
// instead of making the library read an argument that was not passed.
void CLS_TrelmApi::inner_sdk_log_debug(const char* pcText) {
  VNX_LOADER_ENTRY(sdk_log_debug, "CLS_TrelmApi::inner_sdk_log_debug")
  pst->sdk_log_debug("%s", pcText);
}

void CLS_TrelmApi::inner_sdk_log_msg(const char* pcText) {
  VNX_LOADER_ENTRY(sdk_log_msg, "CLS_TrelmApi::inner_sdk_log_msg")
  pst->sdk_log_msg("%s", pcText);
}

// Starts a buffered record. Every path after this call must reach inner_sdk_err_buf_msg_unlock, or
// the record is left open.
void CLS_TrelmApi::inner_sdk_log_buf_lock() {
  VNX_LOADER_ENTRY(sdk_log_buf_lock, "CLS_TrelmApi::inner_sdk_log_buf_lock")
  pst->sdk_log_buf_lock();
}

void CLS_TrelmApi::inner_sdk_log_buf_date() {
  VNX_LOADER_ENTRY(sdk_log_buf_date, "CLS_TrelmApi::inner_sdk_log_buf_date")
  pst->sdk_log_buf_date();
}

void CLS_TrelmApi::inner_sdk_log_buf_msg(const char* pcText) {
  VNX_LOADER_ENTRY(sdk_log_buf_msg, "CLS_TrelmApi::inner_sdk_log_buf_msg")
  pst->sdk_log_buf_msg("%s", pcText);
}

// Adds the last piece of text and ends the record begun by inner_sdk_log_buf_lock, so it must come
// last.
void CLS_TrelmApi::inner_sdk_err_buf_msg_unlock(const char* pcText) {
  VNX_LOADER_ENTRY(sdk_err_buf_msg_unlock, "CLS_TrelmApi::inner_sdk_err_buf_msg_unlock")
  pst->sdk_err_buf_msg_unlock("%s", pcText);
}

// The frame is the only writable buffer passed, so any decrypted output lands in the caller's own
// data; keep a copy if the encrypted bytes are still needed.
int CLS_TrelmApi::inner_SA_DecryptOneFrame(unsigned char* pucFrame, int iLen, const unsigned char* pucKey,
                                           int iKeyLen) {
  // When this guard returns -1 the frame has not been touched and still holds its input bytes, so
  // check the result before using them.
  VNX_LOADER_ENTRY(SA_DecryptOneFrame, "CLS_TrelmApi::inner_SA_DecryptOneFrame", -1)
  return pst->SA_DecryptOneFrame(pucFrame, iLen, pucKey, iKeyLen);
}

// Lets startup code find out early whether the library is available, instead of at the first log
// record.
int LoadOSSDK() { return CLS_TrelmApi::Instance().Load(); }
