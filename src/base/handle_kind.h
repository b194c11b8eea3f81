// Kind tags: the first member of every handle the library hands out, so an
// entry point can refuse a handle of the other kind, a closed one or a
// foreign pointer before using it.
#pragma once

#include <cstdint>

namespace vnx {

inline constexpr uint32_t kRecordingHandleTag = 0x56585254u;  // "VXRT"
inline constexpr uint32_t kReaderHandleTag = 0x56585244u;     // "VXRD"
inline constexpr uint32_t kClosedHandleTag = 0xDEADC105u;     // written at close

// True when p is non-null and begins with the given tag.
inline bool handle_has_tag(const void* p, uint32_t tag) {
  return p != nullptr && *static_cast<const uint32_t*>(p) == tag;
}

}  // namespace vnx
