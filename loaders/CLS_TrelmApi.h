// Loader of the OS service library (libTrelm.so): the process-wide table of
// the entries this library calls. The library is loaded by bare file name, at
// most once per process, and never unloaded. A library that cannot be loaded
// is named once on standard error (which file, where it was looked for); an
// entry that is missing writes "<line>,<method>" to standard error the first
// time it is called and does nothing else. This class never logs through the
// library's own log (it is that log's back end).
#pragma once

class CLS_TrelmApi {
 public:
  // The one instance, made on first use and kept until the process ends.
  static CLS_TrelmApi& Instance();

  // 0 when loaded (now or before), -1 when the library cannot be loaded. Only
  // the process's first call tries; every caller sees the complete table.
  int Load();
  bool IsLoaded() const;

  // Both levels; each 0 when the entry is missing.
  void inner_sdk_log_get_level(int* piMsgLevel, int* piDebugLevel);
  // The text methods hand finished text on as the argument of "%s".
  void inner_sdk_log_debug(const char* pcText);
  void inner_sdk_log_msg(const char* pcText);
  void inner_sdk_log_buf_lock();
  void inner_sdk_log_buf_date();
  void inner_sdk_log_buf_msg(const char* pcText);
  void inner_sdk_err_buf_msg_unlock(const char* pcText);
  // -1 when the entry is missing.
  int inner_SA_DecryptOneFrame(unsigned char* pucFrame, int iLen, const unsigned char* pucKey, int iKeyLen);

  struct Entries;

 private:
  CLS_TrelmApi() = default;
  const Entries* entries() const;
};

// Loads libTrelm.so if it is not loaded yet: 0 loaded, -1 failure.
int LoadOSSDK();
