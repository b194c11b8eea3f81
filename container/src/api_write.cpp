// C entry points of the writing side. Each finds the writer behind the
// handle, catches everything and returns MP4v2's failure value.
#include <new>

#include "writer.h"

using vnx::mp4::CreateOptions;
using vnx::mp4::EntryKind;
using vnx::mp4::writer_from_handle;
using vnx::mp4::WriterFile;

namespace {

// R is deduced from fail alone and the result of f is converted to it, so a lambda passed here has
// to return a value, not void. f does not run when the handle yields no writer. The catch-all
// keeps C++ exceptions from crossing into C callers, which have no way to handle them.
template <class R, class F>
R guarded(MP4FileHandle h, R fail, F&& f) {
  WriterFile* w = writer_from_handle(h);
  if (w == nullptr) return fail;
  try {
    return f(*w);
  } catch (...) {
    return fail;
  }
}

// The C functions built on this return void, so the bool is dropped and a caller gets no sign that
// a parameter set was refused.
void add_parameter_set(MP4FileHandle h, MP4TrackId id, WriterFile::ParamSet kind, const uint8_t* p, uint16_t n) {
  guarded(h, false, [&](WriterFile& w) { return w.add_parameter_set(id, kind, p, n); });
}

}  // namespace

extern "C" {

// This does not go through guarded because there is no writer to look up yet. The options are
// gathered first and then handed to WriterFile::create in one piece. On success the caller owns
// the writer through the handle and has to give it back with MP4CloseChecked, which deletes it.
MP4FileHandle MP4CreateWE(const char* fileName, uint32_t flags, int add_ftyp, int add_iods, char* majorBrand,
                          uint32_t minorVersion, char** compatibleBrands, uint32_t compatibleBrandsCount,
                          uint8_t bFlag) {
  if (fileName == nullptr || fileName[0] == '\0') return MP4_INVALID_FILE_HANDLE;
  try {
    CreateOptions opt;
    opt.flags = flags;
    opt.add_ftyp = add_ftyp != 0;
    opt.add_iods = add_iods != 0;
    // Without a major brand the minor version and the compatible list are ignored as well, and
    // CreateOptions keeps its own values for all three.
    if (majorBrand != nullptr && majorBrand[0] != '\0') {
      // A brand shorter than four characters is padded, so "mp4" becomes 0x6D703400.
      opt.major = vnx::mp4::fourcc_from_text(majorBrand);
      opt.minor = minorVersion;
      // The null test sits in the loop condition, so a null list with a nonzero count adds
      // nothing. Null entries are skipped, which can leave fewer brands than
      // compatibleBrandsCount.
      for (uint32_t i = 0; compatibleBrands != nullptr && i < compatibleBrandsCount; ++i) {
        if (compatibleBrands[i] != nullptr) opt.compatible.push_back(vnx::mp4::fourcc_from_text(compatibleBrands[i]));
      }
    }
    // Bit 0 is inverted and bit 1 is not: bFlag 0 turns recovery_records on and
    // g711_sample_per_write off, while 3 does the reverse. Higher bits are ignored.
    opt.recovery_records = (bFlag & 1) == 0;
    opt.g711_sample_per_write = (bFlag & 2) != 0;
    // Without release() the smart pointer would destroy the writer on return and the handle would
    // dangle.
    return WriterFile::create(fileName, opt).release();
  } catch (...) {
    return MP4_INVALID_FILE_HANDLE;
  }
}

bool MP4SetTimeScale(MP4FileHandle hFile, uint32_t value) {
  return guarded(hFile, false, [&](WriterFile& w) { return w.set_time_scale(value); });
}

// sampleLenFieldSizeMinusOne is one less than the width of the NAL length prefix in bytes, so 3
// means four-byte prefixes.
MP4TrackId MP4AddH264VideoTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration, uint16_t width,
                                uint16_t height, uint8_t AVCProfileIndication, uint8_t profile_compat,
                                uint8_t AVCLevelIndication, uint8_t sampleLenFieldSizeMinusOne) {
  return guarded(hFile, MP4_INVALID_TRACK_ID, [&](WriterFile& w) {
    return w.add_avc_track(timeScale, sampleDuration, width, height, AVCProfileIndication, profile_compat,
                           AVCLevelIndication, sampleLenFieldSizeMinusOne);
  });
}

