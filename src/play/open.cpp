// Opening a file for playback: tracks, parameter sets, per-sample records,
// classification; and releasing it all again.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/file_access.h"
#include "base/file_names.h"
#include "base/handle_kind.h"
#include "base/log.h"
#include "stream/start_codes.h"
#include "inspect/private_layout.h"
#include "inspect/probe.h"
#include "play/audio.h"
#include "play/open.h"
#include "play/timeline.h"
#include "play/track_codec.h"

namespace {

using vnx::kStartCode;
// A last sample above this is not a sample index: classify without reading it.
constexpr uint32_t kMaxIndexSampleSize = 64u << 20;

void log_unit(const char* what, const uint8_t* p, uint32_t n) {
  if (!vnx::log::level_on(vnx::log::kDebugLevel)) return;
  VNX_DEBUG("%s len=%u", what, n);
  for (uint32_t i = 0; i < n; ++i) VNX_DEBUG("%02x ", p[i]);
}

// Releases the arrays MP4GetTrack*SeqPictHeaders hands out.
void free_units(uint8_t** units, uint32_t* sizes) {
  if (units != nullptr) {
    for (uint32_t i = 0; sizes != nullptr && sizes[i] != 0; ++i) MP4Free(units[i]);
    MP4Free(units);
  }
  MP4Free(sizes);
}

bool list_empty(uint8_t** units, uint32_t* sizes) { return units == nullptr || sizes == nullptr || sizes[0] == 0; }

using Units = std::vector<std::pair<const uint8_t*, uint32_t>>;

// Appends every unit of a zero-terminated list that is short enough; false
// when none is.
bool add_units(const char* what, uint8_t** units, uint32_t* sizes, Units* out) {
  bool any = false;
  for (uint32_t i = 0; sizes[i] != 0; ++i) {
    log_unit(what, units[i], sizes[i]);
    if (sizes[i] >= kParamSetMaxUnit) continue;
    out->emplace_back(units[i], sizes[i]);
    any = true;
  }
  return any;
}

int store_block(const Units& parts, std::unique_ptr<uint8_t[]>* out, uint16_t* outLen) {
  uint64_t total = 0;
  for (auto& p : parts) total += 4 + p.second;
  if (total > 0xFFFF) {
    VNX_ERROR(" failed!");
    return -1;
  }
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[total]);
  if (!block) {
    VNX_ERROR(" failed!");
    return -1;
  }
  uint32_t pos = 0;
  for (auto& p : parts) {
    std::memcpy(block.get() + pos, kStartCode, 4);
    std::memcpy(block.get() + pos + 4, p.first, p.second);
    pos += 4 + p.second;
  }
  *out = std::move(block);
  *outLen = static_cast<uint16_t>(total);
  return 0;
}

// The VPS, SPS and PPS lists (kinds from `first` on: 1 for H.264, which has no VPS) as one
// block of Annex B units. Every set of the configuration goes in: the pictures may refer to
// any of them. No block when a kind is missing (the sets travel in the samples); -1 when a
// kind has no unit short enough.
int block_from_lists(uint8_t** const units[3], uint32_t* const sizes[3], int first, std::unique_ptr<uint8_t[]>* out,
                     uint16_t* outLen) {
  for (int k = first; k < 3; ++k) {
    if (list_empty(units[k], sizes[k])) return 0;
  }
  static const char* kNames[3] = {"vps", "sps", "pps"};
  Units parts;
  for (int k = first; k < 3; ++k) {
    if (!add_units(kNames[k], units[k], sizes[k], &parts)) {
      VNX_ERROR(" failed!");
      return -1;
    }
  }
  return store_block(parts, out, outLen);
}

