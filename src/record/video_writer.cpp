#include "record/video_writer.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/frame.h"
#include "base/log.h"
#include "stream/start_codes.h"

namespace vnx::record {

namespace {

using vnx::kStartCode;

// A video sample that could not be written: the pictures after it refer to
// it, so video waits for the next key frame, as at the start.
void hold_video_back(MP4Manager* mgr, uint64_t lost_ticks) {
  log_container_failure();
  mgr->m_bWriteVideo = 0;
  mgr->m_bVideoHeldBack = 1;
  mgr->m_ulHeldBackTicks += lost_ticks;
}

// A frame dropped while video is held back: its time is kept for later.
int drop_held_back_frame(MP4Manager* mgr) {
  mgr->m_ulHeldBackTicks += mgr->m_VedioDuration;
  VNX_ERROR("frame %u dropped: video is held back after a failed write until the next key frame",
            mgr->m_stSDVFrameHead.u32FrameNO);
  return MP4_RES_VIDEO_DROPPED;
}

// The time of the frames lost since a failed write, as empty samples ahead
// of the key frame that ends it, so the pictures after it keep their times.
bool write_held_back_time(MP4Manager* mgr, bool sync) {
  while (mgr->m_ulHeldBackTicks > 0) {
    const uint64_t d = mgr->m_ulHeldBackTicks < kLongFrameTicks ? mgr->m_ulHeldBackTicks : kLongFrameTicks;
    if (!MP4WriteSample(mgr->m_MP4Handle, mgr->m_VideoTrackID, nullptr, 0, d, 0, sync, false, 1, 0, nullptr)) {
      VNX_ERROR("call MP4WriteSample write video failed!");
      return false;
    }
    mgr->m_ulHeldBackTicks -= d;
  }
  return true;
}

}  // namespace

void log_container_failure() {
  const char* why = nullptr;
  if (MP4GetLastFailure(&why) != MP4_FAIL_NONE && why != nullptr) VNX_MESSAGE(" %s", why);
}

bool frame_goes_private(const MP4Manager* mgr) {
  const S_FrameHeader& fr = mgr->m_stSDVFrameHead;
  return frame::is_encrypted(fr) || (mgr->m_bPrivateMode != 0 && fr.u8FrameType != 0);
}

void write_track_extras(MP4Manager* mgr, MP4TrackId track) {
  const SDVFileHead& fh = mgr->m_stSDVFileHead;
  Mp4SetSampleExtraInfoFrameRate(mgr->m_MP4Handle, track, fh.FrameRate);
  uint8_t channels = fh.AChannels;
  Mp4SetExtraInfo(mgr->m_MP4Handle, track, MP4_EXTRA_INFO_AUDIO_CHANNELS, &channels, 1);
  uint8_t rate[4];
  std::memcpy(rate, &fh.AudioSample, 4);  // little-endian, as the header holds it
  Mp4SetExtraInfo(mgr->m_MP4Handle, track, MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE, rate, 4);
  uint8_t coder = mgr->m_stSDVFrameHead.u8ACoder;
  Mp4SetExtraInfo(mgr->m_MP4Handle, track, MP4_EXTRA_INFO_AUDIO_CODER, &coder, 1);
}

int write_private_sample(MP4Manager* mgr, VideoCodec codec, const uint8_t* data, int32_t len) {
  const S_FrameHeader& fr = mgr->m_stSDVFrameHead;
  const SDVFileHead& fh = mgr->m_stSDVFileHead;
  uint32_t fps = fh.FrameRate != 0 ? fh.FrameRate : 25;
  if (mgr->m_VideoTrackID == 0) {
    // Four-byte lengths, as every sample of the track carries them.
    MP4TrackId track = codec == VideoCodec::kH264
                           ? MP4AddH264VideoTrack(mgr->m_MP4Handle, kVideoTimeScale, kVideoTimeScale / fps, fh.Width,
                                                  fh.Height, 0, 0, 0, 3)
                           : MP4AddH265VideoTrack(mgr->m_MP4Handle, kVideoTimeScale, kVideoTimeScale / fps, fh.Width,
                                                  fh.Height, 0, 0, 0, 3, static_cast<uint8_t>(mgr->m_uiHevcCodecTag));
    if (track == MP4_INVALID_TRACK_ID) {
      VNX_ERROR(" Add video track failed!\n");
      return -1;
    }
    mgr->m_VideoTrackID = track;
    mgr->m_bTrackFromPrivate = 1;
    MP4SetTrackDurationPerChunk(mgr->m_MP4Handle, track, kVideoTimeScale / fps);
    write_track_extras(mgr, track);
  }
  if (8 + static_cast<int64_t>(len) > mgr->m_iMP4SameBufSize) {
    VNX_ERROR(" error!");
    return -1;
  }
  uint8_t* buf = mgr->m_pcMP4SameBuf.data();
  put_be32(buf, static_cast<uint32_t>(len) + 4);
  std::memcpy(buf + 4, &fr.u32FrameNO, 4);
  std::memcpy(buf + 8, data, static_cast<size_t>(len));
  uint32_t encrypted = frame::is_encrypted(fr) ? 1 : 0;
  uint32_t audio_inside = frame::audio_in_video(fr) ? 1 : 0;
  mgr->m_bSyncSample = 0;
  if (fr.u8FrameType == 0) {
    mgr->m_bSyncSample = 1;
    mgr->m_bPrivateMode = 1;
    encrypted = 1;
  }
  if (mgr->m_bVideoHeldBack != 0) {
    // Private samples carry no time of their own to fill with: the dropped
    // frames' time is given up.
    if (fr.u8FrameType != 0) return drop_held_back_frame(mgr);
    mgr->m_ulHeldBackTicks = 0;
  }
  const uint32_t pair[2] = {fr.u16AFrames, fr.u16AFrameSize};
  if (!MP4WriteSample(mgr->m_MP4Handle, mgr->m_VideoTrackID, buf, 8 + static_cast<uint32_t>(len), mgr->m_VedioDuration,
                      0, mgr->m_bSyncSample != 0, true, encrypted, audio_inside, pair)) {
    if (codec == VideoCodec::kH265) VNX_ERROR(" Call MP4WriteSample failed!.\n");
    VNX_ERROR("call MP4WriteSample failed!");
    hold_video_back(mgr, 0);
    return -1;
  }
  mgr->m_bVideoHeldBack = 0;
  mgr->m_uiVideoSampleCount += 1;
  mgr->m_VedioTotalDuration += mgr->m_VedioDuration;
  mgr->m_bVideoStarted = 1;
  if (fr.u8FrameType == 0) mgr->m_iIFrameCount += 1;
  return 0;
}

bool SampleBuilder::add_slice(const uint8_t* nal, uint32_t size, bool key) {
  if (key) {
    mgr_->m_bSyncSample = 1;
    mgr_->m_bWriteVideo = 1;
    mgr_->m_bPrivateMode = 0;
  } else {
    mgr_->m_bSyncSample = 0;
  }
  uint64_t extra = p_ == 4 ? 0 : 4;
  if (p_ + extra + size > static_cast<uint64_t>(mgr_->m_iMP4SameBufSize)) {
    VNX_ERROR("error!");
    return false;
  }
  // The slices stay in the frame while they follow each other there with a
  // four-byte start code between them: then the frame holds the picture
  // unit as it would stand in the buffer, and it is written from there.
  if (!has_picture_) {
    run_ = nal;
  } else if (run_ != nullptr) {
    const uint8_t* run_end = run_ + (p_ - 4);
    if (nal != run_end + 4 || std::memcmp(run_end, kStartCode, 4) != 0) {
      std::memcpy(mgr_->m_pcMP4SameBuf.data() + 4, run_, p_ - 4);
      run_ = nullptr;
    }
  }
  uint8_t* buf = mgr_->m_pcMP4SameBuf.data();
  if (extra != 0) {
    if (run_ == nullptr) std::memcpy(buf + p_, kStartCode, 4);
    p_ += 4;
  }
  if (run_ == nullptr) std::memcpy(buf + p_, nal, size);
  p_ += size;
  has_picture_ = true;
  return true;
}

bool SampleBuilder::add_sei(const uint8_t* nal, uint32_t size) {
  // Straight into the sample buffer, ahead of the picture unit collected so
  // far, which stays where it is.
  if (q_ + 4 + static_cast<uint64_t>(size) > static_cast<uint64_t>(mgr_->m_iMP4SameBufWithSeiSize)) {
    VNX_ERROR("error!");
    return false;
  }
  uint8_t* out = mgr_->m_pcMP4SameBufWithSei.data() + q_;
  put_be32(out, size);
  std::memcpy(out + 4, nal, size);
  q_ += 4 + size;
  mgr_->m_uiSeiCount += 1;
  return true;
}

int SampleBuilder::finish(const char* debug_text) {
  if (!has_picture_) return 0;
  uint8_t* unit = mgr_->m_pcMP4SameBuf.data();
  put_be32(unit, p_ - 4);
  if (run_ != nullptr && q_ != 0) {
    // The SEI units go in front: the picture unit is joined to them below.
    std::memcpy(unit + 4, run_, p_ - 4);
    run_ = nullptr;
  }
  uint64_t d = mgr_->m_VedioDuration;
  if (mgr_->m_bWriteVideo == 1) VNX_DEBUG_IF(debug_on(mgr_), "%s", debug_text);
  uint64_t k = d == 0 ? 0 : (d - 1) / kLongFrameTicks;
  const bool sync = mgr_->m_bSyncSample != 0;
  if (mgr_->m_bWriteVideo != 1 && mgr_->m_bVideoHeldBack != 0) return drop_held_back_frame(mgr_);
  if (mgr_->m_bWriteVideo == 1) {
    if (!write_held_back_time(mgr_, sync)) {
      hold_video_back(mgr_, d);
      return -1;
    }
    for (uint64_t i = 0; i < k; ++i) {
      if (!MP4WriteSample(mgr_->m_MP4Handle, mgr_->m_VideoTrackID, nullptr, 0, kLongFrameTicks, 0, sync, false, 1, 0,
                          nullptr)) {
        VNX_ERROR("call MP4WriteSample write video failed!");
        hold_video_back(mgr_, d - i * kLongFrameTicks);
        return -1;
      }
    }
    const uint8_t* sample = unit;
    uint32_t sample_len = p_;
    if (q_ != 0) {
      if (q_ + static_cast<uint64_t>(p_) > static_cast<uint64_t>(mgr_->m_iMP4SameBufWithSeiSize)) {
        VNX_ERROR("error!");
        return -1;
      }
      std::memcpy(mgr_->m_pcMP4SameBufWithSei.data() + q_, unit, p_);
      sample = mgr_->m_pcMP4SameBufWithSei.data();
      sample_len = q_ + p_;
    }
    const bool written = run_ != nullptr ? MP4WriteSampleInParts(mgr_->m_MP4Handle, mgr_->m_VideoTrackID, unit, 4, run_,
                                                                 p_ - 4, d - k * kLongFrameTicks, 0, sync)
                                         : MP4WriteSample(mgr_->m_MP4Handle, mgr_->m_VideoTrackID, sample, sample_len,
                                                          d - k * kLongFrameTicks, 0, sync, false, 1, 0, nullptr);
    if (!written) {
      VNX_ERROR("call MP4WriteSample write video failed!");
      hold_video_back(mgr_, d - k * kLongFrameTicks);
      return -1;
    }
    mgr_->m_bVideoStarted = 1;
    mgr_->m_bVideoHeldBack = 0;
  }
  mgr_->m_uiVideoSampleCount += 1;
  mgr_->m_VedioTotalDuration += d;
  if (sync) {
    mgr_->m_iIFrameCount += 1;
    mgr_->m_bPrivateMode = 0;
  }
  return 0;
}

}  // namespace vnx::record
