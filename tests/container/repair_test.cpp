// Repair of recordings whose writer never closed them: killed writers, torn
// and zero-filled tails, closed files, and files that are not ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "recovery.h"
#include "repair.h"
#include "test_paths.h"
#include "write_support.h"

namespace vnx::test {
namespace {

namespace rec = mp4::recovery;
namespace fs = std::filesystem;
constexpr uint32_t kTicks = 3600;
constexpr uint32_t kMdat = 0x6D646174u;

void write_bytes(const fs::path& p, const uint8_t* data, size_t n) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

struct SampleAt {
  uint16_t track;
  uint64_t payload, end;
  uint64_t start = 0;  // of the record
  uint8_t type = rec::kSample;
};

// Every record of every mdat, in file order (an open mdat runs to the end).
std::vector<SampleAt> record_layout(const Bytes& f, uint64_t* first_payload = nullptr) {
  std::vector<SampleAt> out;
  uint64_t pos = 0;
  while (pos + 8 <= f.size()) {
    uint64_t size = be32(&f[pos]), header = 8;
    uint32_t type = be32(&f[pos + 4]);
    if (size == 1) {
      size = be64(&f[pos + 8]);
      header = 16;
    } else if (size == 0) {
      size = f.size() - pos;
    }
    if (size < header) break;
    if (type == kMdat) {
      uint64_t q = pos + header, end = std::min<uint64_t>(pos + size, f.size());
      if (first_payload != nullptr && *first_payload == 0) *first_payload = q;
      while (q < end) {
        rec::Record r;
        if (!rec::decode(&f[q], size_t(end - q), &r)) break;
        uint64_t pl = q + r.head_length;
        if (pl + r.size > end) break;
        out.push_back({r.track, pl, pl + r.size, q, r.type});
        q = pl + r.size;
      }
    }
    pos += size;
  }
  return out;
}

// The sample records alone.
std::vector<SampleAt> sample_layout(const Bytes& f, uint64_t* first_payload = nullptr) {
  std::vector<SampleAt> out = record_layout(f, first_payload);
  std::erase_if(out, [](const SampleAt& s) { return s.type != rec::kSample; });
  return out;
}

// The recorder's shape: H.264 with per-sample records on key frames, A-law
// between pictures, a metadata item, per-track records and a frame rate.
struct Recording {
  MP4FileHandle h = nullptr;
  MP4TrackId v = 0, a = 0;
  VideoStream vs;
  Bytes pcm;

  // wflag 2 (the default): A-law one sample per write, as older recorders stored it.
  explicit Recording(const fs::path& out, uint32_t flags = MP4_CREATE_64BIT_DATA | MP4_CREATE_64BIT_TIME,
                     uint8_t wflag = 2) {
    vs = split_h264(read_file(fixture("h264_baseline.h264")));
    pcm = read_file(fixture("audio_8k.alaw"));
    h = MP4CreateWE(out.c_str(), flags, 1, 1, nullptr, 1, nullptr, 1, wflag);
    MP4SetTimeScale(h, 90000);
    MP4SetFlieCreateTime(h, 1700000000);
    const Bytes& sps = vs.sps[0];
    v = MP4AddH264VideoTrack(h, 90000, kTicks, 320, 240, sps[1], sps[2], sps[3], 3);
    MP4SetVideoProfileLevel(h, 1);
    MP4AddH264SequenceParameterSet(h, v, sps.data(), uint16_t(sps.size()));
    MP4AddH264PictureParameterSet(h, v, vs.pps[0].data(), uint16_t(vs.pps[0].size()));
    const uint8_t coder = 1, channels = 1;
    const uint32_t rate = 8000;
    Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_CODER, &coder, 1);
    Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_CHANNELS, &channels, 1);
    Mp4SetExtraInfo(h, v, MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE, reinterpret_cast<const uint8_t*>(&rate), 4);
    Mp4SetSampleExtraInfoFrameRate(h, v, 25);
    MP4ItmfItem* item = MP4ItmfItemAlloc("----", 1);
    item->mean = strdup("com.varnex");
    item->name = strdup("recorder");
    item->dataList.elements[0].typeCode = MP4_ITMF_BT_UTF8;
    item->dataList.elements[0].value = static_cast<uint8_t*>(malloc(5));
    memcpy(item->dataList.elements[0].value, "hello", 5);
    item->dataList.elements[0].valueSize = 5;
    MP4ItmfAddItem(h, item);
    MP4ItmfItemFree(item);
    a = MP4AddALawAudioTrack(h, 8000);
  }

