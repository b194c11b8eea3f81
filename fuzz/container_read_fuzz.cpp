// Opens the input as an MP4 file through a memory provider and walks every
// track, every sample and every query the reader offers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mp4v2/mp4v2.h"

namespace {

// Serves the fuzz input as a file held in memory and drives the reader over it. The callbacks work
// on one static Mem, which is filled before the open and rewound by mem_open. Many query results
// are dropped, since making the calls on damaged input is the test itself. Counts taken from the
// file are capped before they drive a loop or size a buffer, so one input cannot run for very
// long.
struct Mem {
  const uint8_t* data;
  size_t size;
  size_t pos;
};
Mem g_mem;

void* mem_open(const char*, MP4FileMode) {
  g_mem.pos = 0;
  return &g_mem;
}
int mem_seek(void* h, int64_t pos) {
  auto* m = static_cast<Mem*>(h);
  // A position equal to the size is accepted, as at the end of a real file. Refusing anything
  // beyond keeps pos <= size, which the subtraction in mem_read relies on.
  if (pos < 0 || uint64_t(pos) > m->size) return 1;
  m->pos = size_t(pos);
  return 0;
}
int mem_read(void* h, void* buf, int64_t size, int64_t* nin, int64_t) {
  auto* m = static_cast<Mem*>(h);
  // A read that crosses the end is cut short: with 10 bytes asked for and 4 left, it reports 4 and
  // succeeds. Only a read that yields nothing returns 1.
  size_t n = std::min<size_t>(size_t(size), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  *nin = int64_t(n);
  return n == 0;
}
int mem_write(void*, const void*, int64_t, int64_t*, int64_t) { return 1; }
int mem_close(void*) { return 0; }
int mem_size(void* h, int64_t* out) {
  *out = int64_t(static_cast<Mem*>(h)->size);
  return 0;
}

const MP4FileProvider kProvider = {mem_open, mem_seek, mem_read, mem_write, mem_close, mem_size};

// A null pointer ends the list of units, so no count is passed. The units go first, because the
// list that leads to them is freed next.
void free_units(uint8_t** units, uint32_t* sizes) {
  if (units)
    for (uint8_t** u = units; *u; ++u) MP4Free(*u);
  MP4Free(units);
  MP4Free(sizes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_mem = {data, size, 0};
  MP4FileHandle h = MP4ReadProvider("fuzz.mp4", &kProvider);
  if (h == MP4_INVALID_FILE_HANDLE) {
    const char* why = nullptr;
    MP4GetLastFailure(&why);
    // The volatile store keeps the compiler from dropping strlen, whose walk over the text is the
    // check.
    static volatile size_t sink;
    sink = why ? std::strlen(why) : 0;  // the reason is a terminated text
    return 0;
  }
  static std::vector<uint8_t> buf(1 << 20);
  uint32_t budget = 20000;  // samples per input: a tiny file may claim billions
  MP4HaveTrackAtom(h, 0xFFFF, "moof");
  MP4IsFragmented(h);
  char* info = MP4Info(h, 0);
  MP4Free(info);
  MP4ItmfItemListFree(MP4ItmfGetItems(h));
  uint64_t fsize;
  Mp4GetExtraInfo(h, 0, MP4_EXTRA_INFO_FILE_SIZE, reinterpret_cast<uint8_t*>(&fsize), 8);
  const uint32_t tracks = MP4GetNumberOfTracks(h, nullptr, 0);
  for (uint32_t i = 0; i < tracks && i < 64; ++i) {
    MP4TrackId id = MP4FindTrackId(h, uint16_t(i), nullptr, 0);
    MP4GetTrackType(h, id);
    MP4GetTrackMediaDataName(h, id);
    MP4HaveTrackAtom(h, id, "mdia.minf.stbl.ctts");
    MP4Duration d = MP4GetTrackDuration(h, id);
    MP4ConvertFromTrackDuration(h, id, d, 1000);
    MP4GetTrackBitRate(h, id);
    MP4GetTrackVideoFrameRate(h, id);
    MP4GetTrackAudioChannels(h, id);
    MP4GetTrackVideoWidth(h, id);
    MP4GetTrackMaxSampleSize(h, id);
    MP4Free(MP4Info(h, id));
    uint8_t **a = nullptr, **b = nullptr, **c = nullptr;
    uint32_t *as = nullptr, *bs = nullptr, *cs = nullptr;
    if (MP4GetTrackH264SeqPictHeaders(h, id, &a, &as, &b, &bs)) {
      free_units(a, as);
      free_units(b, bs);
    }
    if (MP4GetTrackH265SeqPictHeaders(h, id, &a, &as, &b, &bs, &c, &cs)) {
      free_units(a, as);
      free_units(b, bs);
      free_units(c, cs);
    }
    uint32_t length = 0;
    MP4GetTrackH264LengthSize(h, id, &length);
    MP4GetTrackH265LengthSize(h, id, &length);
    const MP4EditId edits = MP4GetTrackNumberOfEdits(h, id);
    for (MP4EditId e = 1; e <= edits && e <= 64; ++e) {
      MP4GetTrackEditStart(h, id, e);
      MP4GetTrackEditTotalDuration(h, id, e);
      MP4GetTrackEditMediaStart(h, id, e);
      MP4GetTrackEditDuration(h, id, e);
      MP4GetTrackEditDwell(h, id, e);
    }
    const uint32_t descs = MP4GetTrackNumberOfSampleDescriptions(h, id);
    for (uint32_t d = 1; d <= descs && d <= 16; ++d) {
      MP4GetSampleDescriptionName(h, id, d);
      MP4GetSampleDescriptionLengthSize(h, id, d, &length);
      if (MP4GetSampleDescriptionParamSets(h, id, d, &a, &as, &b, &bs, &c, &cs)) {
        free_units(a, as);
        free_units(b, bs);
        free_units(c, cs);
      }
    }
    uint8_t rec[8];
    for (int kind = 0; kind < 4; ++kind) Mp4GetExtraInfo(h, id, kind, rec, sizeof rec);
    Mp4GetSampleExtraInfoFrameRate(h, id);
    uint32_t nrec = MP4GetSampleExtraInfoNumber(h, id);
    static std::vector<uint32_t> recs;
    // The claimed record count is cut to 4096 before it sizes the vector, and the call below is
    // told the capped size.
    recs.resize(std::min<uint32_t>(nrec, 4096));
    Mp4GetSampleExtraInfo(h, id, recs.data(), uint32_t(recs.size()), 2);
    const MP4SampleId n = MP4GetTrackNumberOfSamples(h, id);
    // The budget is shared by all tracks: if the first one uses 15000 samples, the rest have 5000
    // between them.
    for (MP4SampleId s = 1; s <= n && budget > 0; ++s, --budget) {
      uint8_t* p = buf.data();
      uint32_t len = uint32_t(buf.size());
      MP4Timestamp t = 0;
      MP4ReadSample(h, id, s, &p, &len, &t, nullptr, nullptr, nullptr);
      if (s % 64 == 1) {  // the library's own buffer now and then
        // A null pointer asks the library to allocate, so the result has to be released with
        // MP4Free. Samples 1, 65, 129 and so on take this path.
        uint8_t* q = nullptr;
        uint32_t qlen = 0;
        if (MP4ReadSample(h, id, s, &q, &qlen, nullptr, nullptr, nullptr, nullptr)) MP4Free(q);
      }
      MP4GetSampleSync(h, id, s);
      MP4GetSampleDescriptionIndex(h, id, s);
      MP4GetSampleSize(h, id, s);
      // The sample's own time is looked up again, with the last argument 1 for odd samples and 0
      // for even ones, so both forms run.
      MP4GetSampleIdFromTime(h, id, MP4GetSampleTime(h, id, s), s & 1);
    }
    // These two lookups try the edge of the time table: exactly at the track's duration and one
    // tick past it.
    MP4GetSampleIdFromTime(h, id, d, true);
    MP4GetSampleIdFromTime(h, id, d + 1, false);
  }
  MP4Close(h, 0);
  return 0;
}
