// The writer context behind a recording handle, and the recording's internal
// operations. The handle given to the caller is the manager's address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/handle_kind.h"
#include "base/log.h"
#include "stream/start_codes.h"
#include "mp4v2/mp4v2.h"
#include "varnex/varnex.h"

namespace vnx::record {

inline constexpr int32_t kSameBufSize = 0x300004;  // one assembly buffer
inline constexpr uint32_t kVideoTimeScale = 90000;
inline constexpr uint64_t kLongFrameTicks = 108000;  // 1.2 s: longer frames are split
inline constexpr int kDecryptKeyMax = 64;

// An assembly buffer whose bytes are left uninitialised: it is only ever read where a frame
// has filled it, so its pages are touched only as far as the largest frame reaches (zero-filling
// cost 6 MiB of page faults per recording), and no loop runs over its bytes at open or release
// (instrumented builds cannot optimise such a loop away).
class AssemblyBuffer {
 public:
  // Replaces the buffer with n uninitialised bytes; std::bad_alloc when they cannot be had.
  void allocate(size_t n) {
    bytes_.reset(new uint8_t[n]);
    size_ = n;
  }
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

// Most NAL units one frame may hold (real frames hold a few hundred).
inline constexpr size_t kMaxFrameNals = 65536;

}  // namespace vnx::record

struct MP4Manager {
  uint32_t m_uiKindTag = vnx::kRecordingHandleTag;  // must stay first
  bool debug_on_ = false;                           // the log's debug level, asked once a frame
  SDVFileHead m_stSDVFileHead{};
  S_FrameHeader m_stSDVFrameHead{};
  MP4FileHandle m_MP4Handle = nullptr;
  char m_cMP4FilePath[512]{};
  uint32_t m_VideoTrackID = 0;
  uint32_t m_AudioTrackID = 0;
  uint32_t m_uiAudioSampleCount = 0;
  uint32_t m_uiVideoSampleCount = 0;
  uint32_t m_uiSeiCount = 0;
  uint64_t m_AudioDuration = 0;
  uint64_t m_AudioTotalDuration = 0;
  uint64_t m_VedioDuration = 0;
  uint64_t m_VedioTotalDuration = 0;
  uint32_t m_uiLastAudioTime = 0;
  vnx::record::AssemblyBuffer m_pcMP4SameBuf;
  int32_t m_iMP4SameBufSize = 0;
  vnx::record::AssemblyBuffer m_pcMP4SameBufWithSei;
  int32_t m_iMP4SameBufWithSeiSize = 0;
  uint32_t m_bAudioTimeSet = 0;
  uint32_t m_bFindVps = 0;
  uint32_t m_bFindSps = 0;
  uint32_t m_bFindPps = 0;
  uint32_t m_bRescanDone = 0;
  uint32_t m_bLive = 0;
  uint32_t m_bSyncSample = 0;
  uint32_t m_bWriteVideo = 0;
  uint32_t m_iIFrameCount = 0;
  uint32_t bWriteAudio = 1;
  uint32_t m_uiHevcCodecTag = HEVC_ENCODE_TYPE_HEV1;
  uint32_t bWirteUserData = 1;
  uint32_t bWriteMoovBox = 0;
  uint32_t m_bPrivateMode = 0;
  uint32_t m_bAudioInVideo = 0;
  MP4ItmfItem* m_hMP4Metadata = nullptr;
  uint8_t ucDecryptKey[vnx::record::kDecryptKeyMax]{};
  int32_t iDecryptKeyLen = 0;
  uint32_t m_bTranseAAC = 0;
  int32_t m_iStreamEncID = -1;
  uint8_t* m_pucAacBuf = nullptr;
  uint32_t m_iAacBufSize = 0;
  uint32_t m_uiFramesSinceFinish = 0;
  uint32_t m_bFirstResolution = 1;
  uint32_t m_bSplitWithVideoParam = 0;
  int32_t m_iSplitIndex = 0;

