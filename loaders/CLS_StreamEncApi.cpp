#include "loaders/CLS_StreamEncApi.h"

#include <cerrno>
#include <cstdio>

#include "base/log.h"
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

struct CLS_StreamEncApi::Entries {
  StartupFn m_pfnStartup = nullptr;
  CreateFn m_pfnCreateEncoder = nullptr;
  TransFn m_pfnTransEncode = nullptr;
  DestroyFn m_pfnDestroyEncoder = nullptr;
  CleanupFn m_pfnCleanup = nullptr;
};

namespace {

void fill_entries(vnx::platform::LibraryHandle module, CLS_StreamEncApi::Entries* pst) {
  using vnx::platform::find_function_as;
  pst->m_pfnStartup = find_function_as<StartupFn>(module, "SE_Startup");
  pst->m_pfnCreateEncoder = find_function_as<CreateFn>(module, "SE_CreateEncoder");
  pst->m_pfnTransEncode = find_function_as<TransFn>(module, "SE_TransEncode");
  pst->m_pfnDestroyEncoder = find_function_as<DestroyFn>(module, "SE_DestroyEncoder");
  pst->m_pfnCleanup = find_function_as<CleanupFn>(module, "SE_Cleanup");
}

constinit vnx::platform::RuntimeLibrary<CLS_StreamEncApi::Entries> g_library("libZQStreamEnc.so", fill_entries,
                                                                             report_load_failure);

}  // namespace

CLS_StreamEncApi& CLS_StreamEncApi::Instance() {
  static CLS_StreamEncApi instance;
  return instance;
}

int CLS_StreamEncApi::Load() {
  errno = 0;
  if (g_library.load() == nullptr) return -1;  // a failed attempt is not counted
  m_iRefCount.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void CLS_StreamEncApi::Release() {
  // The platform layer never unloads a library (its encoders' code must stay mapped while any
  // host thread may still be inside it), so the last release only brings the count to 0.
  int n = m_iRefCount.load(std::memory_order_relaxed);
  while (n > 0 && !m_iRefCount.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
  }
}

bool CLS_StreamEncApi::IsLoaded() const { return g_library.loaded() != nullptr; }

int CLS_StreamEncApi::RefCount() const { return m_iRefCount.load(std::memory_order_relaxed); }

const CLS_StreamEncApi::Entries* CLS_StreamEncApi::entries() const { return g_library.loaded(); }

// Once per entry: a missing entry is a fact of the process, not of the call.
#define VNX_SE_CHECK_NULL(entry, name)                                                                        \
  const Entries* pst = entries();                                                                             \
  if (pst == nullptr || pst->entry == nullptr) {                                                              \
    static std::atomic_flag s_reported;                                                                       \
    if (!s_reported.test_and_set(std::memory_order_relaxed)) std::fprintf(stderr, "%d,%s\n", __LINE__, name); \
    return -1;                                                                                                \
  }

int CLS_StreamEncApi::SE_Startup(int iType) {
  VNX_SE_CHECK_NULL(m_pfnStartup, "CLS_StreamEncApi::SE_Startup")
  return pst->m_pfnStartup(iType);
}

int CLS_StreamEncApi::SE_CreateEncoder(int iType, const void* pvParam) {
  VNX_SE_CHECK_NULL(m_pfnCreateEncoder, "CLS_StreamEncApi::SE_CreateEncoder")
  return pst->m_pfnCreateEncoder(iType, pvParam);
}

int CLS_StreamEncApi::SE_TransEncode(int iId, int iType, const unsigned char* pucFrame, int iFrameLen,
                                     unsigned char* pucOut, int* piOutSize) {
  VNX_SE_CHECK_NULL(m_pfnTransEncode, "CLS_StreamEncApi::SE_TransEncode")
  return pst->m_pfnTransEncode(iId, iType, pucFrame, iFrameLen, pucOut, piOutSize);
}

int CLS_StreamEncApi::SE_DestroyEncoder(int iId, int iType) {
  VNX_SE_CHECK_NULL(m_pfnDestroyEncoder, "CLS_StreamEncApi::SE_DestroyEncoder")
  return pst->m_pfnDestroyEncoder(iId, iType);
}

int CLS_StreamEncApi::SE_Cleanup() {
  VNX_SE_CHECK_NULL(m_pfnCleanup, "CLS_StreamEncApi::SE_Cleanup")
  return pst->m_pfnCleanup();
}