  bool frame(size_t i) { return write_recorder_frame(h, v, a, vs.units[i % vs.units.size()], kTicks, pcm, i); }
};

// What our reading side finds in a repaired file, track by track.
struct Found {
  std::vector<Bytes> bytes[3];
  std::vector<MP4Duration> durations[3];
  std::vector<bool> sync[3];
  uint32_t records = 0;
  size_t total() const { return bytes[1].size() + bytes[2].size(); }
};

Found read_back(const fs::path& p) {
  Found f;
  MP4FileHandle r = MP4Read(p.c_str());
  EXPECT_NE(r, nullptr) << p;
  if (r == nullptr) return f;
  for (MP4TrackId t = 1; t <= 2; ++t) {
    MP4SampleId n = MP4GetTrackNumberOfSamples(r, t);
    for (MP4SampleId s = 1; s <= n; ++s) {
      uint8_t* buf = nullptr;
      uint32_t size = 0;
      MP4Timestamp start = 0;
      MP4Duration dur = 0, off = 0;
      bool sync = false;
      if (!MP4ReadSample(r, t, s, &buf, &size, &start, &dur, &off, &sync)) {
        ADD_FAILURE() << "sample " << s << " of track " << t;
        break;
      }
      f.bytes[t].emplace_back(buf, buf + size);
      f.durations[t].push_back(dur);
      f.sync[t].push_back(sync);
      MP4Free(buf);
    }
  }
  f.records = MP4GetSampleExtraInfoNumber(r, 1);
  MP4Close(r, 0);
  return f;
}

TEST(Repair, ClosedFileRepairsToTheSameBytes) {
  const auto dir = temp_dir();
  // bit 2: A-law in one-byte samples, a chunk per write (today's layout)
  for (int variant = 0; variant < 8; ++variant) {
    const bool with_finish = variant & 1;
    Recording r(dir / "closed.mp4", variant & 2 ? 0 : MP4_CREATE_64BIT_DATA | MP4_CREATE_64BIT_TIME,
                variant & 4 ? 0 : 2);
    for (size_t i = 0; i < 40; ++i) {
      ASSERT_TRUE(r.frame(i));
      if (with_finish && i % 10 == 9) {
        ASSERT_TRUE(MP4WriteFinish(r.h, 0, 0));
      }
    }
    MP4Close(r.h, MP4_CLOSE_DO_NOT_COMPUTE_BITRATE);
    ASSERT_TRUE(Mp4RepairFile((dir / "closed.mp4").c_str(), (dir / "again.mp4").c_str()));
    EXPECT_EQ(read_file(dir / "again.mp4"), read_file(dir / "closed.mp4")) << "variant " << variant;
  }
}

// A writer killed between finishes: every sample it wrote comes back, with
// its duration, sync flag and per-sample record, and FFmpeg decodes it all.
TEST(Repair, KilledWriterLosesNoSample) {
  const auto dir = temp_dir();
  const auto out = dir / "killed.mp4";
  const size_t before = 30, after = 17;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Recording r(out);
    for (size_t i = 0; i < before; ++i) r.frame(i);
    if (!MP4WriteFinish(r.h, 0, 0)) _exit(3);
    for (size_t i = before; i < before + after; ++i) r.frame(i);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  const Bytes damaged = read_file(out);

  ASSERT_TRUE(Mp4RepairFile(out.c_str(), (dir / "fixed.mp4").c_str()));
  EXPECT_EQ(read_file(out), damaged);  // the damaged file is left alone
  Found f = read_back(dir / "fixed.mp4");
  Recording ref(dir / "ref.mp4");
  ASSERT_EQ(f.bytes[1].size(), before + after);
  ASSERT_EQ(f.bytes[2].size(), 2 * (before + after));
  size_t keys = 0;
  for (size_t i = 0; i < before + after; ++i) {
    const AccessUnit& u = ref.vs.units[i];
    EXPECT_EQ(f.bytes[1][i], u.sample) << i;
    EXPECT_EQ(f.durations[1][i], kTicks);
    EXPECT_EQ(f.sync[1][i], u.sync);
    keys += u.sync;
  }
  EXPECT_EQ(f.records, keys);
  MP4Close(ref.h, 1);
  for (MP4Duration d : f.durations[2]) EXPECT_EQ(d, 160u);

  MP4FileHandle h = MP4Read((dir / "fixed.mp4").c_str());
  ASSERT_NE(h, nullptr);
  std::vector<uint32_t> pairs(keys);
  ASSERT_TRUE(Mp4GetSampleExtraInfo(h, 1, pairs.data(), uint32_t(keys), 3));
  for (size_t k = 0, i = 0; i < before + after; ++i) {
    if (ref.vs.units[i].sync) {
      EXPECT_EQ(pairs[k++], i);
    }
  }
  uint8_t rate[4] = {0};
  EXPECT_EQ(Mp4GetExtraInfo(h, 1, MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE, rate, 4), 0);
  EXPECT_EQ(rate[0] | rate[1] << 8, 8000);
  EXPECT_EQ(Mp4GetSampleExtraInfoFrameRate(h, 1), 25);
  MP4ItmfItemList* items = MP4ItmfGetItems(h);
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size, 1u);
  EXPECT_STREQ(items->elements[0].name, "recorder");
  MP4ItmfItemListFree(items);
  MP4Close(h, 0);

  const auto src = fixture("h264_baseline.h264");
  EXPECT_EQ(decode_errors(dir / "fixed.mp4"), "");
  auto want = frame_hashes("-i '" + src.string() + "'", "v:0");
  want.resize(before + after);
  EXPECT_EQ(frame_hashes("-i '" + (dir / "fixed.mp4").string() + "'", "v:0"), want);
  // Exactly one movie box.
  size_t moovs = 0;
  Bytes fixed = read_file(dir / "fixed.mp4");
  for (const BoxRef& b : top_boxes(fixed)) moovs += b.type == 0x6D6F6F76u;
  EXPECT_EQ(moovs, 1u);
}

