// The tool loads libTrelm.so by bare file name, as the library does, so the same copy is used.
#include "trelm_cipher.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace vnx::tool {

namespace {
using EncryptFn = int (*)(unsigned char*, int, const unsigned char*, int);
EncryptFn g_encrypt = nullptr;
}  // namespace

bool load_frame_cipher(std::string* error) {
  if (g_encrypt != nullptr) return true;
  void* lib = ::dlopen("libTrelm.so", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    // Some runtimes (sanitizers) make dlopen ignore the tool's run path: try the copy it names.
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      std::string path(exe, static_cast<std::size_t>(n));
      path = path.substr(0, path.find_last_of('/') + 1) + "../lib/libTrelm.so";
      lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  if (lib == nullptr) {
    const char* why = ::dlerror();
    *error = std::string("cannot load libTrelm.so for encryption") + (why ? std::string(": ") + why : "");
    return false;
  }
  g_encrypt = reinterpret_cast<EncryptFn>(::dlsym(lib, "SA_EncryptOneFrame"));
  if (g_encrypt == nullptr) {
    *error = "libTrelm.so has no SA_EncryptOneFrame";
    return false;
  }
  return true;
}

int encrypt_frame(std::span<std::uint8_t> frame, const std::string& key) {
  if (g_encrypt == nullptr || frame.size() > 0x7FFFFFFF || key.size() > 0x7FFFFFFF) return -1;
  return g_encrypt(frame.data(), static_cast<int>(frame.size()),
                   reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
}

}  // namespace vnx::tool
