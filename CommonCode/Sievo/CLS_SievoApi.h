// Loader of the filter library (libSievoSDK.so): the process-wide table of its ten entries.
// Loaded by bare file name on first use, at most once per process, and never unloaded (a library
// that cannot be loaded gives the "Tips:load ..." line and the folders looked in, once). Every wrapper runs the start
// step first; a missing entry is logged ("SIEVO_CHECK_NULL_RETURN") and gives the failure value.
#pragma once

#include <atomic>
#include <mutex>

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
  int SievoTranscodingData(void* pvHandle, int iType, const void* pvIn, int iInLen, void* pvOut, int* piOutLen);

  struct Entries;

 private:
  CLS_SievoApi() = default;
  const Entries* entries();

  std::mutex m_lock;  // the start step and the clean-up
  unsigned char m_ucStarted = 0;
  // Set once SievoStartup has returned, cleared by the clean-up: the wrappers' start step (one
  // per call, so one per frame) then takes no lock.
  std::atomic<bool> m_bStartDone{false};
};
