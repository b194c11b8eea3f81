// Kind tags: the first member of every handle the library hands out, so an
// entry point can refuse a handle of the other kind, a closed one or a
// foreign pointer before using it.
//
// Live handles are also kept in a process-wide registry, so the test never
// reads through a pointer that is not one of ours (a closed handle's memory
// may already belong to someone else).
#pragma once

#include <cstdint>

namespace vnx {

inline constexpr uint32_t kRecordingHandleTag = 0x56585254u;  // "VXRT"
inline constexpr uint32_t kReaderHandleTag = 0x56585244u;     // "VXRD"
inline constexpr uint32_t kClosedHandleTag = 0xDEADC105u;     // written at close

// Called once a handle is fully made (its tag set), and before it is freed.
void register_handle(const void* p, uint32_t tag);
void unregister_handle(const void* p);

// True when p is a live handle registered with this tag; p is not read.
bool handle_has_tag(const void* p, uint32_t tag);

}  // namespace vnx
