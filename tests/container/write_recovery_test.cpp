// What a dying recorder leaves behind: the recovery records inside mdat,
// the movie boxes of MP4WriteFinish, and files cut short by a full disk.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recovery.h"
#include "test_paths.h"
#include "write_support.h"

namespace vnx::test {
namespace {

namespace rec = mp4::recovery;
constexpr uint32_t kTicks = 3600;

struct Walked {
  std::vector<rec::Record> records;
  std::vector<uint64_t> payload_at;  // file offset of each record's payload
  uint64_t record_bytes = 0;         // heads of sample records
  size_t samples = 0;
  bool clean = true;  // every mdat consumed exactly
};

// Walks every mdat of the file record by record, as repair will.
Walked walk(const Bytes& f) {
  Walked w;
  for (const BoxRef& b : top_boxes(f)) {
    if (b.type != 0x6D646174u) continue;  // mdat
    uint64_t pos = b.offset + b.header, end = b.offset + b.size;
    while (pos < end) {
      rec::Record r;
      if (!rec::decode(&f[pos], size_t(end - pos), &r) || r.head_length + uint64_t(r.size) > end - pos) {
        w.clean = false;
        break;
      }
      w.records.push_back(r);
      w.payload_at.push_back(pos + r.head_length);
      if (r.type == rec::kSample) {
        w.record_bytes += r.head_length;
        ++w.samples;
      }
      pos += r.head_length + r.size;
    }
  }
  return w;
}

struct Written {
  std::vector<AccessUnit> video;
  size_t audio_bytes = 0;
};

// The recorder's shape: H.264 with per-sample records on key frames, A-law audio between pictures.
MP4FileHandle start_recording(const std::filesystem::path& out, const VideoStream& vs, MP4TrackId* v, MP4TrackId* a) {
  MP4FileHandle h = create_recording(out, /*G.711 one sample per write*/ 2);
  MP4SetTimeScale(h, 90000);
  const Bytes& sps = vs.sps[0];
  *v = MP4AddH264VideoTrack(h, 90000, kTicks, 320, 240, sps[1], sps[2], sps[3], 3);
  MP4AddH264SequenceParameterSet(h, *v, sps.data(), uint16_t(sps.size()));
  MP4AddH264PictureParameterSet(h, *v, vs.pps[0].data(), uint16_t(vs.pps[0].size()));
  *a = MP4AddALawAudioTrack(h, 8000);
  return h;
}

TEST(WriteRecovery, MdatRecordsDescribeEverySampleAndTrack) {
  VideoStream vs = split_h264(read_file(fixture("h264_baseline.h264")));
  Bytes pcm = read_file(fixture("audio_8k.alaw"));
  auto out = temp_dir() / "rec.mp4";
  MP4TrackId v, a;
  MP4FileHandle h = start_recording(out, vs, &v, &a);
  for (size_t i = 0; i < vs.units.size(); ++i) ASSERT_TRUE(write_recorder_frame(h, v, a, vs.units[i], kTicks, pcm, i));
  MP4WriteFinish(h, 0, 0);  // records go on in the next mdat
  for (size_t i = 0; i < vs.units.size(); ++i) ASSERT_TRUE(write_recorder_frame(h, v, a, vs.units[i], kTicks, pcm, i));
  MP4Close(h, 1);

  Bytes f = read_file(out);
  Walked w = walk(f);
  ASSERT_TRUE(w.clean);
  size_t n = vs.units.size();
  ASSERT_EQ(w.samples, 2 * n * 3);
  // Movie and track records come first; the last track record of the video
  // holds the sample entry exactly as stsd has it.
  uint32_t movie_scale = 0;
  Bytes video_entry;
  size_t vi = 0, ai = 0;
  for (size_t k = 0; k < w.records.size(); ++k) {
    const rec::Record& r = w.records[k];
    const uint8_t* p = &f[w.payload_at[k]];
    if (r.type == rec::kMovie) movie_scale = be32(p);
    if (r.type == rec::kTrack && r.track == v) {
      EXPECT_EQ(be32(p), 0x76696465u);  // vide
      EXPECT_EQ(be32(p + 4), 90000u);
      video_entry.assign(p + 18, p + r.size);
    }
    if (r.type != rec::kSample) continue;
    if (r.track == v) {
      const AccessUnit& u = vs.units[vi % n];
      ASSERT_EQ(r.size, u.sample.size());
      EXPECT_EQ(0, memcmp(p, u.sample.data(), r.size));
      EXPECT_EQ(r.duration, kTicks);
      EXPECT_EQ((r.flags & rec::kFlagSync) != 0, u.sync);
      EXPECT_EQ((r.flags & rec::kFlagRecord) != 0, u.sync);
      if (u.sync) {
        EXPECT_EQ(r.values[0], 2u);
        EXPECT_EQ(r.values[2], vi % n);
        EXPECT_EQ(r.values[3], 164u);
      }
      ++vi;
    } else {
      EXPECT_EQ(r.track, a);
      EXPECT_EQ(r.size, 160u);
      EXPECT_EQ(r.duration, 160u);
      ++ai;
    }
  }
  EXPECT_EQ(movie_scale, 90000u);
  EXPECT_EQ(vi, 2 * n);
  EXPECT_EQ(ai, 4 * n);
  BoxRef stsd;
  ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stsd", &stsd));
  EXPECT_EQ(video_entry, Bytes(stsd.payload(f) + 8, stsd.payload(f) + stsd.payload_size()));
  double per_sample = double(w.record_bytes) / double(w.samples);
  std::printf("recovery record: %.2f bytes per sample\n", per_sample);
  EXPECT_LE(per_sample, 24.0);
}

// A recorder killed after MP4WriteFinish leaves a file FFmpeg plays up to
// the finish, and records for everything after it.
TEST(WriteRecovery, KilledAfterFinishPlaysUpToTheFinish) {
  auto src = fixture("h264_baseline.h264");
  VideoStream vs = split_h264(read_file(src));
  Bytes pcm = read_file(fixture("audio_8k.alaw"));
  auto out = temp_dir() / "killed.mp4";
  const size_t before = 30, after = 15;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    MP4TrackId v, a;
    MP4FileHandle h = start_recording(out, vs, &v, &a);
    for (size_t i = 0; i < before; ++i) write_recorder_frame(h, v, a, vs.units[i], kTicks, pcm, i);
    if (!MP4WriteFinish(h, 0, 0)) _exit(3);
    for (size_t i = before; i < before + after; ++i) write_recorder_frame(h, v, a, vs.units[i], kTicks, pcm, i);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(decode_errors(out), "");
  auto s = probe_stream(out, "v:0");
  EXPECT_EQ(s["nb_read_packets"], std::to_string(before));
  EXPECT_EQ(probe_stream(out, "a:0")["nb_read_packets"], std::to_string(2 * before));
  auto want = frame_hashes("-i '" + src.string() + "'", "v:0");
  want.resize(before);
  EXPECT_EQ(frame_hashes("-i '" + out.string() + "'", "v:0"), want);
  Walked w = walk(read_file(out));
  EXPECT_TRUE(w.clean);
  EXPECT_EQ(w.samples, (before + after) * 3);
  // Our reading side sees the movie box of the finish too.
  MP4FileHandle r = MP4Read(out.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(MP4GetTrackNumberOfSamples(r, 1), before);
  EXPECT_EQ(MP4GetTrackNumberOfSamples(r, 2), 2 * before);
  MP4Close(r, 0);
}

// Movie boxes at finish follow the quarter rule: with a finish after every
// sample, only O(log n) of them are written, the stale ones become free
// boxes, and a closed file has exactly one movie box.
TEST(WriteRecovery, FinishWritesMovieBoxesByTheQuarterRule) {
  auto src = fixture("h264_baseline.h264");
  VideoStream vs = split_h264(read_file(src));
  auto out = temp_dir() / "finish.mp4";
  MP4FileHandle h = create_recording(out);
  const Bytes& sps = vs.sps[0];
  MP4TrackId v = MP4AddH264VideoTrack(h, 90000, kTicks, 320, 240, sps[1], sps[2], sps[3], 3);
  MP4AddH264SequenceParameterSet(h, v, sps.data(), uint16_t(sps.size()));
  MP4AddH264PictureParameterSet(h, v, vs.pps[0].data(), uint16_t(vs.pps[0].size()));
  const size_t total = 200;
  for (size_t i = 0; i < total; ++i) {
    const AccessUnit& u = vs.units[i % vs.units.size()];
    ASSERT_TRUE(
        MP4WriteSample(h, v, u.sample.data(), uint32_t(u.sample.size()), kTicks, 0, u.sync, false, 1, 0, nullptr));
    ASSERT_TRUE(MP4WriteFinish(h, 0, 0));
  }
  MP4Close(h, 1);
  Bytes f = read_file(out);
  size_t moovs = 0, stale = 0;
  for (const BoxRef& b : top_boxes(f)) {
    if (b.type == 0x6D6F6F76u) ++moovs;
    // a former movie box: a free box whose payload starts with mvhd
    if (b.type == 0x66726565u && b.payload_size() > 8 && be32(b.payload(f) + 4) == 0x6D766864u) ++stale;
  }
  EXPECT_EQ(moovs, 1u);
  // Finishes at samples 1, 2, 3, 4, 6, 8, 11, 15, 20, 27, 36, 48, 64, 86, 115, 154.
  EXPECT_EQ(stale, 16u);
  EXPECT_EQ(decode_errors(out), "");
  EXPECT_EQ(probe_stream(out, "v:0")["nb_read_packets"], std::to_string(total));
  for (size_t i = f.size() - 128; i < f.size(); ++i) ASSERT_EQ(f[i], 0);
}

// A full disk (a file size limit here) fails the write, leaves no partial
// record behind, and keeps what was written before.
TEST(WriteRecovery, WriteFailureLeavesTheFileIntact) {
  auto src = fixture("h264_baseline.h264");
  VideoStream vs = split_h264(read_file(src));
  Bytes pcm = read_file(fixture("audio_8k.alaw"));
  auto out = temp_dir() / "full.mp4";
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    MP4TrackId v, a;
    MP4FileHandle h = start_recording(out, vs, &v, &a);
    for (size_t i = 0; i < 20; ++i) write_recorder_frame(h, v, a, vs.units[i], kTicks, pcm, i);
    if (!MP4WriteFinish(h, 0, 0)) _exit(3);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = std::filesystem::file_size(out) + 30000;
    setrlimit(RLIMIT_FSIZE, &lim);
    uint32_t accepted = 0;
    bool failed = false;
    for (size_t i = 20; i < vs.units.size() && !failed; ++i) {
      const AccessUnit& u = vs.units[i];
      failed =
          !MP4WriteSample(h, v, u.sample.data(), uint32_t(u.sample.size()), kTicks, 0, u.sync, false, 1, 0, nullptr);
      if (!failed) ++accepted;
    }
    uint64_t size_after = std::filesystem::file_size(out);
    uint32_t msg[3] = {accepted, failed ? 1u : 0u, uint32_t(size_after)};
    if (write(pipefd[1], msg, sizeof msg) != sizeof msg) _exit(4);
    _exit(0);
  }
  close(pipefd[1]);
  uint32_t msg[3] = {0, 0, 0};
  ASSERT_EQ(read(pipefd[0], msg, sizeof msg), ssize_t(sizeof msg));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(msg[1], 1u) << "no write failed";
  Bytes f = read_file(out);
  EXPECT_EQ(f.size(), msg[2]);
  Walked w = walk(f);
  EXPECT_TRUE(w.clean);  // nothing half-written at the end
  EXPECT_EQ(w.samples, 20 * 3 + msg[0]);
  EXPECT_EQ(probe_stream(out, "v:0")["nb_read_packets"], "20");
  auto want = frame_hashes("-i '" + src.string() + "'", "v:0");
  want.resize(20);
  EXPECT_EQ(frame_hashes("-i '" + out.string() + "'", "v:0"), want);
}

}  // namespace
}  // namespace vnx::test
