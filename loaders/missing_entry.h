// The wrappers' guard for an entry a run-time library does not have: the
// first call writes "<line>,<method>" to standard error, every call returns
// at once. This is no record of the library's log: libTrelm.so is that log's
// back end, and a missing entry is a fact of the process, not of the call.
#pragma once

#include <atomic>
#include <cstdio>

namespace vnx::loaders {

inline void report_missing_entry(std::atomic_flag& reported, int line, const char* method) {
  if (!reported.test_and_set(std::memory_order_relaxed)) std::fprintf(stderr, "%d,%s\n", line, method);
}

}  // namespace vnx::loaders

// Opens a wrapper of a class with `const Entries* entries() const`: pst is the
// table with the entry present, or the wrapper returns __VA_ARGS__ (nothing
// for a void wrapper). name: the qualified method name.
#define VNX_LOADER_ENTRY(entry, name, ...)                            \
  const Entries* pst = entries();                                     \
  if (pst == nullptr || pst->entry == nullptr) {                      \
    static std::atomic_flag s_reported;                               \
    ::vnx::loaders::report_missing_entry(s_reported, __LINE__, name); \
    return __VA_ARGS__;                                               \
  }
