// SPS/VPS readers and the emulation-prevention remover on any bytes: no read
// outside the unit, no write past the capacity, no endless loop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/bit_reader.h"
#include "stream/nal.h"
#include "stream/sps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vnx::H264SpsSize s;
  vnx::read_h264_sps(&s, data, uint64_t{size} * 8);
  if (size > 0) vnx::read_h264_sps(&s, data, uint64_t{size} * 8 - (data[0] & 7));
  vnx::H264ProfileLevel pl;
  vnx::h264_profile_level(data, size, &pl);

  vnx::HevcBitReader r(data, size);
  vnx::HevcSpsInfo info;
  vnx::read_hevc_sps(r, &info);
  vnx::hevc_sps_info(data, size, &info);
  vnx::HevcProfileTierLevel ptl;
  vnx::hevc_vps_profile_tier_level(data, size, &ptl);

  // The remover into a buffer of exactly its capacity (ASan sees any overflow).
  const size_t cap = size ? data[size - 1] % (size + 1) : 0;
  std::vector<uint8_t> out(cap ? cap : 1);
  const size_t n = vnx::remove_emulation_prevention(data, size, out.data(), cap);
  if (n > cap || n > size) __builtin_trap();

  // The same bytes as the SPS of a frame.
  std::vector<uint8_t> frame = {0, 0, 0, 1};
  frame.insert(frame.end(), data, data + size);
  frame.insert(frame.end(), {0, 0, 1, 0x68});
  int w, h;
  vnx::query_resolution(vnx::kModeH264, frame.data(), frame.size(), &w, &h);
  if (size > 0) {
    frame[4] = 0x42;  // an H.265 SPS header
    vnx::query_resolution(vnx::kModeH265, frame.data(), frame.size(), &w, &h);
  }
  return 0;
}