// Power loss and torn writes, simulated on copies of a live recording: cut
// short, or zero-filled from some offset to the end. Every whole sample
// before the cut survives (whatever its last byte), a sample missing any
// byte never does, and a cut before the first sample is no repair.
TEST(Repair, TornAndZeroFilledTailsKeepEveryWholeSample) {
  const auto dir = temp_dir();
  Recording r(dir / "live.mp4");
  for (size_t i = 0; i < 20; ++i) ASSERT_TRUE(r.frame(i));
  ASSERT_TRUE(MP4WriteFinish(r.h, 0, 0));
  for (size_t i = 20; i < 32; ++i) ASSERT_TRUE(r.frame(i));
  const Bytes live = read_file(dir / "live.mp4");  // what a killed writer leaves
  MP4Close(r.h, 1);
  uint64_t first_payload = 0;
  const std::vector<SampleAt> layout = sample_layout(live, &first_payload);
  ASSERT_EQ(layout.size(), 32u * 3);

  std::vector<uint64_t> cuts;
  for (uint64_t x = 0; x <= live.size(); x += 211) cuts.push_back(x);
  cuts.push_back(live.size());
  // Every byte around the last samples' records and ends, and through their bytes.
  for (size_t k = layout.size() - 4; k < layout.size(); ++k) {
    const uint64_t from = layout[k].payload - 20, to = std::min<uint64_t>(layout[k].end + 20, live.size());
    for (uint64_t x = from; x <= to; ++x) {
      if (x < layout[k].payload + 20 || x + 20 > to || x % 7 == 0) cuts.push_back(x);
    }
  }
  for (size_t k = 0; k < layout.size(); k += 7) {
    for (uint64_t x = layout[k].end - 2; x <= layout[k].end + 12; ++x) cuts.push_back(x);
  }
  std::printf("%zu cuts over %zu bytes\n", cuts.size(), live.size());
  const auto damaged = dir / "damaged.mp4", fixed = dir / "fixed.mp4";
  size_t decoded = 0;
  for (uint64_t x : cuts) {
    for (bool zeros : {false, true}) {
      Bytes copy = live;
      if (zeros) {
        std::fill(copy.begin() + long(x), copy.end(), 0);
      } else {
        copy.resize(x);
      }
      write_bytes(damaged, copy.data(), copy.size());
      fs::remove(fixed);
      bool ok = Mp4RepairFile(damaged.c_str(), fixed.c_str());
      size_t whole = 0;
      while (whole < layout.size() && layout[whole].end <= x) ++whole;
      // Zeros over bytes that were zero change nothing.
      while (zeros && whole < layout.size() &&
             std::all_of(live.begin() + long(x), live.begin() + long(layout[whole].end),
                         [](uint8_t b) { return b == 0; })) {
        ++whole;
      }
      if (whole == 0) {
        EXPECT_FALSE(ok) << x;
        EXPECT_FALSE(fs::exists(fixed)) << x;
        continue;
      }
      ASSERT_TRUE(ok) << "cut at " << x << (zeros ? " (zeros)" : "");
      Found f = read_back(fixed);
      const size_t want = whole;
      ASSERT_EQ(f.total(), want) << "cut at " << x << (zeros ? " (zeros)" : "");
      size_t seen[3] = {0, 0, 0};
      for (size_t k = 0; k < want; ++k) {
        const SampleAt& s = layout[k];
        const Bytes& got = f.bytes[s.track][seen[s.track]++];
        ASSERT_EQ(got, Bytes(live.begin() + long(s.payload), live.begin() + long(s.end))) << x;
      }
      if (decoded < 8 && zeros && x % 5 == 0 && want > 10) {
        EXPECT_EQ(decode_errors(fixed), "") << x;
        ++decoded;
      }
    }
  }
}

