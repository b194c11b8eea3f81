// Pieces shared by the H.264 and H.265 writers.
#pragma once

#include <cstdint>

#include "record/mp4_manager.h"

namespace vnx::record {

enum class VideoCodec { kH264, kH265 };

// The current frame goes whole into a private sample: it is encrypted, or it
// follows private samples until the next key frame of the normal path.
bool frame_goes_private(const MP4Manager* mgr);

// Frame rate and audio properties on a newly made video track.
void write_track_extras(MP4Manager* mgr, MP4TrackId track);

// Encrypted frames and the frames that follow them until the next key frame
// of the normal path: the whole frame as one private sample with a record.
[[nodiscard]] int write_private_sample(MP4Manager* mgr, VideoCodec codec, const uint8_t* data, int32_t len);

// Assembles one sample of the normal path: SEI units first, then a single
// picture unit whose later slices keep 00 00 00 01 start codes.
// The container's reason for its last failed call, as a message line.
void log_container_failure();

class SampleBuilder {
 public:
  explicit SampleBuilder(MP4Manager* mgr) : mgr_(mgr) {}
  // A slice of the picture; a key picture also ends private mode and starts
  // the writing of video.
  [[nodiscard]] bool add_slice(const uint8_t* nal, uint32_t size, bool key);
  [[nodiscard]] bool add_sei(const uint8_t* nal, uint32_t size);
  // Ends the frame: writes the sample (and the fill samples of a long frame)
  // once writing has started; counts it either way. -1 on a failed write,
  // MP4_RES_VIDEO_DROPPED for a frame dropped after one.
  [[nodiscard]] int finish(const char* debug_text);

 private:
  MP4Manager* mgr_;
  uint32_t p_ = 4;  // end of the picture unit in m_pcMP4SameBuf
  uint32_t q_ = 0;  // end of the SEI units in m_pcMP4SameBufWithSei
  bool has_picture_ = false;
  // Non-null: the picture unit's p_ - 4 bytes are still only in the frame,
  // from here on; m_pcMP4SameBuf holds just its length.
  const uint8_t* run_ = nullptr;
};

}  // namespace vnx::record
