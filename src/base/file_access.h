// File access layer: the zq_mp4_f* family, shaped like the C runtime's file
// functions, with a last flag that asks for the application's registered file
// operations (MP4_CMD_REG_FILE_OPERATE) instead of the C runtime.
#pragma once

#include <cstddef>
#include <cstdint>

// Flag value that asks for the registered operations.
inline constexpr uint32_t kFileOperateFlag = 1;

void* zq_mp4_fopen(const char* pcPath, const char* pcMode, uint32_t uiFlag);
size_t zq_mp4_fread(void* pvBuf, size_t size, size_t count, void* pvFile, uint32_t uiFlag);
int zq_mp4_fseek(void* pvFile, int64_t llOffset, int iOrigin, uint32_t uiFlag);
int64_t zq_mp4_ftell(void* pvFile, uint32_t uiFlag);
int zq_mp4_feof(void* pvFile, uint32_t uiFlag);
int zq_mp4_fclose(void* pvFile, uint32_t uiFlag);

namespace vnx {

// Registers the application's S_FileOperate table from the first
// min(len, 64) bytes of buf; slots the buffer does not cover wholly count as
// absent. -1 for a null buffer or a negative length.
int register_file_operate(const void* buf, int32_t len);

// True when open, read, seek and close are all registered.
bool file_operate_registered();

// True when a call with this flag uses the registered table.
inline bool file_operate_in_use(uint32_t flag) { return flag == kFileOperateFlag && file_operate_registered(); }

// What a file of the C runtime is when it is not a regular file ("a folder", "a character
// device", ...), or null; always null for the registered operations (their files are the
// application's). The name form opens nothing; the open form tells what was opened.
const char* not_regular_file(const char* path, uint32_t flag);
const char* not_regular_file(void* file, uint32_t flag);

// Forgets every registration (tests only: the library itself never clears).
void reset_file_operate_for_tests();

}  // namespace vnx
