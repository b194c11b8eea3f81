// The tool loads libTrelm.so by bare file name, as the library does, so the same copy is used.
#include "trelm_cipher.h"

#include "platform/dynlib.h"

namespace vnx::tool {

namespace {

using EncryptFn = int (*)(unsigned char*, int, const unsigned char*, int);

struct CipherEntries {
  EncryptFn encrypt = nullptr;
};

void fill(platform::LibraryHandle lib, CipherEntries* entries) {
  entries->encrypt = platform::find_function_as<EncryptFn>(lib, "SA_EncryptOneFrame");
}

// The failure text is kept for every later caller; only the first one loads.
std::string g_load_failure;  // written once, inside the library's once-guard
void keep_failure(const char* /*file_name*/, const char* why) { g_load_failure = why; }

constinit platform::RuntimeLibrary<CipherEntries> g_library("libTrelm.so", fill, keep_failure);

EncryptFn encrypt_entry() {
  const CipherEntries* entries = g_library.loaded();
  return entries != nullptr ? entries->encrypt : nullptr;
}

}  // namespace

bool load_frame_cipher(std::string* error) {
  const CipherEntries* entries = g_library.load();
  if (entries == nullptr) {
    *error = "cannot load libTrelm.so for encryption: " + g_load_failure;
    return false;
  }
  if (entries->encrypt == nullptr) {
    *error = "libTrelm.so has no SA_EncryptOneFrame";
    return false;
  }
  return true;
}

int encrypt_frame(std::span<std::uint8_t> frame, std::span<const std::uint8_t> key) {
  const EncryptFn encrypt = encrypt_entry();
  if (encrypt == nullptr || frame.size() > 0x7FFFFFFF || key.size() > 0x7FFFFFFF) return -1;
  return encrypt(frame.data(), static_cast<int>(frame.size()), key.data(), static_cast<int>(key.size()));
}

}  // namespace vnx::tool
