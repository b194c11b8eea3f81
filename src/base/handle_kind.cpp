#include "base/handle_kind.h"

#include <mutex>
#include <unordered_map>

namespace vnx {

namespace {

// Handles may be used on different threads; only this table is shared.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<const void*, uint32_t>& registry() {
  static auto* r = new std::unordered_map<const void*, uint32_t>();  // never destroyed: used at exit
  return *r;
}

}  // namespace

void register_handle(const void* p, uint32_t tag) {
  if (p == nullptr) return;
  std::lock_guard<std::mutex> lock(registry_mutex());
  registry()[p] = tag;
}

void unregister_handle(const void* p) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  registry().erase(p);
}

bool handle_has_tag(const void* p, uint32_t tag) {
  if (p == nullptr) return false;
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto it = registry().find(p);
  return it != registry().end() && it->second == tag;
}

}  // namespace vnx
