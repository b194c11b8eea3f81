// The registered file operations as a container file provider.
#pragma once

#include "mp4v2/mp4v2.h"

namespace vnx::play {

// The registered table (MP4_CMD_REG_FILE_OPERATE) as a provider; false (and
// nothing filled) when the table is not registered.
[[nodiscard]] bool get_file_provider(MP4FileProvider* out);

}  // namespace vnx::play