void MP4AddH264SequenceParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pSequence,
                                    uint16_t sequenceLen) {
  add_parameter_set(hFile, trackId, WriterFile::ParamSet::kAvcSps, pSequence, sequenceLen);
}

void MP4AddH264PictureParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pPict, uint16_t pictLen) {
  add_parameter_set(hFile, trackId, WriterFile::ParamSet::kAvcPps, pPict, pictLen);
}

// The lambda returns true only because guarded needs a value; the result is not used.
void MP4SetVideoProfileLevel(MP4FileHandle hFile, uint8_t value) {
  guarded(hFile, false, [&](WriterFile& w) {
    w.set_video_profile_level(value);
    return true;
  });
}

void MP4SetAudioProfileLevel(MP4FileHandle hFile, uint8_t value) {
  guarded(hFile, false, [&](WriterFile& w) {
    w.set_audio_profile_level(value);
    return true;
  });
}

// The entry kind is kMp4a whatever audioType says. G.711 tracks need the A-law or mu-law function
// below to get their own sample entry.
MP4TrackId MP4AddAudioTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration, uint8_t audioType) {
  return guarded(hFile, MP4_INVALID_TRACK_ID, [&](WriterFile& w) {
    return w.add_audio_track(EntryKind::kMp4a, timeScale, sampleDuration, audioType);
  });
}

// The caller gives no sample duration, so 0 is passed on. For this kind make_sample_entry builds
// an entry without an esds child.
MP4TrackId MP4AddALawAudioTrack(MP4FileHandle hFile, uint32_t timeScale) {
  return guarded(hFile, MP4_INVALID_TRACK_ID,
                 [&](WriterFile& w) { return w.add_audio_track(EntryKind::kAlaw, timeScale, 0, MP4_ALAW_AUDIO_TYPE); });
}

MP4TrackId MP4AddULawAudioTrack(MP4FileHandle hFile, uint32_t timeScale) {
  return guarded(hFile, MP4_INVALID_TRACK_ID,
                 [&](WriterFile& w) { return w.add_audio_track(EntryKind::kUlaw, timeScale, 0, MP4_ULAW_AUDIO_TYPE); });
}

bool MP4SetTrackESConfiguration(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pConfig, uint32_t configSize) {
  return guarded(hFile, false, [&](WriterFile& w) { return w.set_es_configuration(trackId, pConfig, configSize); });
}

bool MP4SetTrackLanguage(MP4FileHandle hFile, MP4TrackId trackId, const char* code) {
  return guarded(hFile, false, [&](WriterFile& w) { return w.set_language(trackId, code); });
}

bool MP4SetTrackDurationPerChunk(MP4FileHandle hFile, MP4TrackId trackId, MP4Duration duration) {
  return guarded(hFile, false, [&](WriterFile& w) { return w.set_duration_per_chunk(trackId, duration); });
}

// Any nonzero tagFlag counts as true. The choice is not final, since MP4AddH265PictureParameterSet
// sets it again.
MP4TrackId MP4AddH265VideoTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration, uint16_t width,
                                uint16_t height, uint8_t profileSpaceTierIdc, uint8_t profileCompat, uint8_t levelIdc,
                                uint8_t sampleLenFieldSizeMinusOne, uint8_t tagFlag) {
  return guarded(hFile, MP4_INVALID_TRACK_ID, [&](WriterFile& w) {
    return w.add_hevc_track(timeScale, sampleDuration, width, height, profileSpaceTierIdc, profileCompat, levelIdc,
                            sampleLenFieldSizeMinusOne, tagFlag != 0);
  });
}

void MP4AddH265VideoParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pVps, uint16_t vpsLen) {
  add_parameter_set(hFile, trackId, WriterFile::ParamSet::kHevcVps, pVps, vpsLen);
}

void MP4AddH265SequenceParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pSps, uint16_t spsLen) {
  add_parameter_set(hFile, trackId, WriterFile::ParamSet::kHevcSps, pSps, spsLen);
}