int Inner_GetH264ParameSet(MP4FileHandle h, TMP4DecVideo* v) {
  if (h == nullptr || v == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  uint8_t** units[3] = {nullptr, nullptr, nullptr};
  uint32_t* sizes[3] = {nullptr, nullptr, nullptr};
  if (!MP4GetTrackH264SeqPictHeaders(h, v->m_uiVTrackId, &units[1], &sizes[1], &units[2], &sizes[2])) {
    for (int k = 0; k < 3; ++k) units[k] = nullptr, sizes[k] = nullptr;
  }
  const int ret = block_from_lists(units, sizes, 1, &v->m_pucVParameSet, &v->m_usVParameSetLen);
  for (int k = 0; k < 3; ++k) free_units(units[k], sizes[k]);
  return ret;
}

int Inner_GetH265ParameSet(MP4FileHandle h, TMP4DecVideo* v) {
  if (h == nullptr || v == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  uint8_t** units[3] = {nullptr, nullptr, nullptr};
  uint32_t* sizes[3] = {nullptr, nullptr, nullptr};
  if (!MP4GetTrackH265SeqPictHeaders(h, v->m_uiVTrackId, &units[0], &sizes[0], &units[1], &sizes[1], &units[2],
                                     &sizes[2])) {
    for (int k = 0; k < 3; ++k) units[k] = nullptr, sizes[k] = nullptr;
  }
  const int ret = block_from_lists(units, sizes, 0, &v->m_pucVParameSet, &v->m_usVParameSetLen);
  for (int k = 0; k < 3; ++k) free_units(units[k], sizes[k]);
  return ret;
}

uint32_t usable_length_size(bool known, uint32_t size) { return known && (size == 1 || size == 2) ? size : 4; }

// Descriptions 2, 3, ... of a track with several: each one's parameter sets and length
// fields. One whose sets cannot be used gives none (its samples may carry their own).
bool load_other_descriptions(MP4FileHandle h, TMP4DecVideo* v) {
  const uint32_t n = MP4GetTrackNumberOfSampleDescriptions(h, v->m_uiVTrackId);
  if (n < 2) return true;
  try {
    v->m_vVOtherDescs.resize(n - 1);
  } catch (...) {
    VNX_ERROR(" error!");
    return false;
  }
  for (uint32_t i = 2; i <= n; ++i) {
    TMP4DecDesc& d = v->m_vVOtherDescs[i - 2];
    uint8_t** units[3] = {nullptr, nullptr, nullptr};
    uint32_t* sizes[3] = {nullptr, nullptr, nullptr};
    if (!MP4GetSampleDescriptionParamSets(h, v->m_uiVTrackId, i, &units[0], &sizes[0], &units[1], &sizes[1], &units[2],
                                          &sizes[2])) {
      for (int k = 0; k < 3; ++k) units[k] = nullptr, sizes[k] = nullptr;
    }
    if (block_from_lists(units, sizes, v->m_uiVCodec == 1 ? 1 : 0, &d.m_pucParameSet, &d.m_usParameSetLen) != 0) {
      VNX_ERROR(" sample description %u: parameter sets passed over", i);
      d.m_pucParameSet.reset();
      d.m_usParameSetLen = 0;
    }
    for (int k = 0; k < 3; ++k) free_units(units[k], sizes[k]);
    uint32_t size = 4;
    d.m_uiLengthSize = usable_length_size(MP4GetSampleDescriptionLengthSize(h, v->m_uiVTrackId, i, &size), size);
    v->m_usVParameSetRoom = std::max(v->m_usVParameSetRoom, d.m_usParameSetLen);
  }
  return true;
}

// The records' positions by sample id; a stable sort keeps the first record of an id first,
// as a walk from the start would find it. Without the memory for it, lookups walk.
void index_records(TMP4DecVideo* v) {
  const uint32_t n = v->m_uiExtInfoNumber;
  if (!v->m_puiExtSampleId || n == 0) return;
  const uint32_t* ids = v->m_puiExtSampleId.get();
  if (std::is_sorted(ids, ids + n)) {  // as a recorder stores them
    v->m_bExtSorted = true;
    return;
  }
  std::unique_ptr<uint32_t[]> order(new (std::nothrow) uint32_t[n]);
  if (!order) return;
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.get(), order.get() + n, [ids](uint32_t a, uint32_t b) { return ids[a] < ids[b]; });
  v->m_puiExtOrder = std::move(order);
}

void load_records(TMP4Dec* d) {
  TMP4DecVideo* v = &d->m_stMP4DecVideo;
  uint32_t n = MP4GetSampleExtraInfoNumber(d->m_pMP4Handle, v->m_uiVTrackId);
  // One record per video sample at most: a larger count is not believed.
  if (n > v->m_uiVNumberOfSamples) n = v->m_uiVNumberOfSamples;
  v->m_uiExtInfoNumber = n;
  if (n == 0) return;
  std::unique_ptr<uint32_t[]>* arrays[5] = {&v->m_puiExtSampleId, &v->m_puiExtEncrypt, &v->m_puiExtAudioInVideo,
                                            &v->m_puiExtAFrames, &v->m_puiExtAFrameSize};
  for (int kind = 0; kind < 5; ++kind) {
    // Not value-initialised: the container writes every entry.
    std::unique_ptr<uint32_t[]> a(new (std::nothrow) uint32_t[n]);
    if (!a) break;
    // The container fills all n entries (n never exceeds its record count):
    // the defaults are written only when it cannot, so each page is touched once.
    if (!Mp4GetSampleExtraInfo(d->m_pMP4Handle, v->m_uiVTrackId, a.get(), n, kind)) {
      std::memset(a.get(), kind == 0 ? 0 : 0xFF, static_cast<size_t>(n) * sizeof(uint32_t));
    }
    *arrays[kind] = std::move(a);
  }
  index_records(v);
}

}  // namespace

