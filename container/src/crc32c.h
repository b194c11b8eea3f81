// CRC-32C (Castagnoli), the check of the recovery records: folding with
// 512-bit carry-less multiplies where the processor has them, else three
// interleaved chains of the SSE4.2 instruction, else a table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnx::mp4 {

// Continues crc (0 to start) over n bytes.
uint32_t crc32c(uint32_t crc, const void* data, size_t n);

// Copies n bytes from src to dst (not overlapping) and continues crc over
// them, reading them once where the processor folds.
uint32_t crc32c_copy(uint32_t crc, void* dst, const void* src, size_t n);

// The table version, for tests that compare the ways.
uint32_t crc32c_portable(uint32_t crc, const void* data, size_t n);

// kInstruction: one chain of the SSE4.2 instruction; kLanes: three of them side by side.
enum class Crc32cWay { kTable, kInstruction, kLanes, kFold };

// Whether this processor can take `way`; crc32c_by computes with it (with the table where it cannot).
bool crc32c_has(Crc32cWay way);
uint32_t crc32c_by(Crc32cWay way, uint32_t crc, const void* data, size_t n);

}  // namespace vnx::mp4
