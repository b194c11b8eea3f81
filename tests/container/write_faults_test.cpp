// A recorder process whose writes, syncs and block reservations fail, come
// up short or kill it at a chosen call (tests/container/fault_shim.c), with
// periodic finish on and off. Every frame MP4Rt_Write took is in the
// repaired file, every frame it refused is reported, no picture decodes that
// the source does not hold, and a closed file holds one movie box. A second
// test rebuilds the file as a power cut would leave it, from a log of every
// write and sync.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "box_walk.h"
#include "recovery.h"
#include "repair.h"
#include "files.h"
#include "test_paths.h"
#include "varnex/varnex.h"
#include "write_support.h"

namespace vnx::test {
namespace {

namespace fs = std::filesystem;
constexpr uint32_t kMoov = 0x6D6F6F76u;
constexpr size_t kFrames = 150;  // 6 s at 25 fps: a periodic finish at 4 s

// H.264 with A-law, a key frame every 50 frames; packed once per process.
const fs::path& packed() {
  static fs::path p;
  if (p.empty()) {
    const fs::path dir = process_dir("faults");
    p = dir / "stream.sdv";
    std::string out;
    const int rc =
        run((bin_dir() / "varnex").string() + " pack --quiet --width 320 --height 240 --audio " +
                q(fixture("audio_8k_12s.alaw")) + " " + q(fixture("h264_12s_gop50.h264")) + " " + q(p) + " 2>&1",
            &out);
    EXPECT_EQ(rc, 0) << out;
  }
  return p;
}

const std::vector<std::string>& source_frames() {
  static const std::vector<std::string> frames = frame_hashes("-i " + q(fixture("h264_12s_gop50.h264")), "v:0");
  return frames;
}

struct Recorded {
  std::vector<int> results;  // MP4Rt_Write's, one per frame it returned from
  bool killed = false;
  std::string log;  // the library's standard error
};

// Runs the recorder under the shim with the given fault ("" for none).
Recorded record(const fs::path& out, const std::string& fault, bool finish, const fs::path& write_log = {}) {
  std::string env = "ASAN_OPTIONS=verify_asan_link_order=0 VNX_FAULT_PATH=" + out.filename().string() +
                    " LD_PRELOAD=" + q(VNX_FAULT_SHIM);
  if (!fault.empty()) env += " VNX_FAULT=" + fault;
  if (!write_log.empty()) env += " VNX_FAULT_LOG=" + q(write_log);
  const fs::path err = out.string() + ".log";
  std::string text;
  const int rc = run(env + " " + q(bin_dir() / "varnex_repair_recorder") + " " + q(packed()) + " " + q(out) + " 0 " +
                         std::to_string(kFrames) + " 1 " + (finish ? "1" : "0") + " close 2>" + q(err),
                     &text);
  Recorded r;
  r.killed = rc != 0;
  r.log = read_text(err);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string line = text.substr(pos, nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line == "ready") break;
    r.results.push_back(std::stoi(line));
  }
  return r;
}

size_t movie_boxes(const fs::path& p) {
  size_t n = 0;
  for (const BoxRef& b : top_boxes(read_file(p))) n += b.type == kMoov;
  return n;
}

// The pictures of the frames whose video went into the file: taken (0) or
// taken without some of its audio (-4).
std::vector<std::string> pictures_taken(const std::vector<int>& results) {
  std::vector<std::string> want;
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i] == 0 || results[i] == MP4_RES_AUDIO_LOST) want.push_back(source_frames().at(i));
  }
  return want;
}

enum class Shows { kNothing, kVideo, kAudio, kSync, kFull, kKilled };

struct Fault {
  const char* name;
  const char* spec;  // CALL:K:ACTION[:ERRNO], see fault_shim.c
  Shows shows;       // how the caller learns of it
};

class WriteFaults : public ::testing::TestWithParam<std::tuple<Fault, bool>> {};