uint32_t Inner_GetVideoTimeScale(TMP4DecVideo* pstVideo) {
  if (pstVideo == nullptr) return 90000;
  if (pstVideo->m_uiVTimeScale == 0) pstVideo->m_uiVTimeScale = 90000;
  return pstVideo->m_uiVTimeScale;
}

int Inner_GetParameSet(MP4FileHandle hFile, TMP4DecVideo* pstVideo) {
  if (hFile == nullptr || pstVideo == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  int ret =
      pstVideo->m_uiVCodec == 1 ? Inner_GetH264ParameSet(hFile, pstVideo) : Inner_GetH265ParameSet(hFile, pstVideo);
  if (ret != 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  return 0;
}

int Inner_InitTMP4DecVideo(TMP4Dec* pstDec, bool bProvider) {
  TMP4DecVideo* v = &pstDec->m_stMP4DecVideo;
  *v = TMP4DecVideo{};
  v->m_pcVTrackType = MP4_VIDEO_TRACK_TYPE;
  v->m_usFrameRate = 25;
  v->m_uiVCurrSampleId = 1;
  v->m_iSeiSampleMode = -1;
  v->m_uiVTimeScale = 90000;
  MP4FileHandle h = pstDec->m_pMP4Handle;
  uint32_t encrypt = 0;
  const char* name = MP4GetFilename(h);
  if (name != nullptr && Inner_GetEncryptStat(name, &encrypt, bProvider ? kFileOperateFlag : 0) == 0) {
    v->m_iVEncrypt = static_cast<int32_t>(encrypt);
  }
  // The first H.264 or H.265 video track, whatever video tracks come before
  // it; avc3 (parameter sets in the stream) counts as H.264 too.
  int codec = -1;
  for (uint32_t i = 0; i <= 0xFFFF; ++i) {
    const MP4TrackId id = MP4FindTrackId(h, static_cast<uint16_t>(i), MP4_VIDEO_TRACK_TYPE, 0);
    if (id == MP4_INVALID_TRACK_ID) break;
    if (vnx::play::get_track_codec(h, id, &codec) == 0 && (codec == 1 || codec == 2)) {
      v->m_uiVTrackId = id;
      break;
    }
  }
  if (v->m_uiVTrackId == 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  v->m_uiVCodec = static_cast<uint32_t>(codec);
  v->m_uiVNumberOfSamples = MP4GetTrackNumberOfSamples(h, v->m_uiVTrackId);
  v->m_uiVCurrSampleId = 1;
  int psRet = Inner_GetParameSet(h, v);
  v->m_uiVTimeScale = MP4GetTrackTimeScale(h, v->m_uiVTrackId);
  if (v->m_uiVTimeScale == 0) v->m_uiVTimeScale = 90000;
  v->m_llVTimeOffset = vnx::play::track_time_offset(h, v->m_uiVTrackId, true);
  VNX_DEBUG(" start sampleTime=%llu\n", static_cast<unsigned long long>(MP4GetSampleTime(h, v->m_uiVTrackId, 1)));
  VNX_DEBUG(" end sampleTime=%llu\n",
            static_cast<unsigned long long>(MP4GetSampleTime(h, v->m_uiVTrackId, v->m_uiVNumberOfSamples)));
  if (psRet != 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  // Room for the largest sample the track holds behind its parameter sets;
  // a sample above kMaxVideoSampleSize counts as damaged and is passed over.
  const uint64_t largest = vnx::play::largest_video_sample(h, v->m_uiVTrackId);
  uint32_t lengthSize = 4;
  const bool known = v->m_uiVCodec == 1 ? MP4GetTrackH264LengthSize(h, v->m_uiVTrackId, &lengthSize)
                                        : MP4GetTrackH265LengthSize(h, v->m_uiVTrackId, &lengthSize);
  v->m_uiVLengthSize = usable_length_size(known, lengthSize);
  v->m_usVParameSetRoom = v->m_usVParameSetLen;
  if (!load_other_descriptions(h, v)) return -1;
  const uint64_t grown = vnx::play::grown_video_sample(*v, largest);
  const uint64_t room = std::max<uint64_t>(kVideoFrameBufSize, grown + v->m_usVParameSetRoom);
  v->m_pucVFrameBuf.reset(new (std::nothrow) uint8_t[room]);
  if (!v->m_pucVFrameBuf) {
    VNX_ERROR(" error!");
    return -1;
  }
  v->m_uiVFrameBufSize = static_cast<uint32_t>(room);
  VNX_DEBUG(v->m_iVEncrypt != 0 ? " mp4 encrypt" : " mp4 no encrypt");
  VNX_DEBUG(" mp4 m_uiVNumberOfSamples=%d", static_cast<int>(v->m_uiVNumberOfSamples));
  VNX_DEBUG(" mp4 m_uiVCurrSampleId=%d", static_cast<int>(v->m_uiVCurrSampleId));
  return 0;
}

int Inner_InitTMP4DecAudio(TMP4Dec* pstDec) {
  TMP4DecAudio* a = &pstDec->m_stMP4DecAudio;
  *a = TMP4DecAudio{};
  a->m_pcATrackType = MP4_AUDIO_TRACK_TYPE;
  a->m_uiAChannels = 2;
  MP4FileHandle h = pstDec->m_pMP4Handle;
  // The first track whose own sample entry this reader can deliver; an AAC
  // track whose configuration ADTS cannot express is passed over.
  const MP4TrackId first = Inner_FindAudioTrack(h, nullptr);
  uint32_t type = 0;
  const uint32_t n = MP4GetNumberOfTracks(h, nullptr, 0);
  for (uint32_t i = 0; i < n && i <= 0xFFFF && a->m_uiATrackId == 0; ++i) {
    MP4TrackId id = MP4FindTrackId(h, static_cast<uint16_t>(i), nullptr, 0);
    type = Inner_GetTrackAudioType(h, id);
    if (type == MP4_ACODER_AAC) {
      uint8_t* config = nullptr;
      uint32_t size = 0;
      if (MP4GetTrackESConfiguration(h, id, &config, &size) && size > 0) {
        const bool ok = Inner_SetAdtsConfig(a, config, size);
        MP4Free(config);
        if (!ok) continue;
      }
    }
    if (type != 0) a->m_uiATrackId = id;
  }
  if (a->m_uiATrackId == 0) {
    VNX_ERROR(" get audio trakId failed, mp4 file is not audio ,invalid m_uiATrackId=%d",
              static_cast<int>(a->m_uiATrackId));
    return -1;
  }
  // A recorder's own declaration of its audio holds for the track it wrote.
  uint32_t declared = 0;
  if (a->m_uiATrackId == first &&
      Inner_GetAudioType(h, &declared, pstDec->m_stProvider.open != nullptr ? kFileOperateFlag : 0) == 0 &&
      declared != 0) {
    type = declared;
  }
  a->m_uiAudioType = type;
  a->m_uiAChannels = MP4GetTrackAudioChannels(h, a->m_uiATrackId) == 1 ? 1 : 2;
  // The id past the last sample must fit: a 2^32 - 1st sample is not played.
  a->m_uiANumberOfSamples = std::min<uint32_t>(MP4GetTrackNumberOfSamples(h, a->m_uiATrackId), UINT32_MAX - 1);
  a->m_bByteSamples = MP4GetTrackMaxSampleSize(h, a->m_uiATrackId) == 1;
  const uint32_t scale = MP4GetTrackTimeScale(h, a->m_uiATrackId);
  a->m_uiSubFrameMax = scale / 25 != 0 ? scale / 25 : 1;  // 40 ms
  a->m_llATimeOffset = vnx::play::track_time_offset(h, a->m_uiATrackId, false);
  a->m_uiACurrSampleId = 1;
  VNX_DEBUG(" mp4 m_uiANumberOfSamples=%d", static_cast<int>(a->m_uiANumberOfSamples));
  VNX_DEBUG(" mp4 m_uiACurrSampleId=%d", static_cast<int>(a->m_uiACurrSampleId));
  return 0;
}

int Inner_JudgeMP4Format(TMP4Dec* pstDec) {
  TMP4DecVideo* v = &pstDec->m_stMP4DecVideo;
  MP4FileHandle h = pstDec->m_pMP4Handle;
  MP4SampleId last = v->m_uiVNumberOfSamples;
  uint32_t size = last != 0 ? MP4GetSampleSize(h, v->m_uiVTrackId, last) : 0;
  if (size < 9 || size > kMaxIndexSampleSize) {
    pstDec->m_uiMP4Format = MP4FORMAT_OTHER;
    VNX_DEBUG("is other mp4");
    return 0;
  }
  // The working buffer holds any ordinary index; only a larger one needs a block.
  std::vector<uint8_t> block;
  uint8_t* buf = v->m_pucVFrameBuf.get();
  if (size > v->m_uiVFrameBufSize) {
    try {
      block.resize(size);
    } catch (...) {
      VNX_ERROR(" malloc failed!");
      return -1;
    }
    buf = block.data();
  }
  uint32_t n = size;
  if (Inner_ReadOneVideoSample(h, v->m_uiVTrackId, last, buf, &n, nullptr, nullptr) != 0) {
    VNX_ERROR(" MP4ReadSample get video data failed!");
    return -1;
  }
  uint32_t id = 0;
  if (n >= 9) std::memcpy(&id, buf + 5, 4);
  if (n >= 9 && id == MP4_FRAME_ID) {
    pstDec->m_uiMP4Format = MP4FORMAT_PRIVATE;
    VNX_DEBUG("is private mp4");
  } else {
    pstDec->m_uiMP4Format = MP4FORMAT_OTHER;
    VNX_DEBUG("is other mp4");
  }
  return 0;
}

int Inner_FreeTMP4Dec(TMP4Dec* pstDec) {
  if (pstDec == nullptr) return -1;
  int ret = 0;
  if (!pstDec->m_stMP4DecVideo.m_pucVParameSet) {
    VNX_ERROR(" m_pucVParameSet == NULL!");
    ret = -1;
  }
  vnx::play::release_reader(pstDec);
  return ret;
}

uint64_t vnx::play::largest_video_sample(MP4FileHandle hFile, uint32_t uiTrackId) {
  uint64_t largest = std::min<uint64_t>(MP4GetTrackMaxSampleSize(hFile, uiTrackId), kMaxVideoSampleSize);
  uint64_t fileSize = 0;
  if (Mp4GetExtraInfo(hFile, 0, MP4_EXTRA_INFO_FILE_SIZE, reinterpret_cast<uint8_t*>(&fileSize), 8) == 0) {
    largest = std::min(largest, fileSize);
  }
  return largest;
}

uint64_t vnx::play::grown_video_sample(const TMP4DecVideo& stVideo, uint64_t largest) {
  uint32_t shortest = stVideo.m_uiVLengthSize;
  for (const TMP4DecDesc& d : stVideo.m_vVOtherDescs) shortest = std::min(shortest, d.m_uiLengthSize);
  if (shortest == 0 || shortest >= 4) return largest;
  return largest + largest * (4 - shortest) / (shortest + 1);
}

void vnx::play::release_reader(TMP4Dec* pstDec) {
  if (pstDec == nullptr) return;
  if (pstDec->m_pMP4Handle != nullptr) MP4Close(pstDec->m_pMP4Handle, 0);
  pstDec->m_pMP4Handle = nullptr;
  vnx::unregister_handle(pstDec);
  pstDec->m_uiKindTag = vnx::kClosedHandleTag;
  delete pstDec;  // the buffers go with it
}

TMP4Dec* Inner_MallocTMP4Dec(const char* pcFileName, const MP4FileProvider* pstProvider) {
  if (pcFileName == nullptr) {
    VNX_ERROR(" invalid _pcFileName!");
    return nullptr;
  }
  auto* d = new (std::nothrow) TMP4Dec{};
  if (d == nullptr) {
    VNX_ERROR(" NULL == pTMp4Dec malloc failed!");
    return nullptr;
  }
  d->m_uiKindTag = vnx::kReaderHandleTag;
  d->m_uiMP4Format = 0;
  d->m_iAudioInVideo = 0;
  char path[kPathSize];
  if (Inner_CompleteFileName(pcFileName, path, sizeof path) != 0) {
    VNX_ERROR(" error!");
    vnx::play::release_reader(d);
    return nullptr;
  }
  // The container opens the caller's own bytes.
  vnx::ContainerName name{};
  if (vnx::make_container_name(pcFileName, &name) != 0) {
    VNX_ERROR(" invalid pMP4FileHandle!");
    vnx::play::release_reader(d);
    return nullptr;
  }
  if (pstProvider != nullptr) {
    d->m_stProvider = *pstProvider;
    d->m_pMP4Handle = MP4ReadProvider(pcFileName, &d->m_stProvider);
  } else {
    d->m_pMP4Handle = MP4Read(name.path);
  }
  if (d->m_pMP4Handle == nullptr) {
    VNX_ERROR(" invalid pMP4FileHandle!");
    const char* why = nullptr;
    if (MP4GetLastFailure(&why) != MP4_FAIL_NONE) VNX_MESSAGE(" %s", why);
    vnx::play::release_reader(d);
    return nullptr;
  }
  if (Inner_InitTMP4DecVideo(d, pstProvider != nullptr) != 0) {
    VNX_ERROR(" Inner_InitTMP4DecVideo failed!");
    vnx::play::release_reader(d);
    return nullptr;
  }
  if (Inner_InitTMP4DecAudio(d) != 0) {
    VNX_ERROR(" Inner_InitTMP4DecAudio failed!");
    d->m_stMP4DecAudio.m_uiACurrSampleId = 0;
  }
  (void)Inner_JudgeMP4Format(d);
  VNX_DEBUG(d->m_stMP4DecVideo.m_uiVCodec == 1 ? " AV_CODEC_ID_H264" : " AV_CODEC_ID_HEVC");
  TMP4DecVideo* v = &d->m_stMP4DecVideo;
  uint32_t version = 0;
  if (Mp4GetExtraInfo(d->m_pMP4Handle, v->m_uiVTrackId, MP4_EXTRA_INFO_VERSION, reinterpret_cast<uint8_t*>(&version),
                      4) == 0) {
    v->m_uiVersion = version;
  }
  load_records(d);
  if (v->m_uiVersion > 1) {
    uint32_t type = d->m_stMP4DecAudio.m_uiAudioType;
    // A 1-byte record changes only the low byte.
    if (Mp4GetExtraInfo(d->m_pMP4Handle, v->m_uiVTrackId, MP4_EXTRA_INFO_AUDIO_CODER, reinterpret_cast<uint8_t*>(&type),
                        4) == 0) {
      d->m_stMP4DecAudio.m_uiAudioType = type;
    }
  }
  vnx::register_handle(d, vnx::kReaderHandleTag);
  return d;
}

TMP4Dec* vnx::play::reader_from_handle(void* handle) {
  return vnx::handle_has_tag(handle, vnx::kReaderHandleTag) ? static_cast<TMP4Dec*>(handle) : nullptr;
}