// The tag is set first, and if that is refused the parameter set is not added. If adding the set
// fails afterwards, the tag is not put back here. The outcome is not reported, as the function
// returns void.
void MP4AddH265PictureParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pPps, uint16_t ppsLen,
                                   uint8_t tagFlag) {
  guarded(hFile, false, [&](WriterFile& w) {
    // The tag travels with the picture parameter set too; the last one said wins.
    if (w.set_hevc_tag(trackId, tagFlag != 0)) {
      return w.add_parameter_set(trackId, WriterFile::ParamSet::kHevcPps, pPps, ppsLen);
    }
    return false;
  });
}

bool MP4WriteSample(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pBytes, uint32_t numBytes,
                    MP4Duration duration, MP4Duration renderingOffset, bool isSyncSample, bool bRecord, uint32_t uiA,
                    uint32_t uiB, const uint32_t* puiPair) {
  return guarded(hFile, false, [&](WriterFile& w) {
    return w.write_sample(trackId, pBytes, numBytes, duration, renderingOffset, isSyncSample, bRecord, uiA, uiB,
                          puiPair);
  });
}

// Head and body are handed over as one sample, so the caller need not join them in a buffer first.
bool MP4WriteSampleInParts(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pHead, uint32_t headBytes,
                           const uint8_t* pBody, uint32_t bodyBytes, MP4Duration duration, MP4Duration renderingOffset,
                           bool isSyncSample) {
  // A null pointer is accepted only together with a zero length.
  if ((pHead == nullptr && headBytes > 0) || (pBody == nullptr && bodyBytes > 0)) return false;
  // The test is written as a subtraction because the sum itself could wrap: 0xFFFFFFF0 plus 0x20
  // would come out as 0x10. Here 0xFFFFFFF0 is compared with 0xFFFFFFDF and refused.
  if (headBytes > UINT32_MAX - bodyBytes) return false;
  const vnx::mp4::Slice parts[2] = {{pHead, headBytes}, {pBody, bodyBytes}};
  return guarded(hFile, false, [&](WriterFile& w) {
    // bRecord is false and the three values after it are fixed, so a sample that needs them has to
    // go through MP4WriteSample.
    return w.write_sample(trackId, parts, 2, duration, renderingOffset, isSyncSample, false, 1, 0, nullptr);
  });
}

// This does not use guarded because the writer has to be deleted even when complete() throws. In
// that case ok is still false, so the caller sees the failure. The handle is dead after this call
// whatever the result, and must not be used again.
bool MP4CloseChecked(MP4FileHandle hFile, uint32_t flags) {
  WriterFile* w = vnx::mp4::writer_from_handle(hFile);
  if (w == nullptr) return false;
  bool ok = false;
  try {
    ok = w->complete(flags);
  } catch (...) {
  }
  delete w;
  return ok;
}

// The writer is not deleted here, so the handle still has to be closed with MP4CloseChecked.
bool MP4WriteFinish(MP4FileHandle hFile, uint32_t /*uiReserved1*/, uint32_t /*uiReserved2*/) {
  return guarded(hFile, false, [&](WriterFile& w) { return w.finish(); });
}

bool MP4SetBulkWrite(MP4FileHandle hFile, bool bOn) {
  return guarded(hFile, false, [&](WriterFile& w) { return w.set_bulk_write(bOn); });
}

bool MP4SetWriteBackStarter(MP4FileHandle hFile, MP4WriteBackStarter starter) {
  return guarded(hFile, false, [&](WriterFile& w) { return w.set_write_back_starter(starter); });
}

bool MP4SetWriteQueue(MP4FileHandle hFile, const MP4WriteQueueCalls* calls) {
  return guarded(hFile, false, [&](WriterFile& w) { return w.set_write_queue(calls); });
}

void MP4SetFlieCreateTime(MP4FileHandle hFile, uint64_t ulTime) {
  guarded(hFile, false, [&](WriterFile& w) {
    w.set_creation_time(ulTime);
    return true;
  });
}

bool Mp4SetExtraInfo(MP4FileHandle hFile, MP4TrackId trackId, int kind, const uint8_t* pBytes, uint32_t uiLen) {
  return guarded(hFile, false, [&](WriterFile& w) { return w.set_extra_info(trackId, kind, pBytes, uiLen); });
}

void Mp4SetSampleExtraInfoFrameRate(MP4FileHandle hFile, MP4TrackId trackId, uint16_t usFrameRate) {
  guarded(hFile, false, [&](WriterFile& w) { return w.set_frame_rate(trackId, usFrameRate); });
}

}  // extern "C"
