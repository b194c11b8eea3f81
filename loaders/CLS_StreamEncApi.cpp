#include "loaders/CLS_StreamEncApi.h"

#include <cerrno>
#include <cstdio>

#include "base/log.h"
#include "platform/dynlib.h"

namespace {
constexpr const char* kLibraryName = "libZQStreamEnc.so";
}

CLS_StreamEncApi& CLS_StreamEncApi::Instance() {
  static CLS_StreamEncApi instance;
  return instance;
}

int CLS_StreamEncApi::Load() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_pvModule != nullptr) {
    ++m_iRefCount;
    return 0;
  }
  errno = 0;
  void* module = vnx::platform::load_library(kLibraryName);
  if (module == nullptr) {
    // a failed attempt is not counted: only successful loads are released
    VNX_MESSAGE("Tips:load %s failed, unnecessary error message, transe aac not be supported!, errno=%d.",
                kLibraryName, errno);
    return -1;
  }
  m_pvModule = module;
  m_pfnStartup = vnx::platform::find_function_as<StartupFn>(module, "SE_Startup");
  m_pfnCreateEncoder = vnx::platform::find_function_as<CreateFn>(module, "SE_CreateEncoder");
  m_pfnTransEncode = vnx::platform::find_function_as<TransFn>(module, "SE_TransEncode");
  m_pfnDestroyEncoder = vnx::platform::find_function_as<DestroyFn>(module, "SE_DestroyEncoder");
  m_pfnCleanup = vnx::platform::find_function_as<CleanupFn>(module, "SE_Cleanup");
  m_iRefCount = 1;
  return 0;
}

void CLS_StreamEncApi::Release() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_pvModule == nullptr || m_iRefCount <= 0) return;
  // The platform layer never unloads a library (its encoders' code must stay mapped while any
  // host thread may still be inside it), so the last release only brings the count to 0.
  --m_iRefCount;
}

bool CLS_StreamEncApi::IsLoaded() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pvModule != nullptr;
}

int CLS_StreamEncApi::RefCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_iRefCount;
}

#define VNX_SE_CHECK_NULL(entry, name)            \
  if ((entry) == nullptr) {                        \
    std::fprintf(stderr, "%d,%s\n", __LINE__, name); \
    return -1;                                     \
  }

int CLS_StreamEncApi::SE_Startup(int iType) {
  VNX_SE_CHECK_NULL(m_pfnStartup, "CLS_StreamEncApi::SE_Startup");
  return m_pfnStartup(iType);
}

int CLS_StreamEncApi::SE_CreateEncoder(int iType, const void* pvParam) {
  VNX_SE_CHECK_NULL(m_pfnCreateEncoder, "CLS_StreamEncApi::SE_CreateEncoder");
  return m_pfnCreateEncoder(iType, pvParam);
}

int CLS_StreamEncApi::SE_TransEncode(int iId, int iType, const unsigned char* pucFrame, int iFrameLen,
                                     unsigned char* pucOut, int* piOutSize) {
  VNX_SE_CHECK_NULL(m_pfnTransEncode, "CLS_StreamEncApi::SE_TransEncode");
  return m_pfnTransEncode(iId, iType, pucFrame, iFrameLen, pucOut, piOutSize);
}

int CLS_StreamEncApi::SE_DestroyEncoder(int iId, int iType) {
  VNX_SE_CHECK_NULL(m_pfnDestroyEncoder, "CLS_StreamEncApi::SE_DestroyEncoder");
  return m_pfnDestroyEncoder(iId, iType);
}

int CLS_StreamEncApi::SE_Cleanup() {
  VNX_SE_CHECK_NULL(m_pfnCleanup, "CLS_StreamEncApi::SE_Cleanup");
  return m_pfnCleanup();
}
