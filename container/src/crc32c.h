// CRC-32C (Castagnoli), the check of the recovery records: folding with
// 512-bit carry-less multiplies where the processor has them, else the SSE4.2
// instruction, else a table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnx::mp4 {

// Continues crc (0 to start) over n bytes.
uint32_t crc32c(uint32_t crc, const void* data, size_t n);

// The table version, for tests that compare the two.
uint32_t crc32c_portable(uint32_t crc, const void* data, size_t n);

}  // namespace vnx::mp4
