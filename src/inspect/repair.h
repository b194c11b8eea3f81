// Repair entry: the caller's names made into the container's, the
// container's repair, and one log line that says what it did.
#pragma once

#include <cstdint>

#include "varnex/varnex.h"

namespace vnx::inspect {

// 0 when at least one sample was recovered (see MP4_RepairFileEx), -1 otherwise.
int32_t repair_file(const char* src, const char* dst, uint32_t options, TRepairInfo* info);

}  // namespace vnx::inspect
