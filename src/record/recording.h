// A recording as the entry points and the conversion use it: open, stream
// attribute, write, close, each with the checks and log texts of MP4Rt_*.
#pragma once

#include <cstdint>

namespace vnx::record {

// MP4Rt_Open: loads the log's back end, opens the file, adds the metadata.
void* open_recording(const char* path);
// MP4Rt_Close: refuses anything but a live recording. -1 as well when the file could not be
// finished (its last samples or the movie box not written; logged): MP4Rt_Close has no result
// to say so, a conversion does.
[[nodiscard]] int32_t close_recording(void* handle);
// MP4Rt_SetStreamAttribute; 0 / -1.
[[nodiscard]] int32_t set_recording_attribute(void* handle, const void* head);
// MP4Rt_Write; the results of MP4Rt_Write.
[[nodiscard]] int32_t write_recording(void* handle, const uint8_t* frame, int32_t len);

}  // namespace vnx::record
