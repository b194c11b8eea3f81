#include "platform/host_options.h"

// Weak: resolved against the program's own definition when it has one, else null.
extern "C" {
__attribute__((weak)) extern const int vnx_host_bulk_recording;
__attribute__((weak)) void vnx_host_start_write_back(int fd, uint64_t offset, uint64_t length);
}

namespace vnx::platform {

bool host_asks_bulk_recording() { return &vnx_host_bulk_recording != nullptr && vnx_host_bulk_recording != 0; }

HostWriteBack host_write_back() { return &vnx_host_start_write_back; }

}  // namespace vnx::platform
