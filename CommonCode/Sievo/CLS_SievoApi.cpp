/*
 * Forwards calls to a shared library whose functions are looked up by name at run time. Apart from
 * SievoStartup, which is just Start, a wrapper goes through SIEVO_CHECK_NULL_RETURN, which runs
 * Start and tests the one pointer needed, then calls that pointer with its arguments unchanged.
 * The pointer table sits in g_library, shared by the process, while the singleton keeps the
 * started state under m_lock. CleanUp resets that state, so the next wrapper call starts the
 * library again.
 */
#include "CommonCode/Sievo/CLS_SievoApi.h"

#include <cerrno>
#include <mutex>

#include "base/log.h"
#include "platform/dynlib.h"

namespace {
constexpr const char* kLibraryName = "libSievoSDK.so";
constexpr const char* kSourcePath = "..\\..\\..\\..\\CommonCode\\Sievo\\CLS_SievoApi";
}  // namespace

// Start first (its failure value), then a missing entry is an error record and the same value.
#define SIEVO_CHECK_NULL_RETURN(entry, name, fail)                                      \
  do {                                                                                  \
    if (Start() != 0) return (fail);                                                    \
    if (entries()->entry == nullptr) {                                                  \
      vnx::log::error_at(kSourcePath, name, __LINE__, "%s", "SIEVO_CHECK_NULL_RETURN"); \
      return (fail);                                                                    \
    }                                                                                   \
  } while (0)

namespace {

using StartupFn = int (*)();
using CleanupFn = int (*)();
using CreateFn = void* (*)(int, const void*, int);
using DestroyFn = int (*)(void*);
using SetCommondFn = int (*)(void*, int, void*, int);
using PutDataFn = int (*)(void*, int, const void*, int);
using GetDataFn = int (*)(void*, int, void*, int, void*);
using GetInfoFn = int (*)(void*, int, void*, int);
using CheckValidDataFn = int (*)(const void*, int);
using TranscodingDataFn = int (*)(void*, int, const void*, int, void*, int*);

// Handed to g_library as its failure callback; errno is read for the first message, before the
// second can disturb it.
void report_load_failure(const char* file_name, const char* why) {
  VNX_MESSAGE("Tips:load %s failed, unnecessary error message, filter not be supported! errno=%d.", file_name, errno);
  VNX_MESSAGE("%s", why);
}

}  // namespace

// Pointers begin as nullptr so that an entry never filled in can be recognised. The function types
// are written by hand and nothing checks them against the library, so they must follow its
// signatures.
struct CLS_SievoApi::Entries {
  StartupFn m_pfnSievoStartup = nullptr;
  CleanupFn m_pfnSievoCleanup = nullptr;
  CreateFn m_pfnSievoCreate = nullptr;
  DestroyFn m_pfnSievoDestroy = nullptr;
  SetCommondFn m_pfnSievoSetCommond = nullptr;
  PutDataFn m_pfnSievoPutData = nullptr;
  GetDataFn m_pfnSievoGetData = nullptr;
  GetInfoFn m_pfnSievoGetInfo = nullptr;
  CheckValidDataFn m_pfnSievoCheckValidData = nullptr;
  TranscodingDataFn m_pfnSievoTranscodingData = nullptr;
};

namespace {

void fill_entries(vnx::platform::LibraryHandle module, CLS_SievoApi::Entries* pst) {
  using vnx::platform::find_entry;
  // The strings are the lookup keys and must match the exported names letter by letter,
  // SievoSetCommond included; tidying a spelling here would make that lookup fail.
  find_entry(module, pst->m_pfnSievoStartup, "SievoStartup");
  find_entry(module, pst->m_pfnSievoCleanup, "SievoCleanup");
  find_entry(module, pst->m_pfnSievoCreate, "SievoCreate");
  find_entry(module, pst->m_pfnSievoDestroy, "SievoDestroy");
  find_entry(module, pst->m_pfnSievoSetCommond, "SievoSetCommond");
  find_entry(module, pst->m_pfnSievoPutData, "SievoPutData");
  find_entry(module, pst->m_pfnSievoGetData, "SievoGetData");
  find_entry(module, pst->m_pfnSievoGetInfo, "SievoGetInfo");
  find_entry(module, pst->m_pfnSievoCheckValidData, "SievoCheckValidData");
  find_entry(module, pst->m_pfnSievoTranscodingData, "SievoTranscodingData");
}

// constinit guarantees constant initialisation, so calls from other static initialisers cannot
// meet an unconstructed object.
constinit vnx::platform::RuntimeLibrary<CLS_SievoApi::Entries> g_library(kLibraryName, fill_entries,
                                                                         report_load_failure);

}  // namespace

