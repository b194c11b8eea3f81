// File digest: the MD5 of a whole file, read through the file access layer
// (MP4_CMD_GET_FILE_MD5 and MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE).
#pragma once

#include <cstddef>
#include <cstdint>

// pvRequest is an S_MP4FileMD5 of iRequestLen bytes (at least 32; bytes it
// does not cover count as zero). uiFlag 1 reads through the registered file
// operations. 0, or -1 with the request left as it was.
[[nodiscard]] int32_t MP4_GetFileMD5(void* pvRequest, int32_t iRequestLen, uint32_t uiFlag);

namespace vnx::inspect {

// Read size through the C runtime; the registered operations get 2048-byte reads.
inline constexpr size_t kDigestRuntimeReadSize = 64 * 1024;
inline constexpr size_t kDigestOperateReadSize = 2048;

}  // namespace vnx::inspect
