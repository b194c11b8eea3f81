// Loader of the filter library (libSievoSDK.so): the process-wide table of its ten entries.
// Loaded by bare file name on first use and never unloaded. Every wrapper runs the start step
// first; a missing entry is logged ("SIEVO_CHECK_NULL_RETURN") and gives the failure value.
#pragma once

class CLS_SievoApi {
 public:
  static CLS_SievoApi& Instance();

  // 0 loaded (now or before); -1 with the "Tips:load ..." line.
  int Load();
  // Load, then SievoStartup once: -1 on a failed load or a missing entry.
  int Start();
  // SievoCleanup when started.
  void CleanUp();

  int SievoStartup();
  int SievoCleanup();
  void* SievoCreate(int iType, const void* pvParam, int iParamLen);
  int SievoDestroy(void* pvHandle);
  int SievoSetCommond(void* pvHandle, int iCmd, void* pvBuf, int iLen);
  int SievoPutData(void* pvHandle, int iType, const void* pvData, int iLen);
  int SievoGetData(void* pvHandle, int iType, void* pvBuf, int iBufLen, void* pvFrameInfo);
  int SievoGetInfo(void* pvHandle, int iType, void* pvInfo, int iInfoLen);
  int SievoCheckValidData(const void* pvData, int iLen);
  int SievoTranscodingData(void* pvHandle, int iType, const void* pvIn, int iInLen, void* pvOut,
                           int* piOutLen);

 private:
  CLS_SievoApi() = default;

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

  void* m_pvModule = nullptr;
  unsigned char m_ucStarted = 0;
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
