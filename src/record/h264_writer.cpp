// H.264: one private frame (an Annex B access unit) becomes one sample.
#include "base/frame.h"
#include "base/log.h"
#include "stream/nal.h"
#include "stream/sps.h"
#include "record/video_writer.h"

namespace vnx::record {

namespace {

struct FrameNal {
  const uint8_t* data;
  uint32_t size;
};

enum : uint32_t { kSlice = 1, kIdr = 5, kSei = 6, kSps = 7, kPps = 8 };

// The first SPS makes the track, or (when private samples made it) gives the
// track its parameter sets. -1: the frame fails; 1: not taken.
int take_first_sps(MP4Manager* mgr, const uint8_t* nal, uint32_t size) {
  const SDVFileHead& fh = mgr->m_stSDVFileHead;
  uint32_t fps = fh.FrameRate != 0 ? fh.FrameRate : 25;
  if (size < 4 || size > 0xFFFF) {
    VNX_ERROR("sps size(%u) is invalid", size);
    return 1;  // not taken; the frame goes on
  }
  if (mgr->m_VideoTrackID == 0) {
    VNX_DEBUG_IF(debug_on(mgr), "pstMP4Mgr->m_VideoTrackID(%d) is invalid", mgr->m_VideoTrackID);
    VNX_DEBUG_IF(debug_on(mgr), "pstMP4Mgr->m_stSDVFileHead.FrameRate(%d)", fh.FrameRate);
    MP4TrackId track = MP4AddH264VideoTrack(mgr->m_MP4Handle, kVideoTimeScale, kVideoTimeScale / fps, fh.Width,
                                            fh.Height, nal[1], nal[2], nal[3], 3);
    if (track == MP4_INVALID_TRACK_ID) {
      VNX_ERROR(" Add video track failed!\n");
      return -1;
    }
    mgr->m_VideoTrackID = track;
    VNX_DEBUG_IF(debug_on(mgr), "write sps");
    write_track_extras(mgr, track);
    MP4SetVideoProfileLevel(mgr->m_MP4Handle, 1);
    MP4AddH264SequenceParameterSet(mgr->m_MP4Handle, track, nal, static_cast<uint16_t>(size));
    if (!MP4SetTrackDurationPerChunk(mgr->m_MP4Handle, track, kVideoTimeScale / fps)) {
      VNX_ERROR("error!");
      return -1;
    }
  } else {
    // A track made by private samples has no parameter sets yet; the
    // container takes the profile and level of the track from this SPS.
    MP4AddH264SequenceParameterSet(mgr->m_MP4Handle, mgr->m_VideoTrackID, nal, static_cast<uint16_t>(size));
  }
  mgr->m_bFindSps = 1;
  return 0;
}

}  // namespace

int Inner_WriteH264(MP4Manager* mgr, const uint8_t* data, int32_t len) {
  VNX_DEBUG_IF(debug_on(mgr), "write h264\n");
  if (mgr == nullptr || data == nullptr || len < 1) {
    VNX_ERROR("pstMP4Mgr(%p) _pcH264(%p) _iH264Size(%d) is invalid", static_cast<void*>(mgr),
              static_cast<const void*>(data), len);
    return -1;
  }
  if (mgr->m_pcMP4SameBuf.empty()) {
    VNX_ERROR("pcTmpMP4SameBuf(%p) is invalid", static_cast<void*>(nullptr));
    return -1;
  }
  if (mgr->m_pcMP4SameBufWithSei.empty()) {
    VNX_ERROR("pcTmpMP4SameBufWithSei(%p) is invalid", static_cast<void*>(nullptr));
    return -1;
  }
  if (frame_goes_private(mgr)) return write_private_sample(mgr, VideoCodec::kH264, data, len);

  // The NAL units were found once for this frame; the rescan walks them again.
  for (int pass = 0; pass < 2; ++pass) {
    SampleBuilder sample(mgr);
    for (size_t i = 0; i < mgr->m_uiNalCount; ++i) {
      const NalEntry& e = mgr->m_vecNals[i];
      if (e.size == 0) continue;
      const FrameNal nal{data + e.offset, e.size};
      uint32_t type = h264_nal_type(nal.data[0]);
      VNX_DEBUG_IF(debug_on(mgr), "m_iType=%d", type);
      VNX_DEBUG_IF(debug_on(mgr), "m_iVedioSize=%d", nal.size);
      switch (type) {
        case kSps:
          if (mgr->m_bFindSps == 0) {
            if (take_first_sps(mgr, nal.data, nal.size) < 0) return -1;
          } else if (nal.size <= 0xFFFF) {
            MP4AddH264SequenceParameterSet(mgr->m_MP4Handle, mgr->m_VideoTrackID, nal.data,
                                           static_cast<uint16_t>(nal.size));
          }
          break;
        case kPps:
          VNX_DEBUG_IF(debug_on(mgr), "PIC_PARAMETER_SET_RBSP");
          // Found only once it is really in a track: a PPS ahead of the
          // track would otherwise shut out every later copy.
          if (mgr->m_bFindPps == 0 && mgr->m_VideoTrackID != 0 && nal.size <= 0xFFFF) {
            VNX_DEBUG_IF(debug_on(mgr), "write pps");
            MP4AddH264PictureParameterSet(mgr->m_MP4Handle, mgr->m_VideoTrackID, nal.data,
                                          static_cast<uint16_t>(nal.size));
            mgr->m_bFindPps = 1;
          }
          break;
        case kSlice:
        case kIdr:
          if (mgr->m_bRescanDone != 1) break;
          if (!sample.add_slice(nal.data, nal.size, type == kIdr)) return -1;
          break;
        case kSei:
          if (mgr->m_bRescanDone != 1) break;
          if (mgr->bWirteUserData != 0) {
            if (mgr->m_bWriteVideo == 1) VNX_DEBUG_IF(debug_on(mgr), "write SEI");
            if (!sample.add_sei(nal.data, nal.size)) return -1;
          }
          break;
        default: break;
      }
    }
    if (int done = sample.finish("write video"); done < 0) return done;
    VNX_DEBUG_IF(debug_on(mgr), "test!");
    if (mgr->m_bFindSps != 1 || mgr->m_bFindPps != 1) {
      VNX_DEBUG_IF(debug_on(mgr), "have not find SpsPps, go on!\n");
      return MP4_RES_PARAM_SETS_INCOMPLETE;
    }
    if (mgr->m_bRescanDone != 0) break;
    VNX_DEBUG_IF(debug_on(mgr), "have found SpsPps, seek from head again!\n");
    mgr->m_bRescanDone = 1;
  }
  return 0;
}

}  // namespace vnx::record
