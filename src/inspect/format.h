// Format detection: an MP4 file begins with an `ftyp` box; the recorders'
// private kind has the major brand "mp42".
#pragma once

#include <cstdint>

// 1 when the file is MP4, 0 when it is not or cannot be read. uiMode 1 reads
// through the registered file operations when all four are registered.
[[nodiscard]] int Inner_IsMP4Format(const char* pcPath, uint32_t uiMode);
