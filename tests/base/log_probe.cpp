// Child program of the log tests: logs a fixed set of records through the
// library's log, with whatever libTrelm settings its environment holds.
//   varnex_log_probe          one of each kind; prints "load N" and "line N"
//   varnex_log_probe threads  error records from several threads at once
//   varnex_log_probe first-calls  the same, with nothing loaded before: the
//                                 threads' first records overlap the load
#include <cstdio>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "loaders/CLS_TrelmApi.h"

namespace {

int probe_open(const char* name) {
  VNX_ERROR(" open %s failed!\n", name);
  return __LINE__ - 1;  // the record's own line
}

void probe_thread(int id) {
  for (int i = 0; i < 200; ++i) VNX_ERROR("thread %d record %d", id, i);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "first-calls") == 0) {
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&start, t] {
        start.arrive_and_wait();
        // as in the library: some first calls load, others go straight to a record
        if (t % 2 == 0) LoadOSSDK();
        probe_thread(t);
      });
    }
    for (auto& t : threads) t.join();
    return 0;
  }
  std::printf("load %d\n", LoadOSSDK());
  if (argc > 1 && std::strcmp(argv[1], "threads") == 0) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) threads.emplace_back(probe_thread, t);
    for (auto& t : threads) t.join();
    return 0;
  }
  // outside text carrying printf directives must come out as it is
  std::printf("line %d\n", probe_open("C:\\rec\\100%s%n%d.mp4"));
  VNX_MESSAGE("message %d of %s", 7, "50%d");
  VNX_DEBUG("debug %s", "50%s");
  VNX_ERROR("%s", std::string(5000, 'x').c_str());
  std::fflush(stdout);
  return 0;
}
