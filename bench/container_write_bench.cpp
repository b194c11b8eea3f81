// One hour of recording through the writing side: H.264-sized video samples
// at 25 fps on a 90 kHz scale (a key frame a second) and G.711 at 8 kHz in
// 20 ms samples, interleaved frame by frame as the recorder writes them.
// Reports time per sample, the movie box size and peak memory, with and
// without the recovery records, and with a periodic finish every 4 s.
//   container_write_bench [DIR] [VIDEO_BYTES]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mp4v2/mp4v2.h"

namespace {

struct Result {
  double ns_per_sample = 0;
  uint64_t samples = 0, file_size = 0, moov_size = 0, payload = 0;
  double close_ms = 0;
};

uint64_t moov_size(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  uint64_t pos = 0, found = 0;
  uint8_t h[16];
  while (std::fseek(f, long(pos), SEEK_SET) == 0 && std::fread(h, 1, 16, f) >= 8) {
    uint64_t size = (uint64_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    if (size == 1) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
    }
    if (size < 8) break;
    if (std::string(reinterpret_cast<char*>(h + 4), 4) == "moov") found = size;
    pos += size;
  }
  std::fclose(f);
  return found;
}

Result run(const std::string& path, uint32_t video_bytes, bool records, bool periodic_finish) {
  const uint32_t frames = 25 * 3600;
  std::vector<uint8_t> video(video_bytes * 4, 0x5A), audio(160, 0xD5);
  MP4FileHandle h = MP4CreateWE(path.c_str(), MP4_CREATE_64BIT_DATA | MP4_CREATE_64BIT_TIME, 1, 1, nullptr, 1, nullptr,
                                1, records ? 0 : 1);
  if (h == nullptr) {
    std::perror("MP4CreateWE");
    std::exit(1);
  }
  MP4SetTimeScale(h, 90000);
  MP4TrackId v = MP4AddH264VideoTrack(h, 90000, 3600, 1920, 1080, 100, 0, 40, 3);
  const uint8_t sps[] = {0x67, 100, 0, 40, 0xAC, 0xD9, 0x40, 0x78};
  const uint8_t pps[] = {0x68, 0xEB, 0xE3, 0xCB};
  MP4AddH264SequenceParameterSet(h, v, sps, sizeof sps);
  MP4AddH264PictureParameterSet(h, v, pps, sizeof pps);
  MP4SetTrackDurationPerChunk(h, v, 3600);
  MP4TrackId a = MP4AddALawAudioTrack(h, 8000);
  Result r;
  auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < frames; ++i) {
    bool key = i % 25 == 0;
    // key frames four times the size of the others, a little jitter
    uint32_t n = key ? video_bytes * 4 : video_bytes - 64 + (i * 37) % 128;
    if (!MP4WriteSample(h, v, video.data(), n, 3600, 0, key, false, 1, 0, nullptr)) std::exit(2);
    r.payload += n;
    for (int k = 0; k < 2; ++k) {
      if (!MP4WriteSample(h, a, audio.data(), 160, 160, 0, true, false, 1, 0, nullptr)) std::exit(2);
      r.payload += 160;
    }
    r.samples += 3;
    if (periodic_finish && key && i % 100 == 0 && i > 0) MP4WriteFinish(h, 0, 0);
  }
  auto t1 = std::chrono::steady_clock::now();
  MP4Close(h, 1);
  auto t2 = std::chrono::steady_clock::now();
  r.ns_per_sample = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(r.samples);
  r.close_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
  r.file_size = std::filesystem::file_size(path);
  r.moov_size = moov_size(path);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  uint32_t video_bytes = argc > 2 ? uint32_t(std::stoul(argv[2])) : 2000;
  std::string path = dir + "/container_write_bench_" + std::to_string(getpid()) + ".mp4";
  std::printf("one hour: 90000 video samples (~%u bytes, key frames x4) + 180000 G.711 samples (160 bytes)\n",
              video_bytes);
  struct Case {
    const char* name;
    bool records, finish;
  } cases[] = {{"no recovery records", false, false},
               {"recovery records", true, false},
               {"recovery records, finish every 4 s", true, true}};
  Result base, with_records;
  for (const Case& c : cases) {
    // The best of three rounds: the machine is shared.
    Result r;
    for (int round = 0; round < 3; ++round) {
      Result x = run(path, video_bytes, c.records, c.finish);
      std::filesystem::remove(path);
      if (round == 0 || x.ns_per_sample < r.ns_per_sample) r = x;
    }
    std::printf("%-36s %7.0f ns/sample  close %6.1f ms  moov %8llu bytes  file %10llu bytes\n", c.name, r.ns_per_sample,
                r.close_ms, (unsigned long long)r.moov_size, (unsigned long long)r.file_size);
    if (!c.records) {
      base = r;
    } else if (!c.finish) {
      with_records = r;
      long long moov_extra = (long long)r.moov_size - (long long)base.moov_size;
      double mdat_bytes = (double(r.file_size - base.file_size) - double(moov_extra)) / double(r.samples);
      std::printf(
          "  recovery records: %.2f bytes in mdat and %+.0f ns per sample; moov %+lld bytes "
          "(%.2f per sample: records part the samples, a chunk each)\n",
          mdat_bytes, r.ns_per_sample - base.ns_per_sample, moov_extra, double(moov_extra) / double(r.samples));
    } else {
      // 899 finishes, each an fdatasync; a movie box only by the quarter rule.
      std::printf("  stale movie boxes and segment headers: %.2f%% of the file; %.0f us per finish\n",
                  100.0 * double(r.file_size - with_records.file_size) / double(r.file_size),
                  (r.ns_per_sample - with_records.ns_per_sample) * double(r.samples) / 899.0 / 1000.0);
    }
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak memory (max RSS): %ld KiB\n", ru.ru_maxrss);
  return 0;
}