  // Working state of our own, made once per recording.
  // The track was made without parameter sets (private samples came first):
  // the first parameter set then sets its profile and level.
  uint32_t m_bTrackFromPrivate = 0;
  // Copy of the caller's frame when it must be decrypted (the caller's bytes
  // are read-only); grows to the largest frame seen, never per frame.
  std::vector<uint8_t> m_vecDecryptBuf;
  // NAL units of the frame being written, found once and shared by the
  // probe, the walk and the rescan.
  std::vector<vnx::NalEntry> m_vecNals;
  size_t m_uiNalCount = 0;
  // Audio track state (time scale kept once the track exists).
  uint32_t m_uiAudioTimeScale = 0;
  uint8_t m_u8AudioTrackCoder = 0;
  uint8_t m_u8AacChannels = 0;
  // Silent G.711 / ADPCM sample, made once (sub-frames are at most 64 KiB).
  std::vector<uint8_t> m_vecSilence;
  // A frame with video has arrived / a video sample has reached the file:
  // until then audio of a recording with video is dropped, so both tracks
  // start together.
  uint32_t m_bHadVideoFrame = 0;
  uint32_t m_bVideoStarted = 0;
  // Frame clock: milliseconds of frame time since the first frame that
  // reached the file, by the same gap rules as the video durations. The audio
  // track is kept within one audio frame of it by silence.
  uint64_t m_ullFrameClockMs = 0;
  uint32_t m_bFrameClockSet = 0;
  // A video sample could not be written: video is held back until the next
  // key frame (the pictures between would refer to the lost one); the time
  // of the frames dropped meanwhile goes into empty samples ahead of it.
  uint32_t m_bVideoHeldBack = 0;
  uint64_t m_ulHeldBackTicks = 0;
  // An audio sample of the frame being written could not be written.
  uint32_t m_bAudioLost = 0;
};

namespace vnx::record {

// Registry of live recordings: a closed handle or a foreign pointer is
// refused without being read.
MP4Manager* manager_from_handle(void* handle);

// Whether a frame's debug lines are written: asked of the log once, when the
// frame comes in (write_frame); without a manager, asked now.
inline bool debug_on(const MP4Manager* mgr) {
  return mgr != nullptr ? mgr->debug_on_ : log::level_on(log::kDebugLevel);
}

[[nodiscard]] int Inner_InitLiveStreamConvert(MP4Manager** out, const char* path);
// 0, or -1 when the file could not be finished (logged).
[[nodiscard]] int Inner_UninitLiveStreamConvert(MP4Manager* mgr);
[[nodiscard]] int Inner_InitMP4Mgr(MP4Manager** out);
[[nodiscard]] int Inner_UninitMP4Mgr(MP4Manager* mgr);
[[nodiscard]] int Inner_InitMp4File(MP4Manager* mgr);
// A bulk job that can be run again (a conversion, a program that asks for it
// for all its recordings): the file's bytes are staged before they reach the
// operating system. The bytes are the same; a killed job loses the staged ones.
[[nodiscard]] int set_bulk_output(MP4Manager* mgr);
[[nodiscard]] int Inner_UninitMp4File(MP4Manager* mgr);
[[nodiscard]] int MP4_AddMetaData(MP4Manager* mgr);

[[nodiscard]] int set_stream_attribute(MP4Manager* mgr, const void* head);
[[nodiscard]] int set_hevc_codec_tag(MP4Manager* mgr, int32_t type);
[[nodiscard]] int set_creation_time(MP4Manager* mgr, uint64_t time);

// One private frame; results as MP4Rt_Write.
[[nodiscard]] int32_t write_frame(MP4Manager* mgr, const uint8_t* frame, int32_t len);
[[nodiscard]] int Inner_GetTimeInterval(MP4Manager* mgr, const S_FrameHeader* head);
[[nodiscard]] int Inner_WriteSDVAVSampleToMP4(MP4Manager* mgr, const uint8_t* video, int32_t video_len,
                                              const uint8_t* audio, int32_t audio_len);

// Finds the NAL units of the video bytes into m_vecNals. -1 when the frame
// holds more than kMaxFrameNals.
[[nodiscard]] int find_frame_nals(MP4Manager* mgr, const uint8_t* video, uint32_t len);

// Video writers; the normal path walks the units find_frame_nals found.
[[nodiscard]] int Inner_WriteH264(MP4Manager* mgr, const uint8_t* data, int32_t len);
[[nodiscard]] int Inner_WriteH265(MP4Manager* mgr, const uint8_t* data, int32_t len);

// Audio writers.
[[nodiscard]] int Inner_WriteAac(MP4Manager* mgr, const uint8_t* data, int32_t len);
[[nodiscard]] int Inner_WriteAlaw(MP4Manager* mgr, const uint8_t* data, int32_t len);
[[nodiscard]] int Inner_WriteUlaw(MP4Manager* mgr, const uint8_t* data, int32_t len);
[[nodiscard]] int Inner_WriteAdpcm(MP4Manager* mgr, const uint8_t* data, int32_t len);

}  // namespace vnx::record