TEST_P(WriteFaults, EveryTakenFrameIsKeptAndEveryOtherReported) {
  const auto& [fault, finish] = GetParam();
  ASSERT_TRUE(fs::exists(packed()));
  const fs::path dir = temp_dir(), out = dir / "rec.mp4", fixed = dir / "fixed.mp4";
  const Recorded r = record(out, fault.spec, finish);
  if (!r.killed) {
    ASSERT_EQ(r.results.size(), kFrames) << r.log;
  }
  for (int res : r.results) {
    EXPECT_TRUE(res == 0 || res == -1 || res == MP4_RES_AUDIO_LOST || res == MP4_RES_VIDEO_DROPPED) << res;
  }
  const bool close_failed = r.log.find("MP4Close failed") != std::string::npos;
  const bool finish_failed = r.log.find("MP4WriteFinish failed") != std::string::npos;
  const auto count = [&](int res) { return std::count(r.results.begin(), r.results.end(), res); };
  const auto first = [&](int res) { return std::find(r.results.begin(), r.results.end(), res) - r.results.begin(); };
  switch (fault.shows) {
    case Shows::kNothing: EXPECT_EQ(size_t(count(0)), kFrames); break;
    case Shows::kVideo:  // the failed frame, then its dependants up to the next key frame
      EXPECT_EQ(count(-1), 1);
      EXPECT_GT(count(MP4_RES_VIDEO_DROPPED), 0);
      EXPECT_LT(first(-1), first(MP4_RES_VIDEO_DROPPED));
      break;
    case Shows::kAudio: EXPECT_EQ(count(MP4_RES_AUDIO_LOST), 1); break;
    case Shows::kSync: EXPECT_TRUE(close_failed || finish_failed) << r.log; break;
    case Shows::kFull:
      EXPECT_GT(count(-1), 0);
      EXPECT_TRUE(close_failed) << r.log;
      break;
    case Shows::kKilled: EXPECT_TRUE(r.killed); break;
  }
  if (!r.killed && !close_failed) {
    EXPECT_EQ(movie_boxes(out), 1u) << r.log;
  }
  EXPECT_LE(movie_boxes(out), 1u);

  const std::vector<std::string> want = pictures_taken(r.results);
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(MP4_RepairFile(out.c_str(), fixed.c_str()), 0) << r.log;
  std::vector<std::string> got = frame_hashes("-i " + q(fixed), "v:0");
  const std::set<std::string> source(source_frames().begin(), source_frames().end());
  for (const std::string& h : got) {
    EXPECT_TRUE(source.count(h)) << "a picture the source does not hold";
  }
  // A killed recorder may have written the frame it was in.
  if (r.killed && got.size() == want.size() + 1) got.pop_back();
  EXPECT_EQ(got, want);
  if (!r.killed && !close_failed) {
    EXPECT_EQ(frame_hashes("-i " + q(out), "v:0"), want);
  }
}

const Fault kFaults[] = {
    {"video_write_full", "write:40:fail:28", Shows::kVideo},  // a video sample (three writes a frame)
    {"audio_write_eio", "write:41:fail:5", Shows::kAudio},    // an A-law sample of that frame
    {"next_audio_eio", "write:42:fail:5", Shows::kAudio},
    {"short_writes", "write:30:short", Shows::kNothing},
    {"disk_full_from_300", "write:300:fail+:28", Shows::kFull},
    {"first_sync", "sync:1:fail:5", Shows::kSync},  // a finish's or the close's
    {"second_sync", "sync:2:fail:5", Shows::kSync},
    {"third_sync", "sync:3:fail:5", Shows::kSync},
    {"reserve_fails", "fallocate:1:fail:28", Shows::kNothing},
    {"killed_at_write", "write:200:kill", Shows::kKilled},
    {"killed_at_sync", "sync:2:kill", Shows::kKilled},
};

INSTANTIATE_TEST_SUITE_P(Calls, WriteFaults, ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_finish" : "_no_finish");
                         });

// One write or sync as the shim logged it.
struct Op {
  bool sync;
  uint64_t offset;
  Bytes bytes;
  bool sample;  // a write that starts with a sample record
};

std::vector<Op> read_ops(const fs::path& log) {
  const Bytes d = read_file(log);
  std::vector<Op> ops;
  size_t i = 0;
  while (i + 17 <= d.size()) {
    Op op;
    op.sync = d[i] == 'S';
    uint64_t len = 0;
    std::memcpy(&op.offset, &d[i + 1], 8);
    std::memcpy(&len, &d[i + 9], 8);
    i += 17;
    if (len > d.size() - i) break;
    op.bytes.assign(d.begin() + long(i), d.begin() + long(i + len));
    i += len;
    mp4::recovery::Record r;
    op.sample =
        !op.sync && mp4::recovery::decode(op.bytes.data(), op.bytes.size(), &r) && r.type == mp4::recovery::kSample;
    ops.push_back(std::move(op));
  }
  return ops;
}

void apply(Bytes& file, const Op& op) {
  if (op.sync) return;
  if (file.size() < op.offset + op.bytes.size()) file.resize(op.offset + op.bytes.size());
  std::copy(op.bytes.begin(), op.bytes.end(), file.begin() + long(op.offset));
}

