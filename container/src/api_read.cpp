// The reading functions of the MP4v2 C API over ReaderFile.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mp4v2/mp4v2.h"
#include "failure.h"
#include "reader.h"

using vnx::mp4::reader_from_handle;
using vnx::mp4::ReaderFile;
using vnx::mp4::Track;

namespace {

// __extension__ keeps pedantic builds from complaining about the non-standard 128-bit type, which
// holds products that may not fit in 64 bits.
__extension__ typedef unsigned __int128 u128;

// Null stands for both a handle that is not a reader and an unknown track id, so callers need just
// one check.
const Track* find_track(MP4FileHandle h, MP4TrackId id) {
  ReaderFile* r = reader_from_handle(h);
  return r ? r->track(id) : nullptr;
}

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Track type words MP4v2 accepts besides the handler 4CCs.
const char* normalize_type(const char* type) {
  if (is(type, "video") || is(type, "Video")) return "vide";
  if (is(type, "audio") || is(type, "Audio") || is(type, "sound")) return "soun";
  // Other words pass through unchanged, so a handler code such as "vide" is compared as it is. The
  // comparison is case-sensitive.
  return type;
}

// A null type matches every track, and sub_type is then not looked at.
bool track_matches(const Track& t, const char* type, uint8_t sub_type) {
  if (type == nullptr) return true;
  if (!is(normalize_type(type), t.handler)) return false;
  if (sub_type == 0) return true;
  // The sub type narrows audio and video tracks only; for other handlers a nonzero value is
  // ignored.
  if (!is(t.handler, "soun") && !is(t.handler, "vide")) return true;
  // A track without an esds has no object type to compare, so it fails any nonzero sub type.
  return t.has_esds && t.object_type == sub_type;
}

// Rescales v from one timescale to another, rounding down: 90000 ticks at 48000 per second become
// 90000 * 1000 / 48000 = 1875 ms. A zero source scale or a result above 64 bits gives 0. Since 0
// is also a valid result, callers that must tell them apart pass ok.
uint64_t convert(uint64_t v, uint32_t from, uint32_t to, bool* ok = nullptr) {
  if (from == 0) {
    if (ok) *ok = false;
    return 0;
  }
  // The cast has to come before the multiplication, or the product would wrap at 64 bits before
  // the division could bring it back into range.
  u128 r = (u128)v * to / from;
  if (r > ~uint64_t(0)) {
    if (ok) *ok = false;
    return 0;
  }
  if (ok) *ok = true;
  return uint64_t(r);
}

// Gives 0 for a zero timescale or a length under one millisecond. The rate functions below test
// for that before they divide.
uint64_t whole_ms(const Track& t) { return convert(t.duration, t.timescale, 1000); }

// Prefers the average stated in the esds and otherwise derives it from the payload size and the
// duration.
uint32_t bit_rate(const Track& t) {
  if (t.has_esds && t.avg_bitrate != 0) return t.avg_bitrate;
  uint64_t ms = whole_ms(t);
  if (ms == 0) return 0;
  // Bytes times 8 are bits, and times 1000 turns per millisecond into per second: 250000 bytes
  // over 2000 ms give 250000 * 8000 / 2000 = 1000000 bit/s.
  u128 r = (u128)t.total_bytes * 8000 / ms;
  // A very short track with much data could exceed 32 bits, so the result sticks at the maximum
  // instead of wrapping.
  return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(r);
}

// This is an average over the whole track, not a nominal rate: 300 samples in 10010 ms give about
// 29.97.
double frame_rate(const Track& t) {
  uint64_t ms = whole_ms(t);
  if (ms == 0) return 0.0;
  return (double(t.sample_count) / double(ms)) * 1000;
}

// The attribute lets the compiler check the arguments against the format: parameter 2 is the
// format and 3 the first variadic argument. It sits on a separate declaration because GCC rejects
// it in this position on a definition.
void appendf(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& s, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had, not what it stored. Capping it at
  // 511 keeps append inside buf, so longer text is cut; a negative result appends nothing.
  if (n > 0) s.append(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

std::string h264_name(const Track& t) {
  std::string s = "H264 ";
  switch (t.avc_profile) {
    case 66: s += "Baseline"; break;
    case 77: s += "Main"; break;
    case 88: s += "Extended"; break;
    case 100: s += "High"; break;
    case 110: s += "High 10"; break;
    case 122: s += "High 4:2:2"; break;
    case 144: s += "High 4:4:4"; break;
    default: appendf(s, "Unknown Profile %x", t.avc_profile); break;
  }
  s += "@";
  // The level number is ten times the printed level: 40 gives "4" and 41 gives "4.1". Values not
  // listed are printed in hexadecimal, like unknown profiles.
  switch (t.avc_level) {
    case 10:
    case 20:
    case 30:
    case 40:
    case 50: appendf(s, "%u", t.avc_level / 10u); break;
    case 11:
    case 12:
    case 13:
    case 21:
    case 22:
    case 31:
    case 32:
    case 41:
    case 42:
    case 51: appendf(s, "%u.%u", t.avc_level / 10u, t.avc_level % 10u); break;
    default: appendf(s, "unknown level %x", t.avc_level); break;
  }
  return s;
}

// MPEG-4 audio object types, by number.
const char* const kAudioObjectNames[] = {
    nullptr,
    "MPEG-4 AAC main",
    "MPEG-4 AAC LC",
    "MPEG-4 AAC SSR",
    "MPEG-4 AAC LTP",
    "MPEG-4 AAC HE",
    "MPEG-4 AAC Scalable",
    "MPEG-4 TwinVQ",
    "MPEG-4 CELP",
    "MPEG-4 HVXC",
    nullptr,
    nullptr,
    "MPEG-4 TTSI",
    "MPEG-4 Main Synthetic",
    "MPEG-4 Wavetable Syn",
    "MPEG-4 General MIDI",
    "MPEG-4 Algo Syn and Audio FX",
    "MPEG-4 ER AAC LC",
    nullptr,
    "MPEG-4 ER AAC LTP",
    "MPEG-4 ER AAC Scalable",
    "MPEG-4 ER TwinVQ",
    "MPEG-4 ER BSAC",
    "MPEG-4 ER AAC LD",
    "MPEG-4 ER CELP",
    "MPEG-4 ER HVXC",
    "MPEG-4 ER HILN",
    "MPEG-4 ER Parametric",
    "MPEG-4 SSC",
    "MPEG-4 PS",
    "MPEG-4 MPEG Surround",
    nullptr,
    "MPEG-4 Layer-1",
    "MPEG-4 Layer-2",
    "MPEG-4 Layer-3",
    "MPEG-4 DST",
    "MPEG-4 Audio Lossless",
    "MPEG-4 SLS",
    "MPEG-4 SLS non-core",
};

// Only "mp4a" entries are named by object type; any other entry shows its own code, or "Unknown"
// if that is empty.
std::string audio_name(const Track& t) {
  if (!is(t.entry, "mp4a")) return t.entry[0] ? t.entry : "Unknown";
  std::string s;
  switch (t.object_type) {
    case MP4_MPEG4_AUDIO_TYPE: {
      uint8_t aot = t.audio_object_type;
      if (aot == 0) return "MPEG-4 AAC";  // no decoder info: AAC is what 0x40 carries
      // The table has null gaps and a fixed end, so both are tested before use. Type 2 gives
      // "MPEG-4 AAC LC", while 10 hits a gap and gives "MPEG-4 Unknown(10)".
      if (aot < sizeof kAudioObjectNames / sizeof kAudioObjectNames[0] && kAudioObjectNames[aot])
        return kAudioObjectNames[aot];
      appendf(s, "MPEG-4 Unknown(%u)", aot);
      return s;
    }
    case 0x66: return "MPEG-2 AAC Main";
    case 0x67: return "MPEG-2 AAC LC";
    case 0x68: return "MPEG-2 AAC SSR";
    case 0x69: return "MPEG-2 Audio";
    case 0x6B: return "MPEG-1 Audio";
    case MP4_PCM16_LITTLE_ENDIAN_AUDIO_TYPE: return "PCM16 (little endian)";
    case MP4_ALAW_AUDIO_TYPE: return "G.711 aLaw";
    case MP4_ULAW_AUDIO_TYPE: return "G.711 uLaw";
    case MP4_PCM16_BIG_ENDIAN_AUDIO_TYPE: return "PCM16 (big endian)";
    default: appendf(s, "Unknown(%u)", t.object_type); return s;
  }
}

// Appends one tab-separated line per track. Only video and audio lines carry details; other tracks
// show just their id and handler.
void track_line(std::string& s, const Track& t) {
  double secs = double(whole_ms(t)) / 1000.0;
  // Adding 500 rounds to the nearest kbit/s: 128499 gives 128 and 128500 gives 129. The sum is
  // done in 64 bits because bit_rate can return the largest 32-bit value.
  unsigned kbps = unsigned((uint64_t(bit_rate(t)) + 500) / 1000);
  if (is(t.handler, "vide")) {
    // Profile and level exist only with an avcC, so an AVC entry without one falls back to its
    // entry code.
    std::string name = (is(t.entry, "avc1") || is(t.entry, "avc3")) && t.has_avcc ? h264_name(t)
                       : t.entry[0]                                               ? t.entry
                                                                                  : "Unknown";
    appendf(s, "%u\tvideo\t%s, %.3f secs, %u kbps, %ux%u @ %f fps\n", t.id, name.c_str(), secs, kbps, unsigned(t.width),
            unsigned(t.height), frame_rate(t));
  } else if (is(t.handler, "soun")) {
    // The Hz figure printed here is the track's timescale.
    appendf(s, "%u\taudio\t%s, %.3f secs, %u kbps, %u Hz\n", t.id, audio_name(t).c_str(), secs, kbps, t.timescale);
  } else {
    appendf(s, "%u\t%s\n", t.id, t.handler);
  }
}

// Copies the text with its terminator into a malloc block, because the result is handed to C
// callers who release it with free rather than delete. Null if memory runs out.
char* to_c_string(const std::string& s) {
  char* p = static_cast<char*>(malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Walks units up to the first null entry, so the array must be null-terminated. Either argument
// may itself be null, which the failure paths of copy_units depend on.
void free_units(uint8_t** units, uint32_t* sizes) {
  if (units)
    for (uint8_t** u = units; *u; ++u) free(*u);
  free(units);
  free(sizes);
}

// Copies a list into malloc'ed arrays ending with NULL / 0, each unit its own
// block. Empty units are left out (0 ends the size list).
bool copy_units(const std::vector<std::vector<uint8_t>>& in, uint8_t*** units, uint32_t** sizes) {
  size_t n = 0;
  // Counts the units that will be kept. Both arrays get one more slot, which calloc has already
  // set to the terminating NULL and 0.
  for (const auto& u : in) n += !u.empty();
  *units = static_cast<uint8_t**>(calloc(n + 1, sizeof(uint8_t*)));
  *sizes = static_cast<uint32_t*>(calloc(n + 1, sizeof(uint32_t)));
  // One of the two allocations may have succeeded, so both go to free_units, and the outputs are
  // reset so that no caller frees them again.
  if (!*units || !*sizes) {
    free_units(*units, *sizes);
    *units = nullptr;
    *sizes = nullptr;
    return false;
  }
  size_t k = 0;
  for (const auto& u : in) {
    if (u.empty()) continue;
    uint8_t* p = static_cast<uint8_t*>(malloc(u.size()));
    if (!p) {
      // The slots not yet filled are still zero from calloc, so free_units stops right after the
      // last block stored.
      free_units(*units, *sizes);
      *units = nullptr;
      *sizes = nullptr;
      return false;
    }
    std::memcpy(p, u.data(), u.size());
    (*units)[k] = p;
    (*sizes)[k] = uint32_t(u.size());
    // k advances only for kept units, which leaves no gap that would end the list early.
    ++k;
  }
  return true;
}

// A list holding nothing but empty units counts as having none, in line with copy_units, which
// drops them.
bool has_units(const std::vector<std::vector<uint8_t>>& v) {
  for (const auto& u : v)
    if (!u.empty()) return true;
  return false;
}

// The three output lists of the parameter-set calls: VPS, SPS, PPS.
struct Outputs {
  // Entry i of units and entry i of sizes belong to the same list. They point at the caller's own
  // output variables, so none of them may be null.
  uint8_t*** units[3];
  uint32_t** sizes[3];
};

// Copies the VPS, SPS and PPS lists of p (none when p is null); skip_empty
// leaves a list without units NULL instead of an empty array.
bool copy_param_sets(const vnx::mp4::ParamSets* p, bool skip_empty, Outputs& out) {
  // All six outputs are cleared first, so every return path leaves them either NULL or pointing at
  // complete arrays.
  for (int i = 0; i < 3; ++i) {
    *out.units[i] = nullptr;
    *out.sizes[i] = nullptr;
  }
  // Having no units in any list is a success with all outputs NULL, whatever skip_empty says.
  if (p == nullptr || (!has_units(p->vps) && !has_units(p->sps) && !has_units(p->pps))) return true;
  const std::vector<std::vector<uint8_t>>* lists[3] = {&p->vps, &p->sps, &p->pps};
  for (int i = 0; i < 3; ++i) {
    if (skip_empty && !has_units(*lists[i])) continue;
    if (!copy_units(*lists[i], out.units[i], out.sizes[i])) {
      // The list that failed has already been reset by copy_units; this releases the earlier ones,
      // so the caller gets all lists or none. Skipped lists are still NULL, which free_units
      // accepts.
      for (int k = 0; k < i; ++k) {
        free_units(*out.units[k], *out.sizes[k]);
        *out.units[k] = nullptr;
        *out.sizes[k] = nullptr;
      }
      return false;
    }
  }
  return true;
}

// Edit ids start at 1, so id 1 is edits[0]; 0 and ids past the end give null. The track is stored
// through t even when the edit is not found.
const vnx::mp4::Edit* find_edit(MP4FileHandle h, MP4TrackId track, MP4EditId edit, const Track** t = nullptr) {
  const Track* tr = find_track(h, track);
  if (t) *t = tr;
  return tr && edit >= 1 && edit <= tr->edits.size() ? &tr->edits[edit - 1] : nullptr;
}

// Succeeds only if the description has one of the wanted codec configurations; on failure *out is
// left untouched.
bool length_size(const vnx::mp4::SampleDesc* d, bool want_avc, bool want_hevc, uint32_t* out) {
  if (d == nullptr || out == nullptr || !((want_avc && d->has_avcc) || (want_hevc && d->has_hvcc))) return false;
  *out = d->length_size;
  return true;
}

}  // namespace

extern "C" {

MP4FileHandle MP4Read(const char* fileName) {
  if (fileName == nullptr) return MP4_INVALID_FILE_HANDLE;
  // The null provider means that the caller supplies no file access functions of its own.
  return ReaderFile::open(fileName, nullptr);
}

MP4FileHandle MP4ReadProvider(const char* fileName, const MP4FileProvider* fileProvider) {
  if (fileName == nullptr) return MP4_INVALID_FILE_HANDLE;
  return ReaderFile::open(fileName, fileProvider);
}

const char* MP4GetFilename(MP4FileHandle hFile) {
  vnx::mp4::File* f = vnx::mp4::file_from_handle(hFile);
  // Looks the handle up as a File, not a ReaderFile, because the name is kept for both kinds. The
  // pointer leads into a string's buffer, so the caller must not free it.
  return f ? f->name().c_str() : nullptr;
}

// MP4_INVALID_TRACK_ID asks for all tracks under a heading line; a real id gives that track's line
// without the heading. The result is a malloc block for the caller to free, or null on failure.
char* MP4Info(MP4FileHandle hFile, MP4TrackId trackId) {
  ReaderFile* r = reader_from_handle(hFile);
  if (r == nullptr) return nullptr;
  try {
    std::string s;
    if (trackId == MP4_INVALID_TRACK_ID) {
      s = "Track\tType\tInfo\n";
      for (const auto& t : r->movie().tracks) track_line(s, t);
    } else {
      const Track* t = r->track(trackId);
      if (t == nullptr) return nullptr;
      track_line(s, *t);
    }
    // Building the string can throw when memory runs out, so the whole body stays inside the try
    // to keep exceptions out of C code.
    return to_c_string(s);
  } catch (...) {
    return nullptr;
  }
}

// Opens the file just for this one call. The text is a separate malloc block, so it outlives the
// reader deleted below.
char* MP4FileInfo(const char* fileName, MP4TrackId trackId) {
  ReaderFile* r = fileName ? ReaderFile::open(fileName, nullptr) : nullptr;
  if (r == nullptr) return nullptr;
  char* info = MP4Info(r, trackId);
  r->close(0);
  delete r;
  return info;
}

uint32_t MP4GetNumberOfTracks(MP4FileHandle hFile, const char* type, uint8_t subType) {
  ReaderFile* r = reader_from_handle(hFile);
  if (r == nullptr) return 0;
  uint32_t n = 0;
  // The bool from track_matches adds 1 or 0.
  for (const auto& t : r->movie().tracks) n += track_matches(t, type, subType);
  return n;
}

// The index counts from 0 among the matching tracks only. With tracks video, audio, audio, type
// "audio" and index 1 give the third track's id.
MP4TrackId MP4FindTrackId(MP4FileHandle hFile, uint16_t index, const char* type, uint8_t subType) {
  ReaderFile* r = reader_from_handle(hFile);
  if (r == nullptr) return MP4_INVALID_TRACK_ID;
  uint32_t seen = 0;
  for (const auto& t : r->movie().tracks) {
    if (!track_matches(t, type, subType)) continue;
    // seen is compared before it is increased, so the first match is number 0.
    if (seen++ == index) return t.id;
  }
  return MP4_INVALID_TRACK_ID;
}

const char* MP4GetTrackType(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  // The text is the track's own and not a copy, so the caller must not free it. An empty handler
  // is reported as null.
  return (t && t->handler[0]) ? t->handler : nullptr;
}

const char* MP4GetTrackMediaDataName(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return (t && t->entry[0]) ? t->entry : nullptr;
}

bool MP4HaveTrackAtom(MP4FileHandle hFile, MP4TrackId trackId, const char* atomName) {
  ReaderFile* r = reader_from_handle(hFile);
  if (r == nullptr || atomName == nullptr) return false;
  // The id 0xFFFF together with "moof" asks about the file as a whole, so it is answered before
  // any track lookup. All other combinations need an existing track.
  if (trackId == 0xFFFF && is(atomName, "moof")) return r->movie().has_moof;
  const Track* t = r->track(trackId);
  if (t == nullptr) return false;
  return t->has_box(atomName);
}

uint32_t MP4GetTrackTimeScale(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return t ? t->timescale : 0;
}

MP4Duration MP4GetTrackDuration(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return t ? t->duration : MP4_INVALID_DURATION;
}

// MP4_INVALID_DURATION covers an unknown track, a track timescale of 0 and a result too large for
// 64 bits.
uint64_t MP4ConvertFromTrackDuration(MP4FileHandle hFile, MP4TrackId trackId, MP4Duration duration,
                                     uint32_t timeScale) {
  const Track* t = find_track(hFile, trackId);
  if (t == nullptr) return MP4_INVALID_DURATION;
  bool ok;
  // The ok flag is needed here because a converted duration of 0 is a proper answer.
  uint64_t v = convert(duration, t->timescale, timeScale, &ok);
  return ok ? v : MP4_INVALID_DURATION;
}

uint32_t MP4GetTrackBitRate(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return t ? bit_rate(*t) : 0;
}

uint16_t MP4GetTrackVideoWidth(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return t ? t->width : 0;
}

uint16_t MP4GetTrackVideoHeight(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return t ? t->height : 0;
}

double MP4GetTrackVideoFrameRate(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return t ? frame_rate(*t) : 0.0;
}

int MP4GetTrackAudioChannels(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  // -1 marks an unknown track as well as one that is not audio, leaving 0 as a possible channel
  // count.
  return (t && is(t->handler, "soun")) ? int(t->channels) : -1;
}

uint32_t MP4GetTrackMaxSampleSize(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return t ? t->max_size : 0;
}

uint32_t MP4GetTrackMinSampleSize(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return t ? t->min_size : 0;
}

MP4SampleId MP4GetTrackNumberOfSamples(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return t ? t->sample_count : 0;
}

// Reads one sample, with ids counted from 1. If *ppBytes is null a buffer is allocated, which the
// caller frees; otherwise *pNumBytes must hold the capacity of the given buffer. On success
// *pNumBytes becomes the sample's size. The last four outputs are optional.
bool MP4ReadSample(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId, uint8_t** ppBytes,
                   uint32_t* pNumBytes, MP4Timestamp* pStartTime, MP4Duration* pDuration, MP4Duration* pRenderingOffset,
                   bool* pIsSyncSample) {
  ReaderFile* r = reader_from_handle(hFile);
  const Track* t = r ? r->track(trackId) : nullptr;
  if (t == nullptr || ppBytes == nullptr || pNumBytes == nullptr)
    return vnx::mp4::failed(MP4_FAIL_ARGUMENT, "read of track %u: no such track or no buffer", trackId);
  if (sampleId == MP4_INVALID_SAMPLE_ID || sampleId > t->sample_count) {
    *pNumBytes = 0;
    return vnx::mp4::failed(MP4_FAIL_ARGUMENT, "track %u: no sample %u (%u samples)", trackId, sampleId,
                            t->sample_count);
  }
  // From here on the zero-based index is used; the id check above has ruled out 0, which would
  // wrap.
  const uint32_t s = sampleId - 1;
  const uint64_t size = t->sample_size(s);
  const uint64_t offset = t->sample_offset(s);
  // This marker is not a size, so it has to be caught before the range check below treats it as
  // one.
  if (size == vnx::mp4::SampleSizes::kUnreadable) {
    *pNumBytes = 0;
    return vnx::mp4::failed(MP4_FAIL_IO, "track %u sample %u: reading its size from the file failed", trackId,
                            sampleId);
  }
  // A sample the file cannot hold fails before anything is allocated for it.
  if (size > 0xFFFFFFFFu || offset > r->file_size() || size > r->file_size() - offset) {
    *pNumBytes = 0;
    // The offset is compared with the file size before the subtraction, which therefore cannot
    // wrap. In a 1000-byte file, 101 bytes at 900 fail because only 100 remain.
    return vnx::mp4::failed(
        MP4_FAIL_TRUNCATED, "track %u sample %u: %llu bytes at %llu lie beyond the file (%llu bytes)", trackId,
        sampleId, (unsigned long long)size, (unsigned long long)offset, (unsigned long long)r->file_size());
  }
  bool allocated = false;
  // An empty sample still gets a one-byte block, since malloc(0) may return null and would look
  // like a lack of memory.
  if (*ppBytes == nullptr) {
    *ppBytes = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (*ppBytes == nullptr) {
      *pNumBytes = 0;
      return vnx::mp4::failed(MP4_FAIL_MEMORY, "track %u sample %u: no memory for %llu bytes", trackId, sampleId,
                              (unsigned long long)size);
    }
    allocated = true;
  } else if (size > *pNumBytes) {
    // The message prints the capacity passed in, so *pNumBytes may be cleared only after this
    // call.
    vnx::mp4::failed(MP4_FAIL_LIMIT, "track %u sample %u: %llu bytes exceed the buffer (%u bytes)", trackId, sampleId,
                     (unsigned long long)size, *pNumBytes);
    *pNumBytes = 0;
    return false;
  }
  if (!r->read_at(offset, *ppBytes, size)) {
    // Only a buffer allocated by this call is released; one supplied by the caller stays theirs,
    // though a failed read may have changed its contents.
    if (allocated) {
      free(*ppBytes);
      *ppBytes = nullptr;
    }
    *pNumBytes = 0;
    return vnx::mp4::failed(MP4_FAIL_IO, "track %u sample %u: reading %llu bytes at %llu failed", trackId, sampleId,
                            (unsigned long long)size, (unsigned long long)offset);
  }
  *pNumBytes = uint32_t(size);
  // The optional outputs are written only once the data has been read, so a failed call leaves
  // them unchanged.
  if (pStartTime) *pStartTime = t->sample_time(s);
  if (pDuration) *pDuration = t->sample_delta(s);
  if (pRenderingOffset) *pRenderingOffset = t->sample_render_offset(s);
  if (pIsSyncSample) *pIsSyncSample = t->sample_sync(s);
  return true;
}

uint32_t MP4GetSampleChunkRest(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId) {
  const Track* t = find_track(hFile, trackId);
  // Id 0 is turned away first, as the subtraction below would wrap it to the largest index.
  if (t == nullptr || sampleId == MP4_INVALID_SAMPLE_ID) return 0;
  return t->chunk_rest(sampleId - 1);
}

// Reads count samples with a single file access, which works because samples of one chunk lie next
// to each other. It never allocates: *pNumBytes is the buffer's capacity on entry and the bytes
// read on return, or 0 if the read fails.
bool MP4ReadSampleRun(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId, uint32_t count, uint8_t* pBytes,
                      uint32_t* pNumBytes) {
  ReaderFile* r = reader_from_handle(hFile);
  const Track* t = r ? r->track(trackId) : nullptr;
  if (t == nullptr || pBytes == nullptr || pNumBytes == nullptr) return false;
  // The capacity is saved before the same variable is cleared for the failure paths.
  const uint32_t cap = *pNumBytes;
  *pNumBytes = 0;
  // A run may not go past the end of its chunk, since the next chunk can be anywhere in the file.
  if (sampleId == MP4_INVALID_SAMPLE_ID || count == 0 || count > t->chunk_rest(sampleId - 1)) return false;
  const uint32_t s = sampleId - 1;
  const uint64_t size = t->sizes.between(s, s + count);
  const uint64_t offset = t->sample_offset(s);
  // cap is a 32-bit value, so a size that passes this test also fits the cast below.
  if (size > cap || offset > r->file_size() || size > r->file_size() - offset) return false;
  if (!r->read_at(offset, pBytes, size)) return false;
  *pNumBytes = uint32_t(size);
  return true;
}

bool MP4GetTrackESConfiguration(MP4FileHandle hFile, MP4TrackId trackId, uint8_t** ppConfig, uint32_t* pConfigSize) {
  const Track* t = find_track(hFile, trackId);
  if (t == nullptr || ppConfig == nullptr || pConfigSize == nullptr || !t->has_esds) return false;
  *ppConfig = nullptr;
  *pConfigSize = 0;
  // An esds without decoder info is a success with a null pointer and size 0, unlike a track
  // without an esds, which returns false and leaves the outputs alone.
  if (t->dsi.empty()) return true;
  *ppConfig = static_cast<uint8_t*>(malloc(t->dsi.size()));
  if (*ppConfig == nullptr) return false;
  std::memcpy(*ppConfig, t->dsi.data(), t->dsi.size());
  *pConfigSize = uint32_t(t->dsi.size());
  return true;
}

uint8_t MP4GetTrackEsdsObjectTypeId(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return (t && t->has_esds) ? t->object_type : 0;
}

uint32_t MP4GetSampleSize(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId) {
  const Track* t = find_track(hFile, trackId);
  if (t == nullptr || sampleId == 0 || sampleId > t->sample_count) return 0;
  const uint64_t size = t->sample_size(sampleId - 1);
  // A size that does not fit in 32 bits is reported as 0, the same value as for an unknown sample.
  return size > 0xFFFFFFFFu ? 0 : uint32_t(size);
}

MP4Timestamp MP4GetSampleTime(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId) {
  const Track* t = find_track(hFile, trackId);
  if (t == nullptr || sampleId == 0 || sampleId > t->sample_count) return MP4_INVALID_TIMESTAMP;
  return t->sample_time(sampleId - 1);
}

MP4Duration MP4GetSampleRenderingOffset(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId) {
  const Track* t = find_track(hFile, trackId);
  if (t == nullptr || sampleId == 0 || sampleId > t->sample_count) return MP4_INVALID_DURATION;
  return t->sample_render_offset(sampleId - 1);
}

// Three-way result: 1 for a sync sample, 0 for any other, -1 if the track or sample does not
// exist.
int8_t MP4GetSampleSync(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId) {
  const Track* t = find_track(hFile, trackId);
  if (t == nullptr || sampleId == 0 || sampleId > t->sample_count) return -1;
  return t->sample_sync(sampleId - 1) ? 1 : 0;
}

MP4SampleId MP4GetSyncSampleAtOrBefore(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId) {
  const Track* t = find_track(hFile, trackId);
  return t ? t->sync_at_or_before(sampleId) : MP4_INVALID_SAMPLE_ID;
}

MP4SampleId MP4GetSampleIdFromTime(MP4FileHandle hFile, MP4TrackId trackId, MP4Timestamp when, bool wantSyncSample) {
  const Track* t = find_track(hFile, trackId);
  return t ? t->id_from_time(when, wantSyncSample) : MP4_INVALID_SAMPLE_ID;
}

// Gives copies of the SPS and PPS lists, in arrays ending with NULL and 0 that the caller frees
// unit by unit. A track without an avcC, or without any units, is a success with all four outputs
// NULL.
bool MP4GetTrackH264SeqPictHeaders(MP4FileHandle hFile, MP4TrackId trackId, uint8_t*** pSeqHeaders,
                                   uint32_t** pSeqHeaderSize, uint8_t*** pPictHeader, uint32_t** pPictHeaderSize) {
  const Track* t = find_track(hFile, trackId);
  if (t == nullptr || !pSeqHeaders || !pSeqHeaderSize || !pPictHeader || !pPictHeaderSize) return false;
  *pSeqHeaders = nullptr;
  *pSeqHeaderSize = nullptr;
  *pPictHeader = nullptr;
  *pPictHeaderSize = nullptr;
  if (!t->has_avcc) return true;
  // front() needs at least one description, so this relies on has_avcc being set only when descs
  // is not empty.
  const auto& params = t->descs.front().params;
  if (!has_units(params.sps) && !has_units(params.pps)) return true;
  if (!copy_units(params.sps, pSeqHeaders, pSeqHeaderSize)) return false;
  // If the second copy fails the first is undone, so the caller never holds just half of the
  // result.
  if (!copy_units(params.pps, pPictHeader, pPictHeaderSize)) {
    free_units(*pSeqHeaders, *pSeqHeaderSize);
    *pSeqHeaders = nullptr;
    *pSeqHeaderSize = nullptr;
    return false;
  }
  return true;
}

bool MP4GetTrackH265SeqPictHeaders(MP4FileHandle hFile, MP4TrackId trackId, uint8_t*** pVpsHeaders,
                                   uint32_t** pVpsHeaderSize, uint8_t*** pSeqHeaders, uint32_t** pSeqHeaderSize,
                                   uint8_t*** pPictHeader, uint32_t** pPictHeaderSize) {
  const Track* t = find_track(hFile, trackId);
  if (t == nullptr || !pVpsHeaders || !pVpsHeaderSize || !pSeqHeaders || !pSeqHeaderSize || !pPictHeader ||
      !pPictHeaderSize)
    return false;
  Outputs out{{pVpsHeaders, pSeqHeaders, pPictHeader}, {pVpsHeaderSize, pSeqHeaderSize, pPictHeaderSize}};
  // With skip_empty false, once any list has units, a list without them comes back as an empty
  // terminated array and not as NULL.
  return copy_param_sets(t->has_hvcc ? &t->descs.front().params : nullptr, false, out);
}

uint16_t Mp4GetSampleExtraInfoFrameRate(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return t ? t->frame_rate : 0;
}

uint32_t MP4GetSampleExtraInfoNumber(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  // The 64-bit record count is capped at UINT32_MAX so that it cannot wrap to a small number.
  return t ? uint32_t(std::min<uint64_t>(t->record_count(), UINT32_MAX)) : 0;
}

// Fills puiOut with one value per record for a kind from 0 to 4. If there are fewer records than
// uiCount it still returns true and leaves the remaining entries untouched. If a record cannot be
// read it returns false, with the earlier values already written.
bool Mp4GetSampleExtraInfo(MP4FileHandle hFile, MP4TrackId trackId, uint32_t* puiOut, uint32_t uiCount, int kind) {
  const Track* t = find_track(hFile, trackId);
  if (t == nullptr || puiOut == nullptr || kind < 0 || kind > 4) return false;
  const uint64_t n = std::min<uint64_t>(uiCount, t->record_count());
  for (uint64_t i = 0; i < n; ++i)
    if (!t->record_value(i, unsigned(kind), puiOut[i])) return false;
  return true;
}

bool MP4GetTrackH264LengthSize(MP4FileHandle hFile, MP4TrackId trackId, uint32_t* pLength) {
  const Track* t = find_track(hFile, trackId);
  // Only description 1 is consulted; MP4GetSampleDescriptionLengthSize serves the others.
  return t && length_size(t->desc(1), true, false, pLength);
}

bool MP4GetTrackH265LengthSize(MP4FileHandle hFile, MP4TrackId trackId, uint32_t* pLength) {
  const Track* t = find_track(hFile, trackId);
  return t && length_size(t->desc(1), false, true, pLength);
}

MP4EditId MP4GetTrackNumberOfEdits(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return t ? MP4EditId(t->edits.size()) : 0;
}

// An edit starts where those before it end, so their durations are added up. With durations 100,
// 50 and 200, edit 3 starts at 150 and edit 1 at 0.
MP4Timestamp MP4GetTrackEditStart(MP4FileHandle hFile, MP4TrackId trackId, MP4EditId editId) {
  const Track* t = nullptr;
  if (find_edit(hFile, trackId, editId, &t) == nullptr) return MP4_INVALID_TIMESTAMP;
  MP4Timestamp start = 0;
  for (MP4EditId i = 1; i < editId; ++i) start += t->edits[i - 1].duration;
  return start;
}

// Sums the durations up to and including editId: for 100, 50 and 200, edit 2 gives 150.
// MP4_INVALID_EDIT_ID asks for all of them, here 350, which is why find_edit, which refuses ids
// without an edit, is not used. A track without edits then totals 0.
MP4Duration MP4GetTrackEditTotalDuration(MP4FileHandle hFile, MP4TrackId trackId, MP4EditId editId) {
  const Track* t = find_track(hFile, trackId);
  if (t == nullptr || editId > t->edits.size()) return MP4_INVALID_DURATION;
  const MP4EditId last = editId == MP4_INVALID_EDIT_ID ? MP4EditId(t->edits.size()) : editId;
  MP4Duration total = 0;
  for (MP4EditId i = 1; i <= last; ++i) total += t->edits[i - 1].duration;
  return total;
}

MP4Timestamp MP4GetTrackEditMediaStart(MP4FileHandle hFile, MP4TrackId trackId, MP4EditId editId) {
  const vnx::mp4::Edit* e = find_edit(hFile, trackId, editId);
  return e ? MP4Timestamp(e->media_time) : MP4_INVALID_TIMESTAMP;
}

MP4Duration MP4GetTrackEditDuration(MP4FileHandle hFile, MP4TrackId trackId, MP4EditId editId) {
  const vnx::mp4::Edit* e = find_edit(hFile, trackId, editId);
  return e ? e->duration : MP4_INVALID_DURATION;
}

int8_t MP4GetTrackEditDwell(MP4FileHandle hFile, MP4TrackId trackId, MP4EditId editId) {
  const vnx::mp4::Edit* e = find_edit(hFile, trackId, editId);
  // A rate of 0 makes the edit a dwell and gives 1, other rates give 0, and -1 means there is no
  // such edit.
  return e ? int8_t(e->rate == 0) : -1;
}

uint32_t MP4GetTrackNumberOfSampleDescriptions(MP4FileHandle hFile, MP4TrackId trackId) {
  const Track* t = find_track(hFile, trackId);
  return t ? uint32_t(t->descs.size()) : 0;
}

uint32_t MP4GetSampleDescriptionIndex(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId) {
  const Track* t = find_track(hFile, trackId);
  if (t == nullptr || sampleId == MP4_INVALID_SAMPLE_ID || sampleId > t->sample_count) return 0;
  const uint32_t index = t->sample_desc(sampleId - 1);
  // An index that leads to no description is reported as 0, so a nonzero result can be passed on
  // to the functions that take a description index.
  return t->desc(index) ? index : 0;
}

const char* MP4GetSampleDescriptionName(MP4FileHandle hFile, MP4TrackId trackId, uint32_t index) {
  const Track* t = find_track(hFile, trackId);
  const vnx::mp4::SampleDesc* d = t ? t->desc(index) : nullptr;
  return d && d->code[0] ? d->code : nullptr;
}

bool MP4GetSampleDescriptionLengthSize(MP4FileHandle hFile, MP4TrackId trackId, uint32_t index, uint32_t* pLength) {
  const Track* t = find_track(hFile, trackId);
  // Unlike the two track-level calls, this accepts either an AVC or an HEVC configuration.
  return t && length_size(t->desc(index), true, true, pLength);
}

// Same array layout as MP4GetTrackH265SeqPictHeaders, but for a chosen description and for both
// AVC and HEVC. A list without units is left NULL here, because skip_empty is true.
bool MP4GetSampleDescriptionParamSets(MP4FileHandle hFile, MP4TrackId trackId, uint32_t index, uint8_t*** pVpsHeaders,
                                      uint32_t** pVpsHeaderSize, uint8_t*** pSeqHeaders, uint32_t** pSeqHeaderSize,
                                      uint8_t*** pPictHeader, uint32_t** pPictHeaderSize) {
  const Track* t = find_track(hFile, trackId);
  const vnx::mp4::SampleDesc* d = t ? t->desc(index) : nullptr;
  if (d == nullptr || !pVpsHeaders || !pVpsHeaderSize || !pSeqHeaders || !pSeqHeaderSize || !pPictHeader ||
      !pPictHeaderSize)
    return false;
  Outputs out{{pVpsHeaders, pSeqHeaders, pPictHeader}, {pVpsHeaderSize, pSeqHeaderSize, pPictHeaderSize}};
  // The || binds tighter than the ?:, so either configuration selects the parameter sets. Any
  // other codec succeeds with all outputs NULL.
  return copy_param_sets(d->has_avcc || d->has_hvcc ? &d->params : nullptr, true, out);
}

bool MP4IsFragmented(MP4FileHandle hFile) {
  ReaderFile* r = reader_from_handle(hFile);
  // False also covers a handle that is not a reader.
  return r != nullptr && r->movie().has_moof;
}

}  // extern "C"
