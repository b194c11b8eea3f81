// Options the program that loads the library gives the whole process through
// a symbol of its own, where there is no call to carry them: a program that
// defines none gets the defaults.
#pragma once

#include <cstddef>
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

// A queue of the program's that writes a bulk job's blocks on a thread of its
// own: its `vnx_host_open_write_queue`, `vnx_host_submit_write`,
// `vnx_host_wait_writes` and `vnx_host_close_write_queue`, as the container's
// write queue calls take them. False (and nothing set) unless it defines all four.
struct HostWriteQueue {
  void* (*open)();
  int (*submit)(void* queue, int fd, const void* data, std::size_t length, std::uint64_t offset,
                std::uint64_t write_back_from, std::uint64_t write_back_length);
  int (*wait)(void* queue, std::size_t pending, std::uint64_t* failed_at);
  void (*close)(void* queue);
};
bool host_write_queue(HostWriteQueue* out);

}  // namespace vnx::platform
