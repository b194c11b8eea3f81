// What the caller sets on a recording (MP4_SetFunctionConfig) and what a
// conversion hands from one split file to the next.
#pragma once

#include <cstdint>

struct MP4Manager;

namespace vnx::record {

void set_write_user_data(MP4Manager* mgr, uint32_t on);
void set_write_moov_box(MP4Manager* mgr, uint32_t on);
void set_write_audio(MP4Manager* mgr, uint32_t on);
// Keeps the first kDecryptKeyMax bytes of a key of len >= 0 bytes; the length kept.
[[nodiscard]] int32_t set_decrypt_key(MP4Manager* mgr, const void* key, int32_t len);
void set_transe_aac(MP4Manager* mgr, uint32_t on);
void set_split_with_video_param(MP4Manager* mgr, uint32_t on);

// What the caller set once for the whole conversion holds for every file of
// it: the settings above, the HEVC sample entry and the stream attribute.
void copy_settings(const MP4Manager& from, MP4Manager* to);

}  // namespace vnx::record
