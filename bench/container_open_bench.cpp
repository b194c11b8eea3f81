// Time to open (and close) a one-hour recording as this library writes it:
// H.264 at 25 fps on a 90 kHz scale with a key frame a second, G.711 at 8 kHz
// in 20 ms samples, video and audio interleaved frame by frame (180 000
// chunks, co64). The media data is left sparse; only the movie box is real.
//   container_open_bench [FILE] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mp4v2/mp4v2.h"

namespace {

// Byte buffer that appends integers most significant byte first, the order MP4 boxes use. u8 keeps
// the low eight bits, so the wider writers can pass shifted values unmasked: u16(1920) appends 07
// 80.
struct Out {
  std::vector<uint8_t> v;
  void u8(uint32_t x) { v.push_back(uint8_t(x)); }
  void u16(uint32_t x) {
    u8(x >> 8);
    u8(x);
  }
  void u32(uint32_t x) {
    u16(x >> 16);
    u16(x);
  }
  void u64(uint64_t x) {
    u32(uint32_t(x >> 32));
    u32(uint32_t(x));
  }
  void str(const char* s) {
    while (*s) u8(uint8_t(*s++));
  }
  void zeros(size_t n) { v.insert(v.end(), n, 0); }
  void raw(const std::vector<uint8_t>& b) { v.insert(v.end(), b.begin(), b.end()); }
};

std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& body) {
  Out o;
  // The size field counts its own eight header bytes: the 16-byte ftyp body gives 24, the figure
  // make_recording builds its offsets on.
  o.u32(uint32_t(body.size() + 8));
  o.str(type);
  o.raw(body);
  return o.v;
}

// sizes has one entry per sample for video but a single entry, common to the whole track, for
// audio. The ids must match the track numbers main asks about.
struct Spec {
  uint32_t id, timescale, delta, count;
  bool video;
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> chunk_offsets;
  uint32_t per_chunk;
};

std::vector<uint8_t> trak(const Spec& s) {
  Out tkhd, mdhd, hdlr, stsd, stts, stss, stsc, stsz, co64, entry;
  tkhd.u32(7);
  tkhd.u32(0);
  tkhd.u32(0);
  tkhd.u32(s.id);
  tkhd.zeros(68);
  mdhd.u32(0);
  mdhd.u32(0);
  mdhd.u32(0);
  mdhd.u32(s.timescale);
  // Duration in the track's own scale: 3600 * 90000 = 324000000 for video and 160 * 180000 =
  // 28800000 for audio, both 3600 seconds.
  mdhd.u32(s.delta * s.count);
  mdhd.u32(0x55C40000);
  hdlr.u32(0);
  hdlr.u32(0);
  hdlr.str(s.video ? "vide" : "soun");
  hdlr.zeros(13);
  if (s.video) {
    entry.zeros(6);
    entry.u16(1);
    entry.zeros(16);
    entry.u16(1920);
    entry.u16(1080);
    entry.zeros(50);
    Out avcc;
    avcc.u8(1);
    avcc.u8(100);
    avcc.u8(0);
    avcc.u8(41);
    avcc.u8(0xFF);
    avcc.u8(0xE1);
    // This length must equal the number of parameter-set bytes that follow: four here, two for the
    // next set below.
    avcc.u16(4);
    avcc.u8(0x67);
    avcc.u8(100);
    avcc.u8(0);
    avcc.u8(41);
    avcc.u8(1);
    avcc.u16(2);
    avcc.u8(0x68);
    avcc.u8(0xCE);
    entry.raw(box("avcC", avcc.v));
  } else {
    entry.zeros(6);
    entry.u16(1);
    entry.zeros(8);
    entry.u16(1);
    entry.u16(16);
    entry.u32(0);
    entry.u32(8000u << 16);
  }
  stsd.u32(0);
  stsd.u32(1);
  stsd.raw(box(s.video ? "avc1" : "alaw", entry.v));
  stts.u32(0);
  stts.u32(1);
  stts.u32(s.count);
  stts.u32(s.delta);
  stsc.u32(0);
  stsc.u32(1);
  stsc.u32(1);
  stsc.u32(s.per_chunk);
  stsc.u32(1);
  stsz.u32(0);
  // A zero common size announces a table with one size per sample; audio stores its 160 once and
  // needs no table.
  if (s.video) {
    stsz.u32(0);
    stsz.u32(s.count);
    for (auto v : s.sizes) stsz.u32(v);
  } else {
    stsz.u32(s.sizes[0]);
    stsz.u32(s.count);
  }
  co64.u32(0);
  co64.u32(uint32_t(s.chunk_offsets.size()));
  for (auto o : s.chunk_offsets) co64.u64(o);
  Out stbl;
  stbl.raw(box("stsd", stsd.v));
  stbl.raw(box("stts", stts.v));
  if (s.video) {
    stss.u32(0);
    stss.u32(s.count / 25);
    // Sample numbers count from 1, so the key frames are 1, 26, 51 and so on, matching the i % 25
    // == 0 test in make_recording.
    for (uint32_t i = 0; i < s.count / 25; ++i) stss.u32(i * 25 + 1);
    stbl.raw(box("stss", stss.v));
  }
  stbl.raw(box("stsc", stsc.v));
  stbl.raw(box("stsz", stsz.v));
  stbl.raw(box("co64", co64.v));
  Out mdia;
  mdia.raw(box("mdhd", mdhd.v));
  mdia.raw(box("hdlr", hdlr.v));
  mdia.raw(box("minf", box("stbl", stbl.v)));
  Out t;
  t.raw(box("tkhd", tkhd.v));
  t.raw(box("mdia", mdia.v));
  return box("trak", t.v);
}

