// H.265: as H.264, with the track made from the first VPS and every picture
// type a slice of the picture.
#include "base/frame.h"
#include "base/log.h"
#include "record/video_writer.h"
#include "stream/nal.h"
#include "stream/sps.h"

namespace vnx::record {

namespace {

// Types 0 to 9 and 16 to 21 are the coded slice types of H.265. The reserved types 10 to 15 and 22
// to 31 fail the test, so the writer leaves them out of the sample.
bool is_vcl(uint32_t type) { return type <= 9 || (type >= 16 && type <= 21); }
// BLA, IDR and CRA pictures; the result goes to add_slice where the H.264 writer passes its IDR
// test.
bool is_irap(uint32_t type) { return type >= 16 && type <= 21; }

// The first VPS makes the track with the profile, tier and level of its
// profile_tier_level; a track that private samples made takes the VPS.
int take_first_vps(MP4Manager* mgr, const uint8_t* nal, uint32_t size) {
  // The container calls take the size as uint16_t, so a larger VPS would be cut short. The caller
  // stops only on a negative result: after 1 the frame goes on and a later VPS can still be taken.
  if (size < 4 || size > 0xFFFF) {
    VNX_ERROR("vps size(%u) is invalid", size);
    return 1;  // not taken
  }
  HevcProfileTierLevel ptl;
  // A VPS that cannot be parsed still makes a track, with 0 for all three values.
  const bool have_ptl = hevc_vps_profile_tier_level(nal, size, &ptl) == 0;
  const uint8_t space_tier_idc = have_ptl ? ptl.bytes[0] : 0;
  const uint8_t compat = have_ptl ? ptl.bytes[1] : 0;
  const uint8_t level = have_ptl ? ptl.level_idc : 0;
  const SDVFileHead& fh = mgr->m_stSDVFileHead;
  uint32_t fps = fh.FrameRate != 0 ? fh.FrameRate : 25;
  if (mgr->m_VideoTrackID == 0) {
    MP4TrackId track =
        MP4AddH265VideoTrack(mgr->m_MP4Handle, kVideoTimeScale, kVideoTimeScale / fps, fh.Width, fh.Height,
                             space_tier_idc, compat, level, 3, static_cast<uint8_t>(mgr->m_uiHevcCodecTag));
    VNX_DEBUG_IF(debug_on(mgr), "add video track");
    if (track == MP4_INVALID_TRACK_ID) {
      VNX_DEBUG_IF(debug_on(mgr), "Add video track failed!\n");
      return -1;
    }
    mgr->m_VideoTrackID = track;
    write_track_extras(mgr, track);
    VNX_DEBUG_IF(debug_on(mgr), "write vps");
    MP4SetVideoProfileLevel(mgr->m_MP4Handle, 1);
    MP4AddH265VideoParameterSet(mgr->m_MP4Handle, track, nal, static_cast<uint16_t>(size));
    if (!MP4SetTrackDurationPerChunk(mgr->m_MP4Handle, track, kVideoTimeScale / fps)) {
      VNX_ERROR("error!");
      return -1;
    }
  } else {
    VNX_DEBUG_IF(debug_on(mgr), "write vps");
    MP4AddH265VideoParameterSet(mgr->m_MP4Handle, mgr->m_VideoTrackID, nal, static_cast<uint16_t>(size));
  }
  mgr->m_bFindVps = 1;
  return 0;
}

}  // namespace

// Walks the NAL table that find_frame_nals filled, so data must be the buffer it was filled from.
// While m_bRescanDone is 0 the first pass takes only parameter sets; once VPS, SPS and PPS are all
// in, the second pass walks the same frame again for its pictures. Later frames find the flag at 1
// and need one pass.
int Inner_WriteH265(MP4Manager* mgr, const uint8_t* data, int32_t len) {
  VNX_DEBUG_IF(debug_on(mgr), " start!");
  if (mgr == nullptr || data == nullptr || len < 1) {
    VNX_ERROR(" Input parameters is error!\n");
    return -1;
  }
  if (mgr->m_pcMP4SameBuf.empty()) {
    VNX_DEBUG_IF(debug_on(mgr), "error!");
    return -1;
  }
  if (mgr->m_pcMP4SameBufWithSei.empty()) {
    VNX_ERROR("pcTmpMP4SameBufWithSei(%p) is invalid", static_cast<void*>(nullptr));
    return -1;
  }
  // Past the check above, len counts only here, where it may include the audio behind the video;
  // the walk below goes by the table.
  if (frame_goes_private(mgr)) return write_private_sample(mgr, VideoCodec::kH265, data, len);

  VNX_DEBUG_IF(debug_on(mgr), "inter while");
  for (int pass = 0; pass < 2; ++pass) {
    SampleBuilder sample(mgr);
    for (size_t i = 0; i < mgr->m_uiNalCount; ++i) {
      const NalEntry& e = mgr->m_vecNals[i];
      if (e.size == 0) continue;
      const uint8_t* nal = data + e.offset;
      const uint32_t size = e.size;
      // The type sits in bits 1 to 6 of the first header byte: 0x40 gives 32, a VPS, and 0x42
      // gives 33, an SPS.
      const uint32_t type = h265_nal_type(nal[0]);
      if (type == kH265NalVps) {
        // Unless private samples made the track, an SPS or PPS ahead of the first VPS finds
        // m_VideoTrackID at 0 and is passed over until it comes again.
        if (mgr->m_bFindVps == 0 && take_first_vps(mgr, nal, size) < 0) return -1;
      } else if (type == kH265NalSps) {
        // Found only once it is really in a track.
        if (mgr->m_bFindSps == 0 && mgr->m_VideoTrackID != 0 && size <= 0xFFFF) {
          VNX_DEBUG_IF(debug_on(mgr), "write sps");
          MP4AddH265SequenceParameterSet(mgr->m_MP4Handle, mgr->m_VideoTrackID, nal, static_cast<uint16_t>(size));
          mgr->m_bFindSps = 1;
        }
      } else if (type == kH265NalPps) {
        VNX_DEBUG_IF(debug_on(mgr), "test!");
        if (mgr->m_bFindPps == 0 && mgr->m_VideoTrackID != 0 && size <= 0xFFFF) {
          VNX_DEBUG_IF(debug_on(mgr), "write pps");
          MP4AddH265PictureParameterSet(mgr->m_MP4Handle, mgr->m_VideoTrackID, nal, static_cast<uint16_t>(size),
                                        static_cast<uint8_t>(mgr->m_uiHevcCodecTag));
          mgr->m_bFindPps = 1;
        }
      } else if (mgr->m_bRescanDone != 1) {
        // Slices and SEI wait for the second pass, when the track has its parameter sets.
        continue;
      } else if (is_vcl(type)) {
        if (!sample.add_slice(nal, size, is_irap(type))) return -1;
      } else if (type == kH265NalPrefixSei) {
        if (mgr->bWirteUserData != 0) {
          if (mgr->m_bWriteVideo == 1) VNX_DEBUG_IF(debug_on(mgr), "MP4WriteSample SEI");
          if (!sample.add_sei(nal, size)) return -1;
        }
      }
    }
    if (int done = sample.finish(" MP4WriteSample video"); done < 0) return done;
    VNX_DEBUG_IF(debug_on(mgr), " test!");
    if (mgr->m_bFindVps != 1 || mgr->m_bFindSps != 1 || mgr->m_bFindPps != 1) {
      VNX_ERROR(" have not find SpsPps, go on!\n");
      return MP4_RES_PARAM_SETS_INCOMPLETE;
    }
    if (mgr->m_bRescanDone != 0) break;
    VNX_DEBUG_IF(debug_on(mgr), "have found SpsPps, seek from head again!\n");
    mgr->m_bRescanDone = 1;
  }
  return 0;
}

}  // namespace vnx::record
