#include "CommonCode/Sievo/CLS_SievoApi.h"

#include <cerrno>

#include "base/log.h"
#include "platform/dynlib.h"

namespace {
constexpr const char* kLibraryName = "libSievoSDK.so";
constexpr const char* kSourcePath = "..\\..\\..\\..\\CommonCode\\Sievo\\CLS_SievoApi";
}  // namespace

// Start first (its failure value), then a missing entry is an error record and the same value.
#define SIEVO_CHECK_NULL_RETURN(entry, name, fail)                                     \
  do {                                                                                 \
    if (Start() != 0) return (fail);                                                   \
    if ((entry) == nullptr) {                                                          \
      vnx::log::error_at(kSourcePath, name, __LINE__, "%s", "SIEVO_CHECK_NULL_RETURN"); \
      return (fail);                                                                   \
    }                                                                                  \
  } while (0)

CLS_SievoApi& CLS_SievoApi::Instance() {
  static CLS_SievoApi instance;
  return instance;
}

int CLS_SievoApi::Load() {
  if (m_pvModule != nullptr) return 0;
  errno = 0;
  void* module = vnx::platform::load_library(kLibraryName);
  if (module == nullptr) {
    VNX_MESSAGE("Tips:load %s failed, unnecessary error message, filter not be supported! errno=%d.",
                kLibraryName, errno);
    return -1;
  }
  using vnx::platform::find_function_as;
  m_pfnSievoStartup = find_function_as<StartupFn>(module, "SievoStartup");
  m_pfnSievoCleanup = find_function_as<CleanupFn>(module, "SievoCleanup");
  m_pfnSievoCreate = find_function_as<CreateFn>(module, "SievoCreate");
  m_pfnSievoDestroy = find_function_as<DestroyFn>(module, "SievoDestroy");
  m_pfnSievoSetCommond = find_function_as<SetCommondFn>(module, "SievoSetCommond");
  m_pfnSievoPutData = find_function_as<PutDataFn>(module, "SievoPutData");
  m_pfnSievoGetData = find_function_as<GetDataFn>(module, "SievoGetData");
  m_pfnSievoGetInfo = find_function_as<GetInfoFn>(module, "SievoGetInfo");
  m_pfnSievoCheckValidData = find_function_as<CheckValidDataFn>(module, "SievoCheckValidData");
  m_pfnSievoTranscodingData = find_function_as<TranscodingDataFn>(module, "SievoTranscodingData");
  m_pvModule = module;
  return 0;
}

int CLS_SievoApi::Start() {
  if (Load() != 0) return -1;
  if (m_pfnSievoStartup == nullptr) return -1;
  if (m_ucStarted) return 0;
  m_ucStarted = 1;
  return m_pfnSievoStartup();
}

void CLS_SievoApi::CleanUp() {
  if (m_pfnSievoCleanup != nullptr && m_ucStarted) {
    m_ucStarted = 0;
    m_pfnSievoCleanup();
  }
}

int CLS_SievoApi::SievoStartup() { return Start(); }

int CLS_SievoApi::SievoCleanup() {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoCleanup, "CLS_SievoApi::SievoCleanup", -1);
  return m_pfnSievoCleanup();
}

void* CLS_SievoApi::SievoCreate(int iType, const void* pvParam, int iParamLen) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoCreate, "CLS_SievoApi::SievoCreate", nullptr);
  return m_pfnSievoCreate(iType, pvParam, iParamLen);
}

int CLS_SievoApi::SievoDestroy(void* pvHandle) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoDestroy, "CLS_SievoApi::SievoDestroy", -1);
  return m_pfnSievoDestroy(pvHandle);
}

int CLS_SievoApi::SievoSetCommond(void* pvHandle, int iCmd, void* pvBuf, int iLen) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoSetCommond, "CLS_SievoApi::SievoSetCommond", -1);
  return m_pfnSievoSetCommond(pvHandle, iCmd, pvBuf, iLen);
}

int CLS_SievoApi::SievoPutData(void* pvHandle, int iType, const void* pvData, int iLen) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoPutData, "CLS_SievoApi::SievoPutData", -1);
  return m_pfnSievoPutData(pvHandle, iType, pvData, iLen);
}

int CLS_SievoApi::SievoGetData(void* pvHandle, int iType, void* pvBuf, int iBufLen, void* pvFrameInfo) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoGetData, "CLS_SievoApi::SievoGetData", -1);
  return m_pfnSievoGetData(pvHandle, iType, pvBuf, iBufLen, pvFrameInfo);
}

int CLS_SievoApi::SievoGetInfo(void* pvHandle, int iType, void* pvInfo, int iInfoLen) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoGetInfo, "CLS_SievoApi::SievoGetInfo", -1);
  return m_pfnSievoGetInfo(pvHandle, iType, pvInfo, iInfoLen);
}

int CLS_SievoApi::SievoCheckValidData(const void* pvData, int iLen) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoCheckValidData, "CLS_SievoApi::SievoCheckValidData", -1);
  return m_pfnSievoCheckValidData(pvData, iLen);
}

int CLS_SievoApi::SievoTranscodingData(void* pvHandle, int iType, const void* pvIn, int iInLen,
                                       void* pvOut, int* piOutLen) {
  SIEVO_CHECK_NULL_RETURN(m_pfnSievoTranscodingData, "CLS_SievoApi::SievoTranscodingData", -1);
  return m_pfnSievoTranscodingData(pvHandle, iType, pvIn, iInLen, pvOut, piOutLen);
}
