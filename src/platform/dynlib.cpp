#include "platform/dynlib.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vnx::platform {

namespace {

// a copy: dlerror's text lives only until its next call
thread_local std::string t_last_error;

void add_folder(std::vector<std::string>& folders, std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (const std::string& f : folders) {
    if (f == folder) return;
  }
  folders.push_back(std::move(folder));
}

// The folders the system searches for libraries asked for by the object this
// code is linked into (libvarnex.so or a program): LD_LIBRARY_PATH, its
// RUNPATH with $ORIGIN expanded, the system folders. Folders that do not
// exist are left out by the system.
std::vector<std::string> search_folders() {
  std::vector<std::string> folders;
  Dl_info info{};
  void* self = nullptr;
  if (::dladdr(reinterpret_cast<void*>(&search_folders), &info) != 0 && info.dli_fname != nullptr)
    self = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (self == nullptr) self = ::dlopen(nullptr, RTLD_LAZY);  // code linked into the program
  Dl_serinfo size{};
  if (self != nullptr && ::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof size) {
    std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* list = reinterpret_cast<Dl_serinfo*>(storage.data());
    *list = size;
    if (::dlinfo(self, RTLD_DI_SERINFO, list) == 0) {
      for (unsigned i = 0; i < list->dls_cnt; ++i) {
        if (list->dls_serpath[i].dls_name != nullptr) add_folder(folders, list->dls_serpath[i].dls_name);
      }
    }
  }
  if (self != nullptr) ::dlclose(self);  // drops only the reference taken above
  // and beside this object itself, where the run-time libraries are installed
  if (info.dli_fname != nullptr) {
    char* full = ::realpath(info.dli_fname, nullptr);
    std::string path = full != nullptr ? full : info.dli_fname;
    std::free(full);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) add_folder(folders, path.substr(0, slash));
  }
  return folders;
}

}  // namespace

LibraryHandle load_library(const char* file_name) {
  if (file_name == nullptr) return nullptr;
  // RTLD_LOCAL: the plug-ins' symbols must not answer lookups of other objects.
  void* h = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (h != nullptr) return h;
  const char* e = ::dlerror();
  const std::string first = e ? e : "";
  if (std::string(file_name).find('/') != std::string::npos) {
    t_last_error = first;
    return nullptr;
  }
  // The system's order includes our RUNPATH, but not when dlopen is
  // intercepted (sanitizers): then try each folder of that order explicitly.
  std::string looked;
  for (const std::string& folder : search_folders()) {
    const std::string path = folder + "/" + file_name;
    h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h != nullptr) return h;
    ::dlerror();
    looked += looked.empty() ? "" : ", ";
    looked += folder;
  }
  t_last_error = "cannot load " + std::string(file_name) + ", looked in " +
                 (looked.empty() ? "the system's order" : looked) + ": " + first;
  return nullptr;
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
