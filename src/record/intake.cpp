// Frame intake: checks, marker frames, decryption, sample timing, stream
// description correction and dispatch to the per-codec writers.
#include <cstring>

#include "base/frame.h"
#include "base/log.h"
#include "record/mp4_manager.h"
#include "record/os_service.h"
#include "record/transe_aac.h"
#include "record/video_writer.h"
#include "stream/nal.h"
#include "stream/start_codes.h"

namespace vnx::record {

namespace {

// Applied to video and audio gaps alike: a longer gap is taken as a jump of the clock and replaced
// by kDefaultGapMs, one frame at 25 fps.
constexpr uint32_t kMaxGapMs = 5000;
constexpr uint32_t kDefaultGapMs = 40;
// Compared with frames written divided by the frame rate, so it is recorded time and not wall
// clock.
constexpr uint32_t kFinishSeconds = 4;

// Rounds up to a multiple of 16: 1080 and 1088 both give 1088, so a coded height and its cropped
// picture height compare as equal.
uint32_t round16(uint32_t v) { return (v + 15u) & ~15u; }

// Mode from the stream, picture size from key frames, defaults for what the
// stream description leaves at 0.
int correct_stream_description(MP4Manager* mgr, const uint8_t* video, int32_t video_len) {
  SDVFileHead& fh = mgr->m_stSDVFileHead;
  const size_t vlen = static_cast<size_t>(video_len);
  const NalEntry* units = mgr->m_vecNals.data();
  const size_t count = mgr->m_uiNalCount;
  int probed = 0;
  // H.264 is tried first and H.265 only when that fails. With neither, probed stays 0 and the mode
  // of the description stands.
  if (probe_h264_units(video, vlen, units, count) == 1)
    probed = MP4_MODE_H264;
  else if (probe_h265_units(video, vlen, units, count) == 1)
    probed = MP4_MODE_H265;
  else
    VNX_DEBUG_IF(debug_on(mgr), "not probe video mode by stream");
  if (probed != 0 && probed != fh.Mode) {
    VNX_ERROR("invalid video mode in header mode = %d real mode = ", fh.Mode);
    // Once an SPS is in the track its codec is fixed, so the frame is refused before anything of
    // it is written. Before that, the mode is simply replaced.
    if (mgr->m_bFindSps != 0) {
      VNX_ERROR("already havee video mode %d ,please create new file to write videomode = %d", fh.Mode, probed);
      return MP4_RES_CODEC_CHANGED;
    }
    fh.Mode = static_cast<uint16_t>(probed);
  }

  // The stored header is already this frame's, put there by Inner_GetTimeInterval; type 0 is the
  // key frame. The size is read until one is found, and on every key frame when splitting is on.
  if (mgr->m_stSDVFrameHead.u8FrameType == 0 && (mgr->m_bFirstResolution == 1 || mgr->m_bSplitWithVideoParam == 1)) {
    int w = 0, h = 0;
    if (query_resolution(fh.Mode, video, vlen, &w, &h) == 0) {
      VNX_MESSAGE("Auto Calculate video iWidth = %d iHeight = %d", w, h);
      if (w >= 1 && h >= 1) {
        if (round16(static_cast<uint32_t>(h)) != round16(fh.Height)) {
          fh.Width = static_cast<uint16_t>(w);
          fh.Height = static_cast<uint16_t>(h);
          // The new size is already stored when this is returned, and the frame is not written.
          // The first size found is only adopted and never reported as a change.
          if (mgr->m_bFirstResolution == 0 && mgr->m_bSplitWithVideoParam == 1) return MP4_RES_HEIGHT_CHANGED;
        }
        // Cleared only after a usable size, so a failed query leaves the next key frame to try
        // again.
        mgr->m_bFirstResolution = 0;
      }
    }
  }

  // Defaults come after the size query so that a size read from the stream wins over them. The
  // zero frame rate is replaced here before the writers run.
  if (fh.FrameRate == 0) {
    fh.FrameRate = 25;
    VNX_ERROR("invalid FrameRate in header auto set to 25");
  }
  if (fh.Width == 0) {
    fh.Width = 1920;
    VNX_ERROR("invalid Width in header auto set to 1920");
  }
  if (fh.Height == 0) {
    fh.Height = 1080;
    VNX_ERROR("invalid Height in header auto set to 1080");
  }
  return 0;
}

}  // namespace

int find_frame_nals(MP4Manager* mgr, const uint8_t* video, uint32_t len) {
  std::vector<NalEntry>& v = mgr->m_vecNals;
  // The codec is not known yet, since probing needs this table. The H.264 scan serves both because
  // they share the same start codes, and each writer reads the NAL types itself. A result above
  // v.size() is the number of entries needed.
  size_t n = find_nal_units(video, len, NalCodec::kH264, v.data(), v.size());
  if (n > v.size()) {
    if (n > kMaxFrameNals) {
      VNX_ERROR("frame holds %zu NAL units, more than %zu", n, kMaxFrameNals);
      mgr->m_uiNalCount = 0;
      return -1;
    }
    // Grows to the largest frame seen, not per frame.
    try {
      v.resize(n);
    } catch (const std::bad_alloc&) {
      VNX_ERROR("malloc failed!");
      mgr->m_uiNalCount = 0;
      return -1;
    }
    n = find_nal_units(video, len, NalCodec::kH264, v.data(), v.size());
  }
  // The table keeps its largest size, so entries past this count are left from earlier frames;
  // readers must stop at m_uiNalCount.
  mgr->m_uiNalCount = n;
  return 0;
}

// Must run once per frame before the writers: it turns the gap since the stored header into
// m_VedioDuration and m_AudioDuration, then stores the new header, which the rest of the intake
// reads as the current frame.
int Inner_GetTimeInterval(MP4Manager* mgr, const S_FrameHeader* head) {
  if (mgr == nullptr || head == nullptr) {
    VNX_ERROR("_pvMP4Mgr(%p) _pstFrameHeader(%p)is invalid", static_cast<void*>(mgr), static_cast<const void*>(head));
    return -1;
  }
  if (mgr->m_bAudioTimeSet == 0) {
    mgr->m_uiLastAudioTime = head->u32TimeStamp;
    mgr->m_bAudioTimeSet = 1;
  }
  const S_FrameHeader& prev = mgr->m_stSDVFrameHead;
  if (prev.u32FrameID == MP4_FRAME_ID) {
    uint32_t prev_ts = prev.u32TimeStamp == 0 ? head->u32TimeStamp : prev.u32TimeStamp;
    // Unsigned, so a wrapped clock still works: 0xFFFFFFF0 to 0x10 gives 32 ms. A step back, such
    // as 1000 to 960, becomes a huge value and falls to the default gap.
    uint32_t d = head->u32TimeStamp - prev_ts;
    if (d > kMaxGapMs) d = kDefaultGapMs;
    // Milliseconds to 90 kHz ticks: 40 ms gives 3600.
    mgr->m_VedioDuration = static_cast<uint64_t>(d) * 90;
    if (mgr->m_bFrameClockSet != 0) mgr->m_ullFrameClockMs += d;
    VNX_DEBUG_IF(debug_on(mgr), "==================pstMP4Mgr->m_VedioDuration is %u",
                 static_cast<unsigned>(mgr->m_VedioDuration));
    // Audio time moves on only when the previous frame had audio, so gaps across frames without
    // audio add up. At a rate of 8000, 40 ms gives 320 units.
    if (static_cast<uint32_t>(prev.u16AFrames) * prev.u16AFrameSize > 0) {
      uint32_t a = head->u32TimeStamp - mgr->m_uiLastAudioTime;
      if (a > kMaxGapMs) {
        VNX_DEBUG_IF(debug_on(mgr), "Syn==================uiAudioInterval is %u", a);
        a = kDefaultGapMs;
      }
      uint32_t rate = mgr->m_uiAudioTimeScale != 0 ? mgr->m_uiAudioTimeScale : mgr->m_stSDVFileHead.AudioSample;
      mgr->m_AudioDuration = static_cast<uint64_t>(a) * rate / 1000;
      mgr->m_uiLastAudioTime = head->u32TimeStamp;
    }
  } else {
    uint16_t fps = mgr->m_stSDVFileHead.FrameRate;
    // No previous header to measure from. The division is whole: 30 fps gives 33 ms and 2970
    // ticks, 25 fps gives 40 ms and 3600.
    mgr->m_VedioDuration = fps > 0 ? static_cast<uint64_t>(1000 / fps) * 90 : 3600;
  }
  // Must stay last: prev refers to this field, and storing earlier would make the video gap 0.
  mgr->m_stSDVFrameHead = *head;
  return 0;
}

// Writes video first, then audio. A negative video result ends the frame before its audio is
// touched, while a plain audio failure is only logged. Inner_GetTimeInterval must have stored this
// frame's header.
int Inner_WriteSDVAVSampleToMP4(MP4Manager* mgr, const uint8_t* video, int32_t video_len, const uint8_t* audio,
                                int32_t audio_len) {
  bool has_video = true;
  if (video == nullptr || video_len <= 0) {
    VNX_ERROR(" Input parameters is error![%p][%p][%d]\n", static_cast<void*>(mgr), static_cast<const void*>(video),
              video_len);
    // Not a failure: a frame with audio alone goes on to the audio part.
    has_video = false;
  }
  if ((audio == nullptr && audio_len > 0) || (audio != nullptr && audio_len < 0)) {
    VNX_ERROR(" Input audio parameters is error![%p][%d]\n", static_cast<const void*>(audio), audio_len);
    return -1;
  }
  const S_FrameHeader& fr = mgr->m_stSDVFrameHead;
  bool whole_frame = false;
  if (has_video) {
    mgr->m_bHadVideoFrame = 1;
    if (find_frame_nals(mgr, video, static_cast<uint32_t>(video_len)) != 0) return -1;
    int res = correct_stream_description(mgr, video, video_len);
    if (res != 0) return res;
  }
  if (frame::audio_in_video(fr)) mgr->m_bAudioInVideo = 1;
  // With whole_frame the audio goes into the private video sample, and the separate audio step
  // below is skipped.
  whole_frame = frame_goes_private(mgr) && mgr->m_bAudioInVideo == 1;

  if (has_video) {
    // The audio bytes follow the video bytes directly in the caller's frame.
    int32_t len = whole_frame ? video_len + audio_len : video_len;
    // Read after correct_stream_description, which may have changed it.
    uint16_t mode = mgr->m_stSDVFileHead.Mode;
    int res;
    if (mode == MP4_MODE_H264) {
      VNX_DEBUG_IF(debug_on(mgr), " conver sdv to mp4(h264)");
      res = Inner_WriteH264(mgr, video, len);
    } else if (mode == MP4_MODE_H265) {
      VNX_DEBUG_IF(debug_on(mgr), " conver sdv to mp4(h265)");
      res = Inner_WriteH265(mgr, video, len);
    } else {
      VNX_ERROR(" m_stSDVFileHead.Mode=%d is not h264 or h265\n", mode);
      return -1;
    }
    VNX_DEBUG_IF(debug_on(mgr), " pstMP4Mgr->m_stSDVFileHead.Mode=%d", mode);
    if (res < 0) {
      VNX_ERROR(" Call %s! iTmpRes is %d\n", mode == MP4_MODE_H264 ? "Inner_WriteH264" : "Inner_WriteH265", res);
      return res;
    }
  }

  // A description counts as naming video when it gives a picture size too:
  // every description carries a video mode, audio-only recordings included.
  const SDVFileHead& fh = mgr->m_stSDVFileHead;
  const bool described_video =
      (fh.Mode == MP4_MODE_H264 || fh.Mode == MP4_MODE_H265) && fh.Width != 0 && fh.Height != 0;
  const bool with_video = mgr->m_bHadVideoFrame != 0 || described_video;
  // When video is expected, audio that comes before its start is dropped and the frame still
  // counts as written. An audio-only recording passes straight on.
  if (with_video && mgr->m_bVideoStarted == 0) {
    if (audio_len >= 1) VNX_DEBUG_IF(debug_on(mgr), "video held back, audio dropped");
    return 0;
  }
  // Both tracks start at this frame's time.
  if (mgr->m_bFrameClockSet == 0) {
    mgr->m_bFrameClockSet = 1;
    mgr->m_ullFrameClockMs = 0;
  }
  if (!whole_frame && mgr->bWriteAudio != 0 && audio_len >= 1) {
    // Cleared for each frame so that the test after the switch sees only this frame's loss.
    mgr->m_bAudioLost = 0;
    int res;
    switch (fr.u8ACoder) {
      case MP4_ACODER_ALAW: res = Inner_WriteAlaw(mgr, audio, audio_len); break;
      case MP4_ACODER_ULAW: res = Inner_WriteUlaw(mgr, audio, audio_len); break;
      case MP4_ACODER_ADPCM: res = Inner_WriteAdpcm(mgr, audio, audio_len); break;
      case MP4_ACODER_AAC: res = Inner_WriteAac(mgr, audio, audio_len); break;
      default:
        VNX_ERROR(" The Audio Type Is Not Support!\n");
        res = 0;
        break;
    }
    if (res == -1) VNX_ERROR(" Call Write Audio data failed!\n");
    if (mgr->m_bAudioLost != 0) {
      // The frame's video is in the file: the caller must not send it again.
      VNX_ERROR("frame %u: its audio could not be written", fr.u32FrameNO);
      log_container_failure();
      return MP4_RES_AUDIO_LOST;
    }
  }
  return 0;
}

// Marker frames and refused headers return before Inner_GetTimeInterval, so they leave the timing
// state alone. Lost audio does not stop the video: it is reported once the video has been handled.
int32_t write_frame(MP4Manager* mgr, const uint8_t* data, int32_t len) {
  mgr->debug_on_ = log::level_on(log::kDebugLevel);
  S_FrameHeader head;
  frame::read_header(data, static_cast<size_t>(len), &head);
  if (!frame::has_frame_id(head)) {
    VNX_ERROR("0x02000000 != pstFrameHeader->u32FrameID(0x%x)", head.u32FrameID);
    return -1;
  }
  // Frame number 0 is accepted only for pre-record and virtual frames, which are skipped with
  // success.
  if (head.u32FrameNO == 0) {
    if (frame::is_prerecord(head)) {
      VNX_MESSAGE("MP4Rt_Write pstFrameHeader->u32FrameNO(0x%x)u32TimeStamp(0x%x) the frame is pre record",
                  head.u32FrameNO, head.u32TimeStamp);
      return 0;
    }
    if (frame::is_virtual(data, static_cast<size_t>(len))) {
      VNX_MESSAGE("MP4Rt_Write pstFrameHeader->u32FrameNO(0x%x)u32TimeStamp(0x%x) the frame is Virual Frame",
                  head.u32FrameNO, head.u32TimeStamp);
      return 0;
    }
    VNX_ERROR("MP4Rt_Write pstFrameHeader->u32FrameNO(0x%x)u32TimeStamp(0x%x)", head.u32FrameNO, head.u32TimeStamp);
    return -1;
  }
  if (head.u32TimeStamp == 0)
    VNX_MESSAGE("MP4Rt_Write pstFrameHeader->u32FrameNO(0x%x)u32TimeStamp(0x%x) the u32TimeStamp is 0", head.u32FrameNO,
                head.u32TimeStamp);

  const uint8_t* bytes = data;
  if (mgr->iDecryptKeyLen > 0) {
    // The caller's frame is read-only: decrypt a copy kept in the handle.
    std::vector<uint8_t>& buf = mgr->m_vecDecryptBuf;
    if (buf.size() < static_cast<size_t>(len)) {
      try {
        buf.resize(static_cast<size_t>(len));
      } catch (const std::bad_alloc&) {
        VNX_ERROR("malloc failed!");
        return -1;
      }
    }
    std::memcpy(buf.data(), data, static_cast<size_t>(len));
    int dres = decrypt_one_frame(buf.data(), len, mgr->ucDecryptKey, mgr->iDecryptKeyLen);
    // The result -3 is let through like 0, and the copy in the buffer is used.
    if (dres != 0 && dres != -3) {
      VNX_ERROR("pstFrameHeader->u32FrameNO(0x%x)u32TimeStamp(0x%x) Decrypt Faild iDecryptResult = %d", head.u32FrameNO,
                head.u32TimeStamp, dres);
      return MP4_RES_DECRYPT_FAILED;
    }
    bytes = buf.data();
    // Decryption may change the header, so the length checks and the timing must use the decrypted
    // fields.
    std::memcpy(&head, bytes, sizeof(head));
  }

  // The declared parts must lie inside the length given (checked on the
  // header as it is after decryption).
  const uint64_t audio_len64 = frame::audio_bytes(head);
  // A video length from 0x80000000 up would turn negative in the int32_t cast below. The audio
  // length is kept in 64 bits because 65535 frames of 65535 bytes exceed int32_t; parts_fit bounds
  // it by len before it is narrowed.
  if (head.u32VStreamLen >= 0x80000000u || !frame::parts_fit(head, static_cast<uint64_t>(len))) {
    VNX_ERROR("pstFrameHeader->u32VStreamLen(%u) u16AFrames(%u) u16AFrameSize(%u) exceed _iDataLen(%d)",
              head.u32VStreamLen, head.u16AFrames, head.u16AFrameSize, len);
    return -1;
  }
  const uint8_t* video = bytes + sizeof(S_FrameHeader);
  int32_t video_len = static_cast<int32_t>(head.u32VStreamLen);
  const uint8_t* audio = video + video_len;
  int32_t audio_len = static_cast<int32_t>(audio_len64);

  if (Inner_GetTimeInterval(mgr, &head) < 0) VNX_DEBUG_IF(debug_on(mgr), "call Inner_GetTimeInterval\n");
  // Gets the addresses of both audio variables so that it can replace them. A false result is kept
  // for the return value at the end.
  const bool audio_kept = transe_frame_audio(mgr, bytes, len, &audio, &audio_len);

  VNX_DEBUG_IF(debug_on(mgr), "u32TimeStamp(0x%x) iVideoLen(%d)\n", head.u32TimeStamp, video_len);
  int res = Inner_WriteSDVAVSampleToMP4(mgr, video_len > 0 ? video : nullptr, video_len,
                                        audio_len > 0 ? audio : nullptr, audio_len);
  if (res < 0) return res;

  if (mgr->bWriteMoovBox != 0 && head.u8FrameType == 0) {
    uint32_t fps = mgr->m_stSDVFileHead.FrameRate;
    if (fps < 1 || fps > 60) fps = 25;
    // Checked on key frames only: at 25 fps, 99 frames give 3 and wait, 100 give 4 and finish.
    if (mgr->m_uiFramesSinceFinish / fps >= kFinishSeconds) {
      if (!MP4WriteFinish(mgr->m_MP4Handle, 0, 0)) {
        // The frame is written; the file keeps its older movie box and can be repaired.
        VNX_ERROR("call MP4WriteFinish failed!");
        log_container_failure();
      }
      // Reset after a failure too, so the next try waits for the full interval again.
      mgr->m_uiFramesSinceFinish = 0;
    }
  }
  // Counted after the check, so the key frame that triggers a finish is the first of the next
  // interval. Frames that returned earlier are not counted.
  mgr->m_uiFramesSinceFinish += 1;
  return audio_kept ? 0 : MP4_RES_AUDIO_LOST;
}

}  // namespace vnx::record
