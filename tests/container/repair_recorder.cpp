// Test helper: a recorder process. Records a private stream file through
// MP4Rt_Write, looped to any length (frame numbers and time stamps carried
// on), then either closes the recording or stops for the test to kill it.
//   varnex_repair_recorder IN OUT SKIP COUNT LOOPS FINISH close|hang
// One line per frame written: the result of MP4Rt_Write. Then "ready".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "privstream/privstream.h"
#include "varnex/varnex.h"

namespace ps = vnx::privstream;

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s IN OUT SKIP COUNT LOOPS FINISH close|hang\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a killed recorder has told every result
  const size_t skip = std::strtoul(argv[3], nullptr, 10), count = std::strtoul(argv[4], nullptr, 10);
  const size_t loops = std::strtoul(argv[5], nullptr, 10);
  const bool finish = std::strcmp(argv[6], "1") == 0, hang = std::strcmp(argv[7], "hang") == 0;
  ps::Reader reader;
  if (reader.open(argv[1]) != ps::Status::kOk) return 3;
  std::vector<std::vector<uint8_t>> frames;
  ps::FrameView view;
  while (reader.next(&view) == ps::Status::kOk) frames.emplace_back(view.bytes.begin(), view.bytes.end());
  if (frames.size() < 2) return 3;
  S_FrameHeader first, last;
  std::memcpy(&first, frames.front().data(), sizeof first);
  std::memcpy(&last, frames.back().data(), sizeof last);
  const uint32_t span = last.u32TimeStamp - first.u32TimeStamp + 40;

  void* rec = MP4Rt_Open(argv[2]);
  if (rec == nullptr) return 4;
  const SDVFileHead head = reader.head();
  MP4Rt_SetStreamAttribute(rec, &head);
  int32_t on = 1;
  if (finish && MP4_SetFunctionConfig(rec, MP4_CMD_REPAIRFILE, &on, sizeof on) != 0) return 4;
  size_t fed = 0;
  for (size_t l = 0; l < loops; ++l) {
    for (size_t i = 0; i < frames.size(); ++i) {
      if (l * frames.size() + i < skip) continue;
      if (count != 0 && fed == count) break;
      std::vector<uint8_t>& f = frames[i];
      S_FrameHeader h;
      std::memcpy(&h, f.data(), sizeof h);
      S_FrameHeader moved = h;
      if (moved.u32FrameNO != 0) moved.u32FrameNO += static_cast<uint32_t>(l * frames.size());
      moved.u32TimeStamp += static_cast<uint32_t>(l * span);
      std::memcpy(f.data(), &moved, sizeof moved);
      const int r = MP4Rt_Write(rec, f.data(), static_cast<int32_t>(f.size()), 0);
      std::memcpy(f.data(), &h, sizeof h);
      std::printf("%d\n", r);
      ++fed;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  if (hang) {
    while (true) pause();  // the test kills us here
  }
  MP4Rt_Close(rec);
  return 0;
}