// Power lost while a finish was writing: the movie box reached the disk, the
// closed header of the segment before it did not. The segment is walked up
// to the movie box and closed at its true size.
TEST(Repair, SegmentHeaderLostAtAFinish) {
  const auto dir = temp_dir();
  Recording r(dir / "live.mp4");
  for (size_t i = 0; i < 20; ++i) ASSERT_TRUE(r.frame(i));
  ASSERT_TRUE(MP4WriteFinish(r.h, 0, 0));
  for (size_t i = 20; i < 25; ++i) ASSERT_TRUE(r.frame(i));
  Bytes live = read_file(dir / "live.mp4");
  MP4Close(r.h, 1);
  const uint64_t seg = 24 + 136;    // ftyp, free, then the first segment
  ASSERT_EQ(be32(&live[seg]), 1u);  // closed as a 64-bit mdat
  const uint8_t open[16] = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 'm', 'd', 'a', 't'};
  std::memcpy(&live[seg], open, sizeof open);
  write_bytes(dir / "lost.mp4", live.data(), live.size());
  ASSERT_TRUE(Mp4RepairFile((dir / "lost.mp4").c_str(), (dir / "fixed.mp4").c_str()));
  Found f = read_back(dir / "fixed.mp4");
  EXPECT_EQ(f.bytes[1].size(), 25u);
  EXPECT_EQ(f.bytes[2].size(), 50u);
  EXPECT_EQ(decode_errors(dir / "fixed.mp4"), "");
}

// One damaged byte in a record, inside a sample or in a header in front of
// the first record of a 180-frame recording, killed (a movie box written at
// frame 90) or closed: the repair never fails,
// gives back every sample whose record and bytes are intact and every sample
// a valid movie box lists, and its counts say what it did.
TEST(Repair, OneDamagedByteCostsAtMostItsOwnSample) {
  const auto dir = temp_dir();
  Recording r(dir / "live.mp4");
  for (size_t i = 0; i < 180; ++i) {
    ASSERT_TRUE(r.frame(i));
    if (i == 89) {
      ASSERT_TRUE(MP4WriteFinish(r.h, 0, 0));
    }
  }
  const Bytes killed = read_file(dir / "live.mp4");
  MP4Close(r.h, 1);
  const Bytes closed = read_file(dir / "live.mp4");
  const auto damaged = dir / "damaged.mp4", fixed = dir / "fixed.mp4";
  size_t repairs = 0;
  for (const Bytes* live : {&killed, &closed}) {
    const std::vector<SampleAt> records = record_layout(*live);
    std::vector<SampleAt> samples = records;
    std::erase_if(samples, [](const SampleAt& s) { return s.type != rec::kSample; });
    ASSERT_EQ(samples.size(), 180u * 3);
    const size_t listed = live == &closed ? samples.size() : 90 * 3;  // by the movie box in the file
    // Flips: one byte of every record (its position moving through the head),
    // and one byte inside every fifth sample.
    struct Flip {
      uint64_t at;
      size_t lost;  // the sample it costs, or SIZE_MAX
    };
    std::vector<Flip> flips;
    for (size_t k = 0, s = 0; k < records.size(); ++k) {
      const SampleAt& x = records[k];
      const bool sample = x.type == rec::kSample;
      const size_t head = size_t(x.payload - x.start);
      flips.push_back({x.start + k % head, sample ? s : SIZE_MAX});
      if (sample && s % 5 == 0 && x.end > x.payload) flips.push_back({x.payload + (x.end - x.payload) / 2, s});
      s += sample;
    }
    // The headers in front of the first record: ftyp, the free box, the segment's 16 bytes.
    const uint64_t first_record = records.front().start;
    ASSERT_EQ(first_record, 24u + 136 + 16);
    for (uint64_t at = 0; at < first_record; ++at) {
      if (at < 8 || (at >= 24 && at < 32) || at >= first_record - 16) flips.push_back({at, SIZE_MAX});
    }
    // The undamaged file first.
    flips.insert(flips.begin(), Flip{live->size(), SIZE_MAX});
    for (size_t n = 0; n < flips.size(); ++n) {
      const Flip& f = flips[n];
      Bytes copy = *live;
      if (f.at < copy.size()) copy[f.at] ^= 0x5A;
      write_bytes(damaged, copy.data(), copy.size());
      mp4::RepairReport report;
      // Every fourth copy is written out and read back, and every one with a damaged header; the others
      // only counted.
      mp4::RepairOptions opt;
      opt.check_only = n % 4 != 0 && f.at >= first_record;
      ASSERT_TRUE(mp4::repair_file(damaged.string(), fixed.string(), &report, opt)) << f.at;
      ++repairs;
      const bool gone = f.lost != SIZE_MAX && f.lost >= listed;
      ASSERT_EQ(report.samples, samples.size() - gone) << "flip at " << f.at;
      ASSERT_EQ(report.per_track.size(), 2u);
      if (f.at == live->size()) {
        EXPECT_EQ(report.unused_bytes, 0u);
      }
      if (f.at < live->size() && f.lost != SIZE_MAX && f.at < samples[f.lost].payload) {
        EXPECT_GT(report.unused_bytes, 0u) << f.at;  // a record that did not check out
      }
      if (opt.check_only) continue;
      // Every sample back as it was in the file, the lost one left out.
      Found got = read_back(fixed);
      size_t seen[3] = {0, 0, 0};
      for (size_t k = 0; k < samples.size(); ++k) {
        if (gone && k == f.lost) continue;
        const SampleAt& s = samples[k];
        ASSERT_LT(seen[s.track], got.bytes[s.track].size()) << f.at;
        const Bytes& b = got.bytes[s.track][seen[s.track]++];
        ASSERT_TRUE(std::equal(b.begin(), b.end(), copy.begin() + long(s.payload), copy.begin() + long(s.end)))
            << "sample " << k << ", flip at " << f.at;
      }
    }
  }
  std::printf("%zu repairs of damaged copies\n", repairs);
}

