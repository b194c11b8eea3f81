// Audio writers: not written yet; audio is dropped.
#include "base/log.h"
#include "record/mp4_manager.h"

namespace vnx::record {

int Inner_WriteAac(MP4Manager*, const uint8_t*, int32_t) { return 0; }
int Inner_WriteAlaw(MP4Manager*, const uint8_t*, int32_t) { return 0; }
int Inner_WriteUlaw(MP4Manager*, const uint8_t*, int32_t) { return 0; }
int Inner_WriteAdpcm(MP4Manager*, const uint8_t*, int32_t) { return 0; }

}  // namespace vnx::record
