#include "platform/dynlib.h"

#include <dlfcn.h>

#include <string>

namespace vnx::platform {

namespace {

// a copy: dlerror's text lives only until its next call
thread_local std::string t_last_error;

// The folder of the object this code is linked into (libvarnex.so or a
// program), with a trailing '/', or "" when it cannot be told.
std::string own_folder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

LibraryHandle load_library(const char* file_name) {
  if (file_name == nullptr) return nullptr;
  // RTLD_LOCAL: the plug-ins' symbols must not answer lookups of other objects.
  void* h = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = ::dlerror();
    t_last_error = e ? e : "";
    // The system's order includes our RUNPATH ($ORIGIN), but not when dlopen
    // is intercepted (sanitizers): then look beside ourselves explicitly.
    std::string beside = own_folder();
    if (!beside.empty() && std::string(file_name).find('/') == std::string::npos) {
      beside += file_name;
      h = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (h == nullptr) ::dlerror();  // keep the first failure's text
    }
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

const char* last_load_error() { return t_last_error.c_str(); }

}  // namespace vnx::platform