void make_recording(const std::string& path) {
  const uint32_t frames = 25 * 3600;
  Spec v{1, 90000, 3600, frames, true, {}, {}, 1};
  Spec a{2, 8000, 160, frames * 2, false, {160}, {}, 2};
  uint64_t pos = 24 + 16;  // ftyp, 64-bit mdat header
  uint32_t seed = 1;
  for (uint32_t i = 0; i < frames; ++i) {
    // The fixed seed and wrapping unsigned arithmetic give the same sizes on each run. The first
    // frame gets 60000 + 7590 = 67590 bytes, so video starts at 40, its audio at 67630 and the
    // next frame at 67950.
    seed = seed * 1103515245 + 12345;
    uint32_t size = i % 25 == 0 ? 60000 + seed % 20000 : 4000 + seed % 12000;
    v.sizes.push_back(size);
    v.chunk_offsets.push_back(pos);
    pos += size;
    a.chunk_offsets.push_back(pos);
    pos += 320;
  }
  Out ftyp;
  ftyp.str("mp42");
  ftyp.u32(0);
  ftyp.str("mp42");
  ftyp.str("isom");
  Out mvhd;
  mvhd.u32(0);
  mvhd.u32(0);
  mvhd.u32(0);
  mvhd.u32(90000);
  mvhd.u32(90000 * 3600);
  mvhd.zeros(80);
  // Goes after the media data in the file, so its size does not shift the chunk offsets stored
  // inside it.
  Out moov;
  moov.raw(box("mvhd", mvhd.v));
  moov.raw(trak(v));
  moov.raw(trak(a));
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  auto f = box("ftyp", ftyp.v);
  o.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  Out mdat;
  // A 32-bit size of 1 means the real size follows the type as 64 bits. It counts from the start
  // of mdat, so only the 24 bytes of ftyp are taken off.
  mdat.u32(1);
  mdat.str("mdat");
  mdat.u64(pos - 24);
  o.write(reinterpret_cast<const char*>(mdat.v.data()), 16);
  o.seekp(std::streamoff(pos));  // sparse media data
  auto m = box("moov", moov.v);
  o.write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "/tmp/varnex_bench_hour.mp4";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
  make_recording(path);
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    // Only MP4Read lies between the two clock readings; printing the counts and closing stay
    // outside.
    MP4FileHandle h = MP4Read(path.c_str());
    auto t1 = std::chrono::steady_clock::now();
    if (h == MP4_INVALID_FILE_HANDLE) {
      std::fprintf(stderr, "open failed\n");
      return 1;
    }
    if (i == 0)
      std::printf("tracks %u, video samples %u, audio samples %u\n", MP4GetNumberOfTracks(h, nullptr, 0),
                  MP4GetTrackNumberOfSamples(h, 1), MP4GetTrackNumberOfSamples(h, 2));
    MP4Close(h, 0);
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  // Sorting lets the median be read by index, ms[25] for 50 rounds. The 5 ms limit is only printed
  // and does not affect the exit code.
  std::sort(ms.begin(), ms.end());
  std::printf("container open, one-hour recording: min %.2f ms, median %.2f ms, max %.2f ms (%d rounds; limit 5 ms)\n",
              ms.front(), ms[ms.size() / 2], ms.back(), rounds);
  std::remove(path.c_str());
  return 0;
}
