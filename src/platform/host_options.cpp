/*
 * Reads optional settings and callbacks that the host program supplies as weak symbols. An
 * undefined weak symbol has a null address, so each function works from addresses, and nothing
 * needs registering beforehand.
 */
#include "platform/host_options.h"

// Weak: resolved against the program's own definition when it has one, else null.
extern "C" {
__attribute__((weak)) extern const int vnx_host_bulk_recording;
__attribute__((weak)) void vnx_host_start_write_back(int fd, uint64_t offset, uint64_t length);
__attribute__((weak)) void* vnx_host_open_write_queue(void);
__attribute__((weak)) int vnx_host_submit_write(void* queue, int fd, const void* data, size_t length, uint64_t offset,
                                                uint64_t write_back_from, uint64_t write_back_length);
__attribute__((weak)) int vnx_host_wait_writes(void* queue, size_t pending, uint64_t* failed_at);
__attribute__((weak)) void vnx_host_close_write_queue(void* queue);
}

namespace vnx::platform {

// The address test must come first: without a definition, reading the value would dereference
// null.
bool host_asks_bulk_recording() { return &vnx_host_bulk_recording != nullptr && vnx_host_bulk_recording != 0; }

// No test is needed: the address is itself null when undefined.
HostWriteBack host_write_back() { return &vnx_host_start_write_back; }

bool host_write_queue(HostWriteQueue* out) {
  // All or nothing: a partial set leaves *out untouched, so a caller never gets a queue it cannot
  // wait on or close.
  if (&vnx_host_open_write_queue == nullptr || &vnx_host_submit_write == nullptr || &vnx_host_wait_writes == nullptr ||
      &vnx_host_close_write_queue == nullptr)
    return false;
  *out = {&vnx_host_open_write_queue, &vnx_host_submit_write, &vnx_host_wait_writes, &vnx_host_close_write_queue};
  return true;
}

}  // namespace vnx::platform
