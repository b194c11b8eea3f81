/*
 * Forwards audio transcoding calls to function pointers looked up at run time in
 * libZQStreamEnc.so. Load() fills the shared table in g_library through fill_entries, and the SE_
 * wrappers read it through entries(). They do not start a load themselves, so without an earlier
 * successful Load() they return -1. The reference count is kept apart from the table and does not
 * decide whether a wrapper works.
 */
#include "loaders/CLS_StreamEncApi.h"

#include <cerrno>

#include "base/log.h"
#include "loaders/missing_entry.h"
#include "platform/dynlib.h"

namespace {

using StartupFn = int (*)(int);
using CreateFn = int (*)(int, const void*);
using TransFn = int (*)(int, int, const unsigned char*, int, unsigned char*, int*);
using DestroyFn = int (*)(int, int);
using CleanupFn = int (*)();

void report_load_failure(const char* file_name, const char* why) {
  VNX_MESSAGE("Tips:load %s failed, unnecessary error message, transe aac not be supported!, errno=%d.", file_name,
              errno);
  VNX_MESSAGE("%s", why);
}

}  // namespace

// A null member marks a function the library lacks; VNX_LOADER_ENTRY tests for it before each
// call.
struct CLS_StreamEncApi::Entries {
  StartupFn m_pfnStartup = nullptr;
  CreateFn m_pfnCreateEncoder = nullptr;
  TransFn m_pfnTransEncode = nullptr;
  DestroyFn m_pfnDestroyEncoder = nullptr;
  CleanupFn m_pfnCleanup = nullptr;
};

namespace {

// Each name is looked up independently, so one missing function leaves the others usable.
void fill_entries(vnx::platform::LibraryHandle module, CLS_StreamEncApi::Entries* pst) {
  using vnx::platform::find_entry;
  find_entry(module, pst->m_pfnStartup, "SE_Startup");
  find_entry(module, pst->m_pfnCreateEncoder, "SE_CreateEncoder");
  find_entry(module, pst->m_pfnTransEncode, "SE_TransEncode");
  find_entry(module, pst->m_pfnDestroyEncoder, "SE_DestroyEncoder");
  find_entry(module, pst->m_pfnCleanup, "SE_Cleanup");
}

constinit vnx::platform::RuntimeLibrary<CLS_StreamEncApi::Entries> g_library("libZQStreamEnc.so", fill_entries,
                                                                             report_load_failure);

}  // namespace

CLS_StreamEncApi& CLS_StreamEncApi::Instance() {
  static CLS_StreamEncApi instance;
  return instance;
}

int CLS_StreamEncApi::Load() {
  // Successful calls need not reset errno, so an old value could otherwise show up in
  // report_load_failure's message.
  errno = 0;
  if (g_library.load() == nullptr) return -1;  // a failed attempt is not counted
  m_iRefCount.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void CLS_StreamEncApi::Release() {
  // The platform layer never unloads a library (its encoders' code must stay mapped while any
  // host thread may still be inside it), so the last release only brings the count to 0.
  int n = m_iRefCount.load(std::memory_order_relaxed);
  // A failed exchange reloads n, so the test against 0 is repeated. With a count of 1 and two
  // concurrent releases, one stores 0 and the other sees 0 and stops, never reaching -1.
  while (n > 0 && !m_iRefCount.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
  }
}

bool CLS_StreamEncApi::IsLoaded() const { return g_library.loaded() != nullptr; }

int CLS_StreamEncApi::RefCount() const { return m_iRefCount.load(std::memory_order_relaxed); }

const CLS_StreamEncApi::Entries* CLS_StreamEncApi::entries() const { return g_library.loaded(); }

int CLS_StreamEncApi::SE_Startup(int iType) {
  VNX_LOADER_ENTRY(m_pfnStartup, "CLS_StreamEncApi::SE_Startup", -1)
  return pst->m_pfnStartup(iType);
}

int CLS_StreamEncApi::SE_CreateEncoder(int iType, const void* pvParam) {
  VNX_LOADER_ENTRY(m_pfnCreateEncoder, "CLS_StreamEncApi::SE_CreateEncoder", -1)
  return pst->m_pfnCreateEncoder(iType, pvParam);
}

int CLS_StreamEncApi::SE_TransEncode(int iId, int iType, const unsigned char* pucFrame, int iFrameLen,
                                     unsigned char* pucOut, int* piOutSize) {
  // After -3, passing the same frame again with a large enough buffer fetches the held output
  // without encoding its audio twice.
  VNX_LOADER_ENTRY(m_pfnTransEncode, "CLS_StreamEncApi::SE_TransEncode", -1)
  return pst->m_pfnTransEncode(iId, iType, pucFrame, iFrameLen, pucOut, piOutSize);
}

int CLS_StreamEncApi::SE_DestroyEncoder(int iId, int iType) {
  VNX_LOADER_ENTRY(m_pfnDestroyEncoder, "CLS_StreamEncApi::SE_DestroyEncoder", -1)
  return pst->m_pfnDestroyEncoder(iId, iType);
}

// Destroys every encoder still registered, so their ids stop working; the table and reference
// count stay as they are.
int CLS_StreamEncApi::SE_Cleanup() {
  VNX_LOADER_ENTRY(m_pfnCleanup, "CLS_StreamEncApi::SE_Cleanup", -1)
  return pst->m_pfnCleanup();
}
