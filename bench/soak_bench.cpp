// Soak: HOURS of recording at full speed from a short private stream file
// played over and over (frame numbers and time stamps advance, nothing
// sleeps), with the periodic finish (MP4_CMD_REPAIRFILE) on; then the file is
// read back frame by frame. Prints the file and movie box sizes, the memory at
// the end of the recording and of the reading, and whether every frame came back.
//   soak_bench INPUT.sdv OUTPUT.mp4 [HOURS]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sdv_map.h"

namespace {

// Scans Linux's /proc/self/status for the resident set size, which the kernel gives in kB; 0 means
// the line was not found.
double rss_mib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  // The offset 6 skips "VmRSS:"; atof then passes over the blanks and stops at the unit, so
  // "VmRSS: 20480 kB" gives 20.0.
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}
// ru_maxrss is in KiB on Linux and is the high-water mark of the whole process, so it covers
// recording and reading together.
double peak_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

// Big-endian read of n bytes, n at most 8: 00 00 01 20 gives 288.
uint64_t be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Size of the last top-level moov box (the file may hold several finishes).
uint64_t moov_size(const char* path, uint64_t* boxes) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  uint64_t pos = 0, last = 0;
  *boxes = 0;
  uint8_t h[16];
  // Hops from box header to box header without reading payloads. Seeking past the end succeeds, so
  // it is the short read that ends the walk.
  while (std::fseek(f, static_cast<long>(pos), SEEK_SET) == 0 && std::fread(h, 1, 8, f) == 8) {
    uint64_t size = be(h, 4);
    // A 32-bit size of 1 means that the real size follows the type as a 64-bit number, as for an
    // mdat over 4 GiB.
    if (size == 1) {
      if (std::fread(h + 8, 1, 8, f) != 8) break;
      size = be(h + 8, 8);
    }
    // A size below the 8-byte header cannot be stepped over; a size of 0 would keep the loop at
    // the same position forever.
    if (size < 8) break;
    if (std::memcmp(h + 4, "moov", 4) == 0) {
      last = size;
      ++*boxes;
    }
    pos += size;
  }
  std::fclose(f);
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT.sdv OUTPUT.mp4 [HOURS]\n", argv[0]);
    return 2;
  }
  SdvMap in;
  if (!in.open(argv[1])) {
    std::fprintf(stderr, "soak_bench: cannot read %s\n", argv[1]);
    return 1;
  }
  const double hours = argc > 3 ? std::atof(argv[3]) : 24.0;
  // The extra 40 ms keeps a pass's first frame later than the previous pass's last: frames at 0 to
  // 9960 ms give a span of 10000, so the second pass starts at 10000.
  const uint64_t span_ms = uint64_t(in.frames.back().time_ms) - in.frames.front().time_ms + 40;
  const uint64_t total_ms = static_cast<uint64_t>(hours * 3600.0 * 1000.0);
  size_t max_len = 0, video_per_pass = 0;
  for (const auto& f : in.frames) {
    max_len = std::max(max_len, f.len);
    video_per_pass += f.video;
  }
  std::vector<uint8_t> buf(max_len);

  const auto t0 = std::chrono::steady_clock::now();
  void* h = MP4Rt_Open(argv[2]);
  if (h == nullptr) return 1;
  MP4Rt_SetStreamAttribute(h, in.head());
  int32_t on = 1;
  MP4_SetFunctionConfig(h, MP4_CMD_REPAIRFILE, &on, 4);
  uint64_t written_video = 0, failed = 0, passes = 0;
  uint32_t first_video_ms = 0, last_video_ms = 0;
  for (uint64_t base = 0; base < total_ms; base += span_ms, ++passes) {
    for (const auto& f : in.frames) {
      // Leaves only the inner loop; with time stamps in order, the next base is already past
      // total_ms, so the outer loop ends too.
      if (base + (f.time_ms - in.frames.front().time_ms) >= total_ms) break;
      // The header is patched in a copy, so each pass starts again from the input's original
      // numbers.
      std::memcpy(buf.data(), in.data + f.offset, f.len);
      S_FrameHeader fh;
      std::memcpy(&fh, buf.data(), sizeof fh);
      fh.u32TimeStamp = static_cast<uint32_t>(fh.u32TimeStamp + base);
      // Number 0 stays 0; others move on by a full pass: with 250 frames, number 7 becomes 507
      // when passes is 2.
      if (fh.u32FrameNO != 0) fh.u32FrameNO = static_cast<uint32_t>(fh.u32FrameNO + passes * in.frames.size());
      std::memcpy(buf.data(), &fh, sizeof fh);
      if (MP4Rt_Write(h, buf.data(), static_cast<int32_t>(f.len), 0) < 0) ++failed;
      if (f.video) {
        if (written_video == 0) first_video_ms = fh.u32TimeStamp;
        ++written_video;
        last_video_ms = fh.u32TimeStamp;
      }
    }
  }
  // Taken before the close, while the writer still holds whatever it gathered during the
  // recording.
  const double rss_rec = rss_mib();
  MP4Rt_Close(h);
  const double t_rec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::FILE* f = std::fopen(argv[2], "rb");
  std::fseek(f, 0, SEEK_END);
  const long long file_size = std::ftell(f);
  std::fclose(f);
  uint64_t moovs = 0;
  const uint64_t moov = moov_size(argv[2], &moovs);

  const auto t1 = std::chrono::steady_clock::now();
  void* r = MP4_Open(argv[2]);
  if (r == nullptr) {
    std::fprintf(stderr, "soak_bench: cannot open the recording\n");
    return 1;
  }
  const uint32_t cap = MP4_GetMaxPrivateFrameSize(r);
  std::vector<uint8_t> rb(cap);
  uint64_t read_video = 0, read_frames = 0, out_of_order = 0;
  uint32_t prev_ms = 0, first_read_ms = 0, last_read_ms = 0;
  // Any nonzero result ends the loop, an error as well as the end of the file; a read cut short
  // shows up in the frame count below.
  while (MP4_Read(r, rb.data(), cap) == 0) {
    S_FrameHeader fh;
    std::memcpy(&fh, rb.data(), sizeof fh);
    ++read_frames;
    if (fh.u32VStreamLen > 0) {
      if (read_video == 0) first_read_ms = fh.u32TimeStamp;
      ++read_video;
      // Equal time stamps pass; only a step backwards counts.
      if (fh.u32TimeStamp < prev_ms) ++out_of_order;
      prev_ms = last_read_ms = fh.u32TimeStamp;
    }
  }
  const double rss_read = rss_mib();
  MP4_Close(r);
  const double t_read = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();

  std::printf("recorded %.2f h: %llu video frames (%llu writes failed) in %.1f s (%.0f frames/s)\n", hours,
              (unsigned long long)written_video, (unsigned long long)failed, t_rec, written_video / t_rec);
  std::printf("file %.1f MiB, last movie box %.2f MiB (%llu movie boxes at top level)\n", file_size / 1048576.0,
              moov / 1048576.0, (unsigned long long)moovs);
  std::printf(
      "memory: %.1f MiB resident at the end of the recording, %.1f MiB at the end of the reading, peak %.1f MiB\n",
      rss_rec, rss_read, peak_mib());
  std::printf(
      "read back %llu frames, %llu with video, in %.1f s; video spans %u ms (written %u ms); %llu out of order\n",
      (unsigned long long)read_frames, (unsigned long long)read_video, t_read, last_read_ms - first_read_ms,
      last_video_ms - first_video_ms, (unsigned long long)out_of_order);
  // Spans are compared, not absolute times, so a constant shift between written and read time
  // stamps does not matter.
  const bool ok = read_video == written_video && last_read_ms - first_read_ms == last_video_ms - first_video_ms &&
                  out_of_order == 0 && failed == 0;
  std::printf("%s\n", ok ? "every frame came back" : "FRAMES MISSING OR OUT OF ORDER");
  return ok ? 0 : 1;
}
