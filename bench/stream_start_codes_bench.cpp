// Per-frame NAL work on a 1080p frame: the start-code finder (one search,
// shared by the probes, the NAL walk and the rescan) against the byte-by-byte
// scanner and probes that each read every byte.
//   stream_start_codes_bench [--benchmark_* flags]
// The frames: a 1080p key frame of compressed-looking bytes (AUD, SPS, PPS,
// 8 slices, about 300 KB, with emulation prevention as an encoder writes it)
// and a 40 KB P frame; and the first key frame of the 1080p FFmpeg clip when
// the fixtures are built.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "loaders/CLS_TrelmApi.h"
#include "stream/nal.h"
#include "stream/start_codes.h"

namespace {

using Bytes = std::vector<uint8_t>;

void append_unit(Bytes& f, std::initializer_list<uint8_t> head, size_t payload, std::mt19937& rng) {
  f.insert(f.end(), {0, 0, 0, 1});
  f.insert(f.end(), head);
  int zeros = 0;
  for (size_t i = 0; i < payload; ++i) {
    uint8_t b = static_cast<uint8_t>(rng());
    if (zeros >= 2 && b <= 3) {
      f.push_back(3);
      zeros = 0;
    }
    f.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  if (f.back() == 0) f.push_back(0x80);
}

Bytes key_frame() {
  std::mt19937 rng(1080);
  Bytes f;
  append_unit(f, {0x09, 0xF0}, 0, rng);
  append_unit(f, {0x67, 0x64, 0x00, 0x28}, 20, rng);
  append_unit(f, {0x68, 0xEE}, 4, rng);
  for (int s = 0; s < 8; ++s) append_unit(f, {0x65, 0x88}, 300 * 1024 / 8, rng);
  return f;
}

Bytes p_frame() {
  std::mt19937 rng(25);
  Bytes f;
  append_unit(f, {0x09, 0x30}, 0, rng);
  append_unit(f, {0x41, 0x9A}, 40 * 1024, rng);
  return f;
}

// The first access unit of the clip: up to the second access unit delimiter
// or non-IDR slice.
Bytes clip_key_frame() {
  std::ifstream in(VARNEX_FIXTURE_DIR "/h264_1080p.h264", std::ios::binary);
  Bytes d(std::istreambuf_iterator<char>(in), {});
  if (d.empty()) return d;
  std::vector<vnx::NalEntry> units(d.size() / 3 + 1);
  const size_t n = vnx::find_nal_units(d.data(), d.size(), vnx::NalCodec::kH264, units.data(), units.size());
  for (size_t i = 1; i < n; ++i)
    if (units[i].type == 1 || units[i].type == 9) {
      d.resize(units[i].offset - 4);
      break;
    }
  return d;
}

const Bytes& frame(int which) {
  static const Bytes frames[3] = {key_frame(), p_frame(), clip_key_frame()};
  return frames[which];
}

void label(benchmark::State& state, const Bytes& f) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
  state.counters["frame_bytes"] = static_cast<double>(f.size());
}

bool skip_missing(benchmark::State& state, const Bytes& f) {
  if (!f.empty()) return false;
  state.SkipWithError("fixture clip not built");
  return true;
}

// One search for the list of units.
void BM_FindNalUnits(benchmark::State& state) {
  const Bytes& f = frame(static_cast<int>(state.range(0)));
  if (skip_missing(state, f)) return;
  std::vector<vnx::NalEntry> units(4096);
  for (auto _ : state) {
    size_t n = vnx::find_nal_units(f.data(), f.size(), vnx::NalCodec::kH264, units.data(), units.size());
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(units.data());
  }
  label(state, f);
}

// One byte-by-byte walk with Inner_AnalyzeNalu.
void BM_AnalyzeNaluWalk(benchmark::State& state) {
  const Bytes& f = frame(static_cast<int>(state.range(0)));
  if (skip_missing(state, f)) return;
  for (auto _ : state) {
    int o = 0;
    vnx::NalUnit u;
    while (int used = vnx::Inner_AnalyzeNalu(f.data(), static_cast<int>(f.size()), o, &u)) {
      benchmark::DoNotOptimize(u);
      o += used;
    }
  }
  label(state, f);
}

// The work of a recorded frame, byte by byte: both probes, the NAL walk and
// the rescan walk.
void BM_FrameWorkByteByByte(benchmark::State& state) {
  const Bytes& f = frame(static_cast<int>(state.range(0)));
  if (skip_missing(state, f)) return;
  for (auto _ : state) {
    int p = vnx::probe_h264(f.data(), f.size());
    if (p != 1) p = vnx::probe_h265(f.data(), f.size());
    benchmark::DoNotOptimize(p);
    for (int pass = 0; pass < 2; ++pass) {
      int o = 0;
      vnx::NalUnit u;
      while (int used = vnx::Inner_AnalyzeNalu(f.data(), static_cast<int>(f.size()), o, &u)) {
        benchmark::DoNotOptimize(u);
        o += used;
      }
    }
  }
  label(state, f);
}

// The same work over one shared list.
void BM_FrameWorkSharedList(benchmark::State& state) {
  const Bytes& f = frame(static_cast<int>(state.range(0)));
  if (skip_missing(state, f)) return;
  std::vector<vnx::NalEntry> units(4096);
  for (auto _ : state) {
    const size_t n = vnx::find_nal_units(f.data(), f.size(), vnx::NalCodec::kH264, units.data(), units.size());
    int p = vnx::probe_h264_units(f.data(), f.size(), units.data(), n);
    if (p != 1) p = vnx::probe_h265_units(f.data(), f.size(), units.data(), n);
    benchmark::DoNotOptimize(p);
    for (int pass = 0; pass < 2; ++pass)
      for (size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(units[i]);
  }
  label(state, f);
}

// What memory speed means here: one copy of the frame.
void BM_Memcpy(benchmark::State& state) {
  const Bytes& f = frame(static_cast<int>(state.range(0)));
  if (skip_missing(state, f)) return;
  Bytes copy(f.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), f.data(), f.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  label(state, f);
}

// Arguments: 0 synthetic 1080p key frame, 1 P frame, 2 the clip's key frame.
BENCHMARK(BM_FindNalUnits)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_AnalyzeNaluWalk)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_FrameWorkByteByByte)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_FrameWorkSharedList)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(2);

}  // namespace

int main(int argc, char** argv) {
  LoadOSSDK();  // the log as in a recording: levels read through libTrelm
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