// varnex record and varnex convert gather their samples into large writes
// (made on a thread of the tool's), so a failed one is seen later, and the
// last ones (the last block of samples, the segment header, the movie box)
// are written by the close, which cannot report a failure: the tool still
// says that the file was not finished, and exits 1, for each of them.
TEST(WriteFaults, BulkRecordingSaysWhenItsLastWritesFail) {
  const fs::path dir = temp_dir(), out = dir / "bulk.mp4", log = dir / "bulk.writes";
  const std::string env = "ASAN_OPTIONS=verify_asan_link_order=0 VNX_FAULT_PATH=" + out.filename().string() +
                          " LD_PRELOAD=" + q(VNX_FAULT_SHIM);
  // The two tools, and a program of its own that takes MP4_ConvertSdvToMp4's result.
  const std::string tool = q(bin_dir() / "varnex");
  const struct {
    std::string command, says;
  } jobs[] = {
      {tool + " record --quiet " + q(packed()) + " " + q(out), "could not be finished"},
      {tool + " convert --quiet " + q(packed()) + " " + q(out), "could not be finished"},
      {q(VNX_CONVERT_PROGRAM) + " " + q(packed()) + " " + q(out), "conversion failed"},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.command);
    const std::string& command = job.command;
    std::string text;
    fs::remove(log);
    ASSERT_EQ(run(env + " VNX_FAULT_LOG=" + q(log) + " " + command + " 2>&1", &text), 0) << text;
    const std::vector<Op> ops = read_ops(log);
    // From the first block of samples on (a block the program's write queue takes while the
    // recording goes on) to the movie box written at the close.
    size_t writes = 0, first_samples = 0;
    for (const Op& o : ops) {
      if (o.sync) continue;
      ++writes;
      if (o.bytes.size() > 4096 && first_samples == 0) first_samples = writes;  // the set-up writes are small
    }
    ASSERT_GE(writes, 3u);
    ASSERT_GT(first_samples, 0u);
    for (size_t k = std::min(first_samples, writes - 2); k <= writes; ++k) {
      SCOPED_TRACE(k);
      fs::remove(out);
      EXPECT_EQ(run(env + " VNX_FAULT=write:" + std::to_string(k) + ":fail:28 " + command + " 2>&1", &text), 1) << text;
      EXPECT_NE(text.find(job.says), std::string::npos) << text;
    }
  }
}

// A power cut at every sync (all writes before it on the disk, none after)
// and between syncs (a random part of the later writes on the disk too):
// each file repairs with every sample synced before the cut, and the closed
// file as its last sync left it has exactly one valid movie box.
TEST(PowerCut, EverySyncedSampleSurvivesACutAnywhere) {
  ASSERT_TRUE(fs::exists(packed()));
  const fs::path dir = temp_dir(), out = dir / "rec.mp4", log = dir / "writes.log";
  const Recorded r = record(out, "", true, log);
  ASSERT_EQ(r.results.size(), kFrames);
  const std::vector<Op> ops = read_ops(log);
  std::vector<size_t> syncs;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].sync) syncs.push_back(i);
  }
  ASSERT_GE(syncs.size(), 4u);  // finishes and the close
  std::mt19937 random(7);
  const fs::path cut = dir / "cut.mp4", fixed = dir / "fixed.mp4";
  size_t checked = 0;
  for (size_t k = 0; k < syncs.size(); ++k) {
    Bytes synced_file;
    size_t synced_samples = 0;
    for (size_t i = 0; i < syncs[k]; ++i) {
      apply(synced_file, ops[i]);
      synced_samples += ops[i].sample;
    }
    const size_t next = k + 1 < syncs.size() ? syncs[k + 1] : ops.size();
    for (int variant = 0; variant < 6; ++variant) {
      Bytes file = synced_file;
      if (variant > 0) {  // some of the writes after the sync reached the disk too
        for (size_t i = syncs[k] + 1; i < next; ++i) {
          if (random() % 2 == 0) apply(file, ops[i]);
        }
      } else if (k + 1 == syncs.size()) {
        // The closed file as its last sync left it.
        size_t moovs = 0;
        for (const BoxRef& b : top_boxes(file)) moovs += b.type == kMoov;
        EXPECT_EQ(moovs, 1u);
        EXPECT_TRUE(file == read_file(out));  // the closed file itself
      }
      ASSERT_TRUE(write_file(cut, file));
      fs::remove(fixed);
      mp4::RepairReport report;
      const bool ok = mp4::repair_file(cut.string(), fixed.string(), &report);
      if (synced_samples == 0) continue;
      ASSERT_TRUE(ok) << "cut at sync " << k << " variant " << variant;
      EXPECT_GE(report.samples, synced_samples) << "cut at sync " << k << " variant " << variant;
      ++checked;
    }
  }
  EXPECT_GT(checked, 10u);
}

}  // namespace
}  // namespace vnx::test
