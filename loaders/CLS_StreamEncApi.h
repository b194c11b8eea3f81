// Loader of the stream encoder library (libZQStreamEnc.so): the process-wide table of its five
// entries. Loaded by bare file name on first use; each load request is matched by a release.
// A wrapper whose entry is missing writes "<line>,<method>" to standard error and fails: a
// missing entry never counts as a created encoder or a successful transcode.
#pragma once

#include <mutex>

class CLS_StreamEncApi {
 public:
  static CLS_StreamEncApi& Instance();

  // Reference +1 on success. 0 loaded (now or before); -1 with the "Tips:load ..." line.
  int Load();
  // Reference -1 when loaded.
  void Release();
  bool IsLoaded() const;
  int RefCount() const;

  int SE_Startup(int iType);
  // Encoder id (>= 0), or -1.
  int SE_CreateEncoder(int iType, const void* pvParam);
  // 0 with *piOutSize >= 1: AAC in the buffer; -3: *piOutSize holds the size needed; else failure.
  int SE_TransEncode(int iId, int iType, const unsigned char* pucFrame, int iFrameLen,
                     unsigned char* pucOut, int* piOutSize);
  int SE_DestroyEncoder(int iId, int iType);
  int SE_Cleanup();

 private:
  CLS_StreamEncApi() = default;

  using StartupFn = int (*)(int);
  using CreateFn = int (*)(int, const void*);
  using TransFn = int (*)(int, int, const unsigned char*, int, unsigned char*, int*);
  using DestroyFn = int (*)(int, int);
  using CleanupFn = int (*)();

  mutable std::mutex m_lock;
  void* m_pvModule = nullptr;
  int m_iRefCount = 0;
  StartupFn m_pfnStartup = nullptr;
  CreateFn m_pfnCreateEncoder = nullptr;
  TransFn m_pfnTransEncode = nullptr;
  DestroyFn m_pfnDestroyEncoder = nullptr;
  CleanupFn m_pfnCleanup = nullptr;
};
