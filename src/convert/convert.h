// SDV to MP4 conversion: frames out of the filter library, through the recording path, into one
// MP4 file or, in split mode, a new file whenever the video parameters change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "varnex/varnex.h"

namespace vnx::convert {

// Process-wide registrations (MP4_CMD_REG_CONVERT_CALLBACK and its user data).
void set_convert_callback(MP4_PreConvertSdvToMp4Fn fn);
void set_convert_user_data(void* user_data);

// MP4_ConvertSdvToMp4 behind its argument checks.
[[nodiscard]] int32_t convert_sdv_to_mp4(const char* sdv_path, const char* mp4_path);
// Copies the frames of an open filter handle into *recording (which a split replaces).
[[nodiscard]] int Inner_SdvConvertToMp4(void* filter, void** recording);
// Opens the next split file, hands the settings over, closes the current one.
[[nodiscard]] int Inner_CreateNewMp4File(void** recording);
// The name of split file `index` (1, 2, ...) after `path`: cam.mp4 -> cam_1.mp4 -> cam_2.mp4.
// '.' and '_' are looked for in the last path component only. 0, or -1 when there is none or the
// name does not fit in out_size - 1 characters.
[[nodiscard]] int next_split_file_name(const char* path, int index, char* out, std::size_t out_size);

}  // namespace vnx::convert
