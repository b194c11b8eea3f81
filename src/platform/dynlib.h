// Dynamic loading of the run-time libraries: by bare file name, through the
// system's search order (and the RUNPATH of the object that asks). Libraries
// are never unloaded, so resolved entries stay valid for the process's life.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace vnx::platform {

using LibraryHandle = void*;

// Loads a library by file name; null when it cannot be loaded.
LibraryHandle load_library(const char* file_name);
// Resolves a function of a loaded library by name; null when absent.
void* find_function(LibraryHandle library, const char* name);
// The loader's text for the last failure of this thread, or "". After a failed
// load_library it names the file and every folder it was looked for in.
const char* last_load_error();

// find_function cast to the entry's type.
template <class Fn>
Fn find_function_as(LibraryHandle library, const char* name) {
  return reinterpret_cast<Fn>(find_function(library, name));
}

// Resolves one field of an entry table, typed by the field itself: each
// entry's type is written once, where the table declares it.
template <class Fn>
void find_entry(LibraryHandle library, Fn& entry, const char* name) {
  entry = find_function_as<Fn>(library, name);
}

// A run-time library of the process with its table of entries, loaded at most
// once: the first caller loads it and fills the table under a once-guard,
// callers meanwhile wait, and every caller afterwards sees the same outcome
// without a lock. A failed load is reported once (report) and not retried, so
// a missing library costs one line per process, not one per call.
template <class Entries>
class RuntimeLibrary {
 public:
  using Fill = void (*)(LibraryHandle, Entries*);
  // why: last_load_error() of the failed load.
  using Report = void (*)(const char* file_name, const char* why);

  constexpr RuntimeLibrary(const char* file_name, Fill fill, Report report)
      : file_name_(file_name), fill_(fill), report_(report) {}

  // The complete table, loading the library on the process's first call; null
  // when it cannot be loaded.
  const Entries* load() {
    // Asked before every log line: once loaded, no call_once (it sets
    // thread-local state on every call).
    if (const Entries* e = loaded()) return e;
    std::call_once(once_, [this] {
      LibraryHandle h = load_library(file_name_);
      if (h == nullptr) {
        if (report_ != nullptr) report_(file_name_, last_load_error());
        return;
      }
      fill_(h, &entries_);
      loaded_.store(true, std::memory_order_release);
    });
    return loaded();
  }
  // The table when the library is loaded, without loading it.
  const Entries* loaded() const { return loaded_.load(std::memory_order_acquire) ? &entries_ : nullptr; }
  const char* file_name() const { return file_name_; }

 private:
  const char* file_name_;
  Fill fill_;
  Report report_;
  std::once_flag once_;
  std::atomic<bool> loaded_{false};
  Entries entries_{};
};

}  // namespace vnx::platform
