// Options the program that loads the library gives the whole process through
// a symbol of its own, where there is no call to carry them: a program that
// defines none gets the defaults.
#pragma once

#include <cstdint>

namespace vnx::platform {

// True when the program defines `vnx_host_bulk_recording` as non-zero: its
// recordings are bulk jobs that can be run again (their output may be staged).
bool host_asks_bulk_recording();

// The program's `vnx_host_start_write_back` when it defines one, else null:
// it starts the disk's write-back of a bulk job's blocks in the writer's stead
// (the descriptor is valid during the call only).
using HostWriteBack = void (*)(int fd, std::uint64_t offset, std::uint64_t length);
HostWriteBack host_write_back();

}  // namespace vnx::platform