TEST(Repair, RefusesWhatIsNoRecordingOfOurs) {
  const auto dir = temp_dir();
  const auto out = dir / "out.mp4";
  const std::string text = "not an mp4 file at all, just some words\n";
  write_bytes(dir / "text.txt", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  write_bytes(dir / "empty.mp4", nullptr, 0);
  Recording r(dir / "head.mp4");
  MP4Close(r.h, 1);
  Bytes head = read_file(dir / "head.mp4");
  write_bytes(dir / "ftyp_only.mp4", head.data(), 24);
  for (const fs::path& in :
       {dir / "missing.mp4", dir / "empty.mp4", dir / "text.txt", dir / "ftyp_only.mp4", fixture("mp4_h264.mp4"),
        fixture("mp4_h264_faststart.mp4"), fixture("mp4_fragmented.mp4"), fixture("mov_h264_alaw.mov")}) {
    EXPECT_FALSE(Mp4RepairFile(in.c_str(), out.c_str())) << in;
    EXPECT_FALSE(fs::exists(out)) << in;
  }
  // Never over the damaged file itself, nor through another name of it.
  Bytes before = read_file(dir / "head.mp4");
  EXPECT_FALSE(Mp4RepairFile((dir / "head.mp4").c_str(), (dir / "head.mp4").c_str()));
  fs::create_hard_link(dir / "head.mp4", dir / "link.mp4");
  EXPECT_FALSE(Mp4RepairFile((dir / "head.mp4").c_str(), (dir / "link.mp4").c_str()));
  EXPECT_EQ(read_file(dir / "head.mp4"), before);
  EXPECT_FALSE(Mp4RepairFile(nullptr, out.c_str()));
  EXPECT_FALSE(Mp4RepairFile((dir / "head.mp4").c_str(), nullptr));
  EXPECT_FALSE(Mp4RepairFile((dir / "head.mp4").c_str(), ""));
  EXPECT_FALSE(Mp4RepairFile((dir / "head.mp4").c_str(), (dir / "no_such_dir" / "x.mp4").c_str()));
  // A recording with its tracks set up and no sample yet gives nothing back: no repair.
  EXPECT_FALSE(Mp4RepairFile((dir / "head.mp4").c_str(), out.c_str()));
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace vnx::test