CLS_SievoApi& CLS_SievoApi::Instance() {
  static CLS_SievoApi instance;
  return instance;
}

int CLS_SievoApi::Load() {
  // Keeps a number left by an earlier call out of the failure message.
  errno = 0;
  return g_library.load() != nullptr ? 0 : -1;
}

const CLS_SievoApi::Entries* CLS_SievoApi::entries() { return g_library.loaded(); }

int CLS_SievoApi::Start() {
  const Entries* pst = g_library.load();
  if (pst == nullptr || pst->m_pfnSievoStartup == nullptr) return -1;
  // Fast path: the acquire load pairs with the release store below, so a thread that sees true
  // also sees the effects of the finished SievoStartup.
  if (m_bStartDone.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(m_lock);
  // Threads that arrive during the first start wait on m_lock and then find the flag set, so the
  // startup entry is not called twice.
  if (m_ucStarted) return 0;
  m_ucStarted = 1;
  const int result = pst->m_pfnSievoStartup();
  // Set only after the call returns; any earlier, another thread could pass the check above while
  // startup is still running.
  m_bStartDone.store(true, std::memory_order_release);
  return result;
}

void CLS_SievoApi::CleanUp() {
  // loaded() rather than load(), so a clean-up does not bring the library in just to shut it down.
  const Entries* pst = g_library.loaded();
  std::lock_guard<std::mutex> lock(m_lock);
  if (pst != nullptr && pst->m_pfnSievoCleanup != nullptr && m_ucStarted) {
    // Cleared before the cleanup entry runs, so a Start arriving now misses the fast path, waits
    // for m_lock and starts the library anew.
    m_bStartDone.store(false, std::memory_order_release);
    m_ucStarted = 0;
    pst->m_pfnSievoCleanup();
  }
}

int CLS_SievoApi::SievoStartup() { return Start(); }

int CLS_SievoApi::SievoCleanup() {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoCleanup, "CLS_SievoApi::SievoCleanup", -1);
  return entries()->m_pfnSievoCleanup();
}

void* CLS_SievoApi::SievoCreate(int iType, const void* pvParam, int iParamLen) {
  // The failure value is nullptr here because the result is a handle; the int wrappers use -1.
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoCreate, "CLS_SievoApi::SievoCreate", nullptr);
  return entries()->m_pfnSievoCreate(iType, pvParam, iParamLen);
}

int CLS_SievoApi::SievoDestroy(void* pvHandle) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoDestroy, "CLS_SievoApi::SievoDestroy", -1);
  return entries()->m_pfnSievoDestroy(pvHandle);
}

int CLS_SievoApi::SievoSetCommond(void* pvHandle, int iCmd, void* pvBuf, int iLen) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoSetCommond, "CLS_SievoApi::SievoSetCommond", -1);
  return entries()->m_pfnSievoSetCommond(pvHandle, iCmd, pvBuf, iLen);
}

int CLS_SievoApi::SievoPutData(void* pvHandle, int iType, const void* pvData, int iLen) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoPutData, "CLS_SievoApi::SievoPutData", -1);
  return entries()->m_pfnSievoPutData(pvHandle, iType, pvData, iLen);
}

int CLS_SievoApi::SievoGetData(void* pvHandle, int iType, void* pvBuf, int iBufLen, void* pvFrameInfo) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoGetData, "CLS_SievoApi::SievoGetData", -1);
  return entries()->m_pfnSievoGetData(pvHandle, iType, pvBuf, iBufLen, pvFrameInfo);
}

int CLS_SievoApi::SievoGetInfo(void* pvHandle, int iType, void* pvInfo, int iInfoLen) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoGetInfo, "CLS_SievoApi::SievoGetInfo", -1);
  return entries()->m_pfnSievoGetInfo(pvHandle, iType, pvInfo, iInfoLen);
}

int CLS_SievoApi::SievoCheckValidData(const void* pvData, int iLen) {
  // Takes no handle, yet still loads and starts the library first.
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoCheckValidData, "CLS_SievoApi::SievoCheckValidData", -1);
  return entries()->m_pfnSievoCheckValidData(pvData, iLen);
}

int CLS_SievoApi::SievoTranscodingData(void* pvHandle, int iType, const void* pvIn, int iInLen, void* pvOut,
                                       int* piOutLen) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoTranscodingData, "CLS_SievoApi::SievoTranscodingData", -1);
  return entries()->m_pfnSievoTranscodingData(pvHandle, iType, pvIn, iInLen, pvOut, piOutLen);
}
