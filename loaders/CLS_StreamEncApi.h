// Loader of the stream encoder library (libZQStreamEnc.so): the process-wide table of its five
// entries. Loaded by bare file name on first use, at most once per process; each load request is
// matched by a release. A library that cannot be loaded gives the "Tips:load ..." line and the
// folders it was looked for in, once. A wrapper whose entry is missing writes "<line>,<method>"
// to standard error (the first time) and fails: a missing entry never counts as a created
// encoder or a successful transcode.
#pragma once

#include <atomic>

class CLS_StreamEncApi {
 public:
  static CLS_StreamEncApi& Instance();

  // Reference +1 on success. 0 loaded (now or before); -1 when the library cannot be loaded.
  int Load();
  // Reference -1 when loaded.
  void Release();
  bool IsLoaded() const;
  int RefCount() const;

  int SE_Startup(int iType);
  // Encoder id (>= 0), or -1.
  int SE_CreateEncoder(int iType, const void* pvParam);
  // 0 with *piOutSize >= 1: AAC in the buffer; -3: *piOutSize holds the size needed; else failure.
  int SE_TransEncode(int iId, int iType, const unsigned char* pucFrame, int iFrameLen, unsigned char* pucOut,
                     int* piOutSize);
  int SE_DestroyEncoder(int iId, int iType);
  int SE_Cleanup();

  struct Entries;

 private:
  CLS_StreamEncApi() = default;
  const Entries* entries() const;

  std::atomic<int> m_iRefCount{0};
};
