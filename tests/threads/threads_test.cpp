// Recordings and readers on different threads at once, each with its own
// handle: nothing may be shared between handles without a lock. Under
// ThreadSanitizer any such sharing is a report; in any build the files the
// threads wrote must decode like the same streams recorded alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../record/record_support.h"
#include "test_paths.h"
#include "varnex/varnex.h"

namespace fs = std::filesystem;
using namespace vnx::test;

namespace {

struct Source {
  fs::path sdv;    // private stream file made by `varnex pack`
  fs::path alone;  // the same recorded by `varnex record`, one thread
  std::vector<uint8_t> bytes;
};

Source make_source(const fs::path& dir, const std::string& es, const std::string& audio, const std::string& name) {
  Source s;
  s.sdv = dir / (name + ".sdv");
  s.alone = dir / (name + "_alone.mp4");
  const std::string tool = (bin_dir() / "varnex").string();
  std::string cmd = tool + " pack --quiet --fps 25 --width 320 --height 240";
  if (!audio.empty()) cmd += " --audio " + fixture(audio).string();
  cmd += " " + fixture(es).string() + " " + s.sdv.string();
  EXPECT_EQ(run(cmd), 0) << cmd;
  cmd = tool + " record --quiet " + s.sdv.string() + " " + s.alone.string();
  EXPECT_EQ(run(cmd), 0) << cmd;
  s.bytes = read_file(s.sdv);
  return s;
}

// Records every frame of an SDV image; returns the number of failed writes
// (-1 when the file cannot be made).
int record(const std::vector<uint8_t>& sdv, const fs::path& out) {
  if (sdv.size() < sizeof(SDVFileHead)) return -1;
  void* h = MP4Rt_Open(out.c_str());
  if (h == nullptr) return -1;
  int failed = MP4Rt_SetStreamAttribute(h, sdv.data()) == 0 ? 0 : 1;
  size_t pos = sizeof(SDVFileHead);
  std::vector<uint8_t> frame;
  while (sdv.size() - pos >= sizeof(S_FrameHeader)) {
    S_FrameHeader fh;
    std::memcpy(&fh, sdv.data() + pos, sizeof fh);
    const uint64_t len = 32 + uint64_t(fh.u32VStreamLen) + uint64_t(fh.u16AFrames) * fh.u16AFrameSize;
    if (len > sdv.size() - pos) break;
    frame.assign(sdv.begin() + pos, sdv.begin() + pos + len);
    if (MP4Rt_Write(h, frame.data(), static_cast<int32_t>(frame.size()), 0) < 0) ++failed;
    pos += len;
  }
  MP4Rt_Close(h);
  return failed;
}

// Reads a few frames, seeks back to the start and reads to the end; returns
// the frames of that whole pass, or -1 when the open or the seek fails.
long read_all(const fs::path& mp4) {
  void* h = MP4_Open(mp4.c_str());
  if (h == nullptr) return -1;
  const uint32_t cap = MP4_GetMaxPrivateFrameSize(h);
  std::vector<uint8_t> buf(cap);
  for (int i = 0; i < 10 && MP4_Read(h, buf.data(), cap) == 0; ++i) {
  }
  long n = MP4_Seek(h, 0, MP4_SEEK_ABSOLUTE) == 0 ? 0 : -1;
  while (n >= 0 && MP4_Read(h, buf.data(), cap) == 0) ++n;
  SDVFileHead head;
  MP4_GetFileHead(h, &head);
  MP4_Close(h);
  return n;
}

TEST(Threads, RecordingsAndReadersAtOnceDecodeLikeAlone) {
  const fs::path dir = temp_dir();  // made afresh on every call
  const std::vector<Source> sources = {
      make_source(dir, "h264_12s_gop50.h264", "audio_8k_12s.alaw", "h264_alaw"),
      make_source(dir, "h265_nobframes.h265", "audio_8k.mulaw", "h265_ulaw"),
      make_source(dir, "h264_baseline.h264", "", "h264_plain"),
  };
  std::vector<long> alone_frames;
  for (const auto& s : sources) alone_frames.push_back(read_all(s.alone));
  for (long n : alone_frames) ASSERT_GT(n, 0);

  constexpr int kRecorders = 6;
  constexpr int kReaders = 6;
  std::atomic<int> ready{0};
  auto wait_all = [&] {
    ready.fetch_add(1);
    while (ready.load() < kRecorders + kReaders) std::this_thread::yield();
  };
  std::vector<int> write_failures(kRecorders, 0);
  std::vector<long> read_frames(kReaders, 0);
  std::vector<fs::path> outs;
  for (int i = 0; i < kRecorders; ++i) outs.push_back(dir / ("thread_" + std::to_string(i) + ".mp4"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kRecorders; ++i) {
    threads.emplace_back([&, i] {
      wait_all();
      write_failures[i] = record(sources[i % sources.size()].bytes, outs[i]);
    });
  }
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      wait_all();
      read_frames[i] = read_all(sources[i % sources.size()].alone);
    });
  }
  for (auto& t : threads) t.join();

  for (int i = 0; i < kRecorders; ++i) EXPECT_EQ(write_failures[i], 0) << "recorder " << i;
  for (int i = 0; i < kReaders; ++i) EXPECT_EQ(read_frames[i], alone_frames[i % sources.size()]) << "reader " << i;
  for (int i = 0; i < kRecorders; ++i) {
    const Source& s = sources[i % sources.size()];
    EXPECT_EQ(read_all(outs[i]), alone_frames[i % sources.size()]) << "recorder " << i;
    const auto got = frame_md5s(outs[i]);
    EXPECT_FALSE(got.empty()) << "recorder " << i;
    EXPECT_EQ(got, frame_md5s(s.alone)) << "recorder " << i;
  }
}

}  // namespace
