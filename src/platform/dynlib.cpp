#include "platform/dynlib.h"

#include <dlfcn.h>

namespace vnx::platform {

namespace {
thread_local const char* t_last_error = "";
}

LibraryHandle load_library(const char* file_name) {
  if (file_name == nullptr) return nullptr;
  // RTLD_LOCAL: the plug-ins' symbols must not answer lookups of other objects.
  void* h = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = ::dlerror();
    t_last_error = e ? e : "";
  }
  return h;
}

void* find_function(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  ::dlerror();
  void* p = ::dlsym(library, name);
  if (p == nullptr) {
    const char* e = ::dlerror();
    t_last_error = e ? e : "";
  }
  return p;
}

const char* last_load_error() { return t_last_error; }

}  // namespace vnx::platform
