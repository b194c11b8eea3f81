// Load: CHANNELS recordings at once, one thread each, every one fed the same
// private stream file, first at real-time pace (each frame waits for its time
// stamp; the channels' starts spread over one frame interval), then flat out. Prints aggregate frames per second, CPU
// per channel, the percentiles of one MP4Rt_Write (wall time, and the CPU time of its thread: the rest is waiting for a
// core or the disk) and the peak memory.
//   load_bench INPUT.sdv OUTDIR [CHANNELS] [PACED_SECONDS] [paced]
// ("paced": the paced phase only). Outputs: OUTDIR/paced_N.mp4 and OUTDIR/flat_N.mp4.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sdv_map.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

struct Result {
  std::vector<float> write_us;  // one per frame, allocated before the run
  std::vector<float> cpu_us;    // the CPU time the calling thread spent in it
  size_t frames = 0;
  size_t failed = 0;
};

void channel(const SdvMap& in, const std::string& out, bool paced, double paced_seconds, Clock::time_point start,
             Result* r) {
  void* h = MP4Rt_Open(out.c_str());
  if (h == nullptr) {
    r->failed = 1;
    return;
  }
  MP4Rt_SetStreamAttribute(h, in.head());
  const uint32_t t0 = in.frames.front().time_ms;
  // Every channel begins at start, so the wall time measured from it is the run's.
  std::this_thread::sleep_until(start);
  for (const auto& f : in.frames) {
    if (paced) {
      const double at = (f.time_ms - t0) / 1000.0;
      if (at > paced_seconds) break;
      std::this_thread::sleep_until(start +
                                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at)));
    }
    const double c = thread_cpu_us();
    const auto a = Clock::now();
    if (MP4Rt_Write(h, in.data + f.offset, static_cast<int32_t>(f.len), 0) < 0) ++r->failed;
    r->write_us.push_back(std::chrono::duration<float, std::micro>(Clock::now() - a).count());
    r->cpu_us.push_back(static_cast<float>(thread_cpu_us() - c));
    ++r->frames;
  }
  MP4Rt_Close(h);
}

void phase(const SdvMap& in, const std::string& dir, int channels, bool paced, double paced_seconds) {
  std::vector<Result> results(channels);
  for (auto& r : results) {
    r.write_us.reserve(in.frames.size());
    r.cpu_us.reserve(in.frames.size());
  }
  const int64_t frame_us = in.frames.size() > 1 && in.frames[1].time_ms > in.frames[0].time_ms
                               ? int64_t{in.frames[1].time_ms - in.frames[0].time_ms} * 1000
                               : 40000;
  // Time for the threads to be made before any of them begins.
  const auto start = Clock::now() + std::chrono::milliseconds(100);
  const double cpu0 = cpu_seconds();
  std::vector<std::thread> threads;
  for (int i = 0; i < channels; ++i) {
    std::string out = dir + "/" + (paced ? "paced_" : "flat_") + std::to_string(i) + ".mp4";
    // Paced channels spread over one frame interval, as cameras are: started in step, all of
    // them would wake at the same instant for every frame and queue for the cores.
    const auto offset = paced ? std::chrono::microseconds(int64_t{i} * frame_us / channels) : Clock::duration{};
    threads.emplace_back(channel, std::cref(in), out, paced, paced_seconds, start + offset, &results[i]);
  }
  for (auto& t : threads) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu0;
  std::vector<float> all, all_cpu;
  size_t frames = 0, failed = 0;
  for (auto& r : results) {
    all.insert(all.end(), r.write_us.begin(), r.write_us.end());
    all_cpu.insert(all_cpu.end(), r.cpu_us.begin(), r.cpu_us.end());
    frames += r.frames;
    failed += r.failed;
  }
  std::sort(all.begin(), all.end());
  std::sort(all_cpu.begin(), all_cpu.end());
  auto pct_of = [](const std::vector<float>& v, double p) {
    return v.empty() ? 0.0 : double(v[std::min(v.size() - 1, size_t(p * v.size()))]);
  };
  auto pct = [&](double p) { return pct_of(all, p); };
  std::printf(
      "%-9s %d channels: %zu frames (%zu failed) in %.2f s: %.0f frames/s aggregate; CPU %.2f s = %.4f core"
      " per channel (%.3f cores for all); MP4Rt_Write p50 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us;"
      " its thread's CPU time p50 %.1f us, p99 %.1f us\n",
      paced ? "paced" : "flat-out", channels, frames, failed, wall, frames / wall, cpu, cpu / wall / channels,
      cpu / wall, pct(0.5), pct(0.99), pct(0.999), all.empty() ? 0.0 : double(all.back()), pct_of(all_cpu, 0.5),
      pct_of(all_cpu, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT.sdv OUTDIR [CHANNELS] [PACED_SECONDS] [paced]\n", argv[0]);
    return 2;
  }
  SdvMap in;
  if (!in.open(argv[1])) {
    std::fprintf(stderr, "load_bench: cannot read %s\n", argv[1]);
    return 1;
  }
  const int channels = argc > 3 ? std::max(1, std::atoi(argv[3])) : 64;
  const double paced_seconds = argc > 4 ? std::atof(argv[4]) : 1e9;
  phase(in, argv[2], channels, true, paced_seconds);
  if (argc <= 5 || std::string(argv[5]) != "paced") phase(in, argv[2], channels, false, 0);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%u cores\n", std::thread::hardware_concurrency());
  std::printf("peak memory %.1f MiB (the %.1f MiB input mapped once, shared by all channels)\n", ru.ru_maxrss / 1024.0,
              in.size / 1048576.0);
  return 0;
}
