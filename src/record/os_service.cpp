#include "record/os_service.h"

namespace vnx::record {

int load_os_service() { return -1; }

int decrypt_one_frame(uint8_t* frame, int32_t len, const uint8_t* key, int32_t key_len) { return -1; }

}  // namespace vnx::record
