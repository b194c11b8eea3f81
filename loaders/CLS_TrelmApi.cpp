#include "loaders/CLS_TrelmApi.h"

#include <cstdio>
#include <mutex>

#include "platform/dynlib.h"

namespace {

constexpr const char* kTrelmFileName = "libTrelm.so";

using GetLevelFn = int (*)(int*, int*);
using TextFn = void (*)(const char*, ...);
using VoidFn = void (*)();
using DecryptFn = int (*)(unsigned char*, int, const unsigned char*, int);

std::mutex g_load_mutex;  // two first callers must not load twice

void report_missing(int line, const char* method) { std::fprintf(stderr, "%d,%s\n", line, method); }

}  // namespace

struct CLS_TrelmApi::Entries {
  GetLevelFn sdk_log_get_level = nullptr;
  TextFn sdk_log_debug = nullptr;
  TextFn sdk_log_msg = nullptr;
  VoidFn sdk_log_buf_lock = nullptr;
  VoidFn sdk_log_buf_date = nullptr;
  TextFn sdk_log_buf_msg = nullptr;
  TextFn sdk_err_buf_msg_unlock = nullptr;
  DecryptFn SA_DecryptOneFrame = nullptr;
};

CLS_TrelmApi& CLS_TrelmApi::Instance() {
  static CLS_TrelmApi* g_pcls = new CLS_TrelmApi();  // never destroyed: lives as long as the library
  return *g_pcls;
}

int CLS_TrelmApi::Load() {
  if (IsLoaded()) return 0;
  std::lock_guard<std::mutex> g(g_load_mutex);
  if (IsLoaded()) return 0;
  void* pvModule = vnx::platform::load_library(kTrelmFileName);
  if (pvModule == nullptr) return -1;
  m_pvModule = pvModule;
  auto* pst = new Entries();
  using vnx::platform::find_function_as;
  pst->sdk_log_get_level = find_function_as<GetLevelFn>(pvModule, "sdk_log_get_level");
  pst->sdk_log_debug = find_function_as<TextFn>(pvModule, "sdk_log_debug");
  pst->sdk_log_msg = find_function_as<TextFn>(pvModule, "sdk_log_msg");
  pst->sdk_log_buf_lock = find_function_as<VoidFn>(pvModule, "sdk_log_buf_lock");
  pst->sdk_log_buf_date = find_function_as<VoidFn>(pvModule, "sdk_log_buf_date");
  pst->sdk_log_buf_msg = find_function_as<TextFn>(pvModule, "sdk_log_buf_msg");
  pst->sdk_err_buf_msg_unlock = find_function_as<TextFn>(pvModule, "sdk_err_buf_msg_unlock");
  pst->SA_DecryptOneFrame = find_function_as<DecryptFn>(pvModule, "SA_DecryptOneFrame");
  m_pstEntries.store(pst, std::memory_order_release);
  return 0;
}

void CLS_TrelmApi::inner_sdk_log_get_level(int* piMsgLevel, int* piDebugLevel) {
  const Entries* pst = entries();
  if (pst == nullptr || pst->sdk_log_get_level == nullptr) {
    report_missing(__LINE__, "CLS_TrelmApi::inner_sdk_log_get_level");
    return;
  }
  pst->sdk_log_get_level(piMsgLevel, piDebugLevel);
}

void CLS_TrelmApi::inner_sdk_log_debug(const char* pcText) {
  const Entries* pst = entries();
  if (pst == nullptr || pst->sdk_log_debug == nullptr) {
    report_missing(__LINE__, "CLS_TrelmApi::inner_sdk_log_debug");
    return;
  }
  pst->sdk_log_debug("%s", pcText);
}

void CLS_TrelmApi::inner_sdk_log_msg(const char* pcText) {
  const Entries* pst = entries();
  if (pst == nullptr || pst->sdk_log_msg == nullptr) {
    report_missing(__LINE__, "CLS_TrelmApi::inner_sdk_log_msg");
    return;
  }
  pst->sdk_log_msg("%s", pcText);
}

void CLS_TrelmApi::inner_sdk_log_buf_lock() {
  const Entries* pst = entries();
  if (pst == nullptr || pst->sdk_log_buf_lock == nullptr) {
    report_missing(__LINE__, "CLS_TrelmApi::inner_sdk_log_buf_lock");
    return;
  }
  pst->sdk_log_buf_lock();
}

void CLS_TrelmApi::inner_sdk_log_buf_date() {
  const Entries* pst = entries();
  if (pst == nullptr || pst->sdk_log_buf_date == nullptr) {
    report_missing(__LINE__, "CLS_TrelmApi::inner_sdk_log_buf_date");
    return;
  }
  pst->sdk_log_buf_date();
}

void CLS_TrelmApi::inner_sdk_log_buf_msg(const char* pcText) {
  const Entries* pst = entries();
  if (pst == nullptr || pst->sdk_log_buf_msg == nullptr) {
    report_missing(__LINE__, "CLS_TrelmApi::inner_sdk_log_buf_msg");
    return;
  }
  pst->sdk_log_buf_msg("%s", pcText);
}

void CLS_TrelmApi::inner_sdk_err_buf_msg_unlock(const char* pcText) {
  const Entries* pst = entries();
  if (pst == nullptr || pst->sdk_err_buf_msg_unlock == nullptr) {
    report_missing(__LINE__, "CLS_TrelmApi::inner_sdk_err_buf_msg_unlock");
    return;
  }
  pst->sdk_err_buf_msg_unlock("%s", pcText);
}

int CLS_TrelmApi::inner_SA_DecryptOneFrame(unsigned char* pucFrame, int iLen, const unsigned char* pucKey,
                                           int iKeyLen) {
  const Entries* pst = entries();
  if (pst == nullptr || pst->SA_DecryptOneFrame == nullptr) {
    report_missing(__LINE__, "CLS_TrelmApi::inner_SA_DecryptOneFrame");
    return -1;
  }
  return pst->SA_DecryptOneFrame(pucFrame, iLen, pucKey, iKeyLen);
}

int LoadOSSDK() { return CLS_TrelmApi::Instance().Load(); }
