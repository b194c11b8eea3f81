// The start-code finder against the byte-by-byte scanners: the same units,
// and the probes over its list give what the probes over the bytes give.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/nal.h"
#include "stream/start_codes.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<vnx::NalEntry> fast, ref;
  const size_t cap = size / 3 + 1;  // a unit needs at least a three-byte start code
  fast.resize(cap);
  ref.resize(cap);
  for (vnx::NalCodec codec : {vnx::NalCodec::kH264, vnx::NalCodec::kH265}) {
    const size_t nf = vnx::find_nal_units(data, size, codec, fast.data(), cap);
    const size_t nr = vnx::find_nal_units_reference(data, size, codec, ref.data(), cap);
    check(nf == nr && nf <= cap);
    for (size_t i = 0; i < nf; ++i)
      check(fast[i].offset == ref[i].offset && fast[i].size == ref[i].size && fast[i].type == ref[i].type);

    // The public walk gives the same units and its results add up.
    uint64_t o = 0;
    size_t n = 0;
    vnx::NalUnit u;
    while (o < size) {
      uint64_t used;
      if (codec == vnx::NalCodec::kH264) {
        const int r = vnx::Inner_AnalyzeNalu(data, static_cast<int>(size), static_cast<int>(o), &u);
        check(r >= 0);
        used = static_cast<uint64_t>(r);
      } else {
        used = vnx::Inner_AnalyzeNaluH265(data, static_cast<uint32_t>(size), static_cast<uint32_t>(o), &u);
      }
      if (used == 0) break;
      check(n < nf);
      check(static_cast<size_t>(u.data - data) == fast[n].offset && u.size == fast[n].size && u.type == fast[n].type);
      check(fast[n].offset + uint64_t{fast[n].size} <= size);
      ++n;
      o += used;
    }
    check(n == nf && o <= size);

    // A list too short still counts every unit.
    if (nf > 1) check(vnx::find_nal_units(data, size, codec, fast.data(), nf / 2) == nf);
    vnx::find_nal_units(data, size, codec, fast.data(), cap);
    check(vnx::probe_h264_units(data, size, fast.data(), nf) == vnx::probe_h264(data, size));
    check(vnx::probe_h265_units(data, size, fast.data(), nf) == vnx::probe_h265(data, size));
  }

  const uint8_t* sps = nullptr;
  uint32_t len = 0;
  for (int mode : {21, 23}) {
    if (vnx::find_sps(mode, data, size, &sps, &len) == 0) check(sps >= data && sps + len <= data + size);
    int w = 0, h = 0;
    vnx::query_resolution(mode, data, size, &w, &h);
  }
  return 0;
}
