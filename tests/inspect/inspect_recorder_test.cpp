// The inspection queries on recorder-style files (version 0 and 1 layouts,
// the HI3535 tail, no index, the container's fallback) and on FFmpeg's
// files: format detection, recorded segments, signature frame ids, the
// synthesised file head and the encryption state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "recorder_fixture.h"
#include "stdio_file_ops.h"
#include "test_paths.h"
#include "varnex/varnex.h"

// Runs the MP4 query calls over files made on the spot and compares the answers with values worked
// out by hand. A test describes a file in a RecorderFile, build() writes it, patch_index() or a
// direct byte edit may then damage it, and the query runs on the path or on a handle from
// MP4_Open. Damage therefore has to come after build() and before the query or the open. The time
// zone, the captured log and the registered file operations belong to the whole process, not to
// one test.
VNX_TEST_CAPTURE_LOG(300);

namespace {

namespace fs = std::filesystem;
using vnx::test::Bytes;
using vnx::test::LogCapture;
using vnx::test::RecorderFile;
using vnx::test::VideoSample;

// The same instant as the 14 digits in kName when the zone is UTC; change one and the other has to
// follow.
constexpr uint32_t kStart = 1680675330;  // 2023-04-05 06:15:30 UTC
const char* const kName = "ch01_20230405061530.mp4";

// Copies v in the host's byte order, so the bytes come out little-endian on a little-endian host.
// p need not be aligned.
void put_le32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Local time is UTC in these tests unless a test says otherwise.
class Inspect : public ::testing::Test {
 protected:
  void SetUp() override {
    // The C library takes up a changed TZ for certain only after tzset(), and the start times read
    // from file names depend on it.
    setenv("TZ", "UTC0", 1);
    tzset();
    dir_ = vnx::test::temp_dir();
  }

  // An H.264 recorder file of n frames, 40 ms apart, a key frame first.
  static RecorderFile plain(size_t n) {
    // Static, so the fixture is read and split once per process and later calls share the units.
    static const auto units =
        vnx::test::split_access_units(vnx::test::read_file(vnx::test::fixture("h264_baseline.h264")), false);
    RecorderFile f;
    f.params = vnx::test::find_param_sets(units[0].annexb, false);
    // The units repeat when n is larger than their number, so 998 frames can come from a short
    // stream; the sync mark follows the unit that is reused.
    for (size_t i = 0; i < n; ++i) {
      VideoSample s;
      s.bytes = vnx::test::to_length_prefixed(units[i % units.size()].annexb, false, true);
      s.sync = units[i % units.size()].key;
      f.video.push_back(s);
    }
    return f;
  }

  // The name is part of the test input, because the segment query reads the start time from it. It
  // may contain directories, which are created first. A failed write is reported but the path is
  // still returned.
  std::string build(const RecorderFile& f, const std::string& name = kName) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::string err;
    EXPECT_TRUE(vnx::test::write_recorder_file(p, f, &err)) << err;
    return p.string();
  }

  // Rewrites the stored index frame of a built file in place.
  static void patch_index(const std::string& path, const RecorderFile& f, const std::function<void(uint8_t*)>& edit) {
    // The frame is found by generating its bytes again from f, so f must still be the description
    // the file was built from. The edit works in place and cannot change the frame's length. A
    // failed ASSERT leaves only this function, and the calling test goes on.
    Bytes file = vnx::test::read_file(path);
    Bytes frame = vnx::test::sample_index_frame(f);
    auto it = std::search(file.begin(), file.end(), frame.begin(), frame.end());
    ASSERT_NE(it, file.end());
    edit(&*it);
    ASSERT_TRUE(vnx::test::write_file(path, file));
  }

  // Result of one segment query: the return code, the (start, end) pairs in seconds and the byte
  // length reported for them.
  struct Segments {
    int rc = 0;
    std::vector<std::pair<uint32_t, uint32_t>> records;
    uint32_t len = 0;
  };
  // On failure only rc is set and the output structure is not looked at. On success the records
  // are copied out before the library's buffer goes back through MP4_Free.
  static Segments segments(const std::string& path) {
    TLogicSdvInfo info{};
    Segments s;
    s.rc = MP4_GetLogicSdvInfo(path.c_str(), &info);
    if (s.rc != 0) return s;
    EXPECT_EQ(info.uiMagic, MP4_LOGIC_SDV_INFO_MAGIC);
    // A record is two 32-bit values, 8 bytes, so three records must report a length of 24.
    EXPECT_EQ(info._piCounts, info._piInfoLen / 8);
    s.len = info._piInfoLen;
    for (uint32_t i = 0; i < info._piCounts; ++i)
      s.records.emplace_back(info._pcInfoBuf[2 * i], info._pcInfoBuf[2 * i + 1]);
    MP4_Free(info._pcInfoBuf);
    return s;
  }

  fs::path dir_;
};

using Records = std::vector<std::pair<uint32_t, uint32_t>>;

// The answer is 1 for any brand behind a complete ftyp; the brand only changes the log line. Files
// that end inside the type (6 bytes) or inside the brand (10 bytes) give 0.
TEST_F(Inspect, FormatDetectionLooksAtTheFirstBoxOnly) {
  const std::string rec = build(plain(3));
  auto write = [&](const char* name, const Bytes& b) {
    std::string p = (dir_ / name).string();
    EXPECT_TRUE(vnx::test::write_file(p, b));
    return p;
  };
  // Only 16 bytes although the size field says 24: the type and the brand are enough, and the rest
  // of the box need not exist.
  const Bytes other_brand = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
  const struct {
    std::string path;
    int want;
    const char* log;
  } cases[] = {
      {rec, 1, "cMp4Type[mp42] the file is zq_mp4 file!"},
      {vnx::test::fixture("mp4_h264.mp4").string(), 1,
       "cMp4Type[isom] the file is mp4 file, but not zq_mp4 file, please check!"},
      {vnx::test::fixture("mov_h264_alaw.mov").string(), 1,
       "cMp4Type[qt  ] the file is mp4 file, but not zq_mp4 file, please check!"},
      {write("brand.mp4", other_brand), 1, nullptr},
      {vnx::test::fixture("h264_baseline.h264").string(), 0, nullptr},
      {write("zero.mp4", {0, 0, 0, 24, 'f', 0, 'y', 'p', 'm', 'p', '4', '2'}), 0,
       "cftypflag[f] the file is not mp4 file, please check!"},
      {write("six.mp4", {0, 0, 0, 24, 'f', 't'}), 0, nullptr},
      {write("brandless.mp4", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'p'}), 0, nullptr},
      {write("empty.mp4", {}), 0, nullptr},
      {(dir_ / "missing.mp4").string(), 0, " error! zq_mp4_fopen failed!"},
  };
  for (const auto& c : cases) {
    // Cleared for each path, so that a line logged for an earlier file cannot satisfy this case.
    LogCapture::instance().clear();
    EXPECT_EQ(MP4_IsMP4Format(c.path.c_str()), c.want) << c.path;
    EXPECT_EQ(MP4_IsMP4FormatEx(c.path.c_str(), 0), c.want) << c.path;
    if (c.log != nullptr) {
      // Errors and ordinary messages are searched together, because the expected line may have
      // been logged as either.
      auto r = LogCapture::instance().errors();
      auto m = LogCapture::instance().messages();
      r.insert(r.end(), m.begin(), m.end());
      EXPECT_NE(std::find(r.begin(), r.end(), c.log), r.end()) << c.path << " wants " << c.log;
    }
  }
  EXPECT_EQ(MP4_IsMP4Format(nullptr), 0);
}

// File operations of the application, counted; the first run leaves close
// out, the second registers all four that the detection needs.
const S_FileOperate kOps = vnx::test::stdio_file_ops();
// A reference to the running counter, not a copy, so each check sees the current number of opens.
// The fixture does not reset it, and the test below needs it to start at zero.
const int& g_opens = vnx::test::g_file_op_calls.open;

TEST_F(Inspect, FormatDetectionUsesTheRegisteredOperationsOnlyWhenAllFourExist) {
  const std::string rec = build(plain(3));
  S_FileOperate ops{};
  ops.pfnOpen = kOps.pfnOpen;
  ops.pfnRead = kOps.pfnRead;
  ops.pfnSeek = kOps.pfnSeek;  // no close yet
  ops.pfnTell = kOps.pfnTell;
  ASSERT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &ops, sizeof ops), 0);
  // Flag 1 asks for the registered operations, but with close missing the standard functions do
  // the work: the answer is right and the open count stays 0.
  EXPECT_EQ(MP4_IsMP4FormatEx(rec.c_str(), 1), 1);
  EXPECT_EQ(g_opens, 0);
  ops.pfnClose = kOps.pfnClose;
  // Registered again once close is filled in; from here flag 1 goes through the table and the
  // count rises to 1.
  ASSERT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &ops, sizeof ops), 0);
  EXPECT_EQ(MP4_IsMP4FormatEx(rec.c_str(), 1), 1);
  EXPECT_EQ(g_opens, 1);
  EXPECT_EQ(MP4_IsMP4FormatEx(rec.c_str(), 2), 1);  // another mode: the standard functions
  EXPECT_EQ(MP4_IsMP4Format(rec.c_str()), 1);
  EXPECT_EQ(g_opens, 1);
}

// The start comes from the digits behind the '_' even with directories in front of the name, and
// the end is the index's own end time, 600 s later. One record makes 8 bytes.
TEST_F(Inspect, OneMdatTakesTheStartFromTheNameAndTheEndFromTheIndex) {
  RecorderFile f = plain(10);
  f.end_time = kStart + 600;
  Segments s = segments(build(f, "sub/dir/" + std::string(kName)));
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.records, (Records{{kStart, kStart + 600}}));
  EXPECT_EQ(s.len, 8u);
}

TEST_F(Inspect, SeveralMdatGiveTheRecordsOfTheSegmentUnit) {
  RecorderFile f = plain(10);
  f.version_after = 1;
  // Small numbers that have nothing to do with the date in the name, so a start taken from the
  // name would show up as a mismatch.
  f.segments = {{100, 200}, {300, 400}, {500, 600}};
  Segments s = segments(build(f));
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.records, f.segments);
  EXPECT_EQ(s.len, 24u);
}

TEST_F(Inspect, WithoutAnIndexTheContainerTimesTheVideoTrack) {
  // 60 frames of 40 ms: the last starts 2.36 s in; whole seconds count.
  RecorderFile f = plain(60);
  // Without the index no end time is stored, and the query has to work it out from the video
  // track.
  f.sample_index = false;
  LogCapture::instance().clear();
  Segments s = segments(build(f));
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.records, (Records{{kStart, kStart + 2}}));
  auto m = LogCapture::instance().messages();
  EXPECT_NE(std::find(m.begin(), m.end(), "find failed, next find by mp4v2"), m.end());
}

TEST_F(Inspect, DamagedLayoutsFallBackToTheContainer) {
  // Each file lasts 60 frames (2 s by the container); its own records are
  // refused, so the fallback's record comes back.
  const Records fallback = {{kStart, kStart + 2}};
  // spec changes the description before the file is built, damage edits the finished file. A null
  // damage means that spec alone produces the layout to be refused.
  struct Case {
    const char* what;
    std::function<void(RecorderFile&)> spec;
    std::function<void(const std::string&, const RecorderFile&)> damage;
  };
  const Case cases[] = {
      {"HI3535 tail read by the version-0 reader", [](RecorderFile& f) { f.hi3535 = true; }, nullptr},
      {"version 2 in the last free box", [](RecorderFile&) {},
       [](const std::string& p, const RecorderFile&) {
         Bytes b = vnx::test::read_file(p);
         // The version is a big-endian 32-bit value 128 bytes before the end, so its lowest byte
         // is at -125.
         b[b.size() - 125] = 2;
         vnx::test::write_file(p, b);
       }},
      {"negative unit count", [](RecorderFile& f) { f.index_units = 0; },
       [](const std::string& p, const RecorderFile& f) {
         // -1 as a signed count, at offset 32 of the frame. The frame is built without units
         // because a negative count and a count of zero lead to the same tail place; the sign
         // itself has to cause the refusal.
         patch_index(p, f, [](uint8_t* fr) { put_le32(fr + 32, 0xFFFFFFFFu); });
       }},
      {"negative unit size", [](RecorderFile& f) { f.index_units = 0; },
       [](const std::string& p, const RecorderFile& f) {
         // The unit size at offset 36 becomes the lowest signed 32-bit value. With no units
         // stored, nothing but the size is wrong.
         patch_index(p, f, [](uint8_t* fr) { put_le32(fr + 36, 0x80000000u); });
       }},
      {"unit count beyond the sample", [](RecorderFile&) {},
       [](const std::string& p, const RecorderFile& f) {
         // The largest signed count; multiplied by a unit size of 100 it no longer fits in 32
         // bits, so the bounds check needs wider arithmetic.
         patch_index(p, f, [](uint8_t* fr) { put_le32(fr + 32, 0x7FFFFFFFu); });
       }},
      {"segment unit larger than the file", [](RecorderFile& f) { f.version_after = 1; },
       [](const std::string& p, const RecorderFile&) {
         Bytes b = vnx::test::read_file(p);
         // Counted back from the end: the 136-byte last free box, two records of 8 bytes, then the
         // 16-byte head of the unit.
         const size_t unit = b.size() - 136 - 16 - 16;  // two segment records
         // The high byte of the big-endian size, which becomes at least 0x7F000000, about 2.1 GB.
         b[unit] = 0x7F;
         vnx::test::write_file(p, b);
       }},
      {"segment unit shorter than its head", [](RecorderFile& f) { f.version_after = 1; },
       [](const std::string& p, const RecorderFile&) {
         Bytes b = vnx::test::read_file(p);
         const size_t unit = b.size() - 136 - 16 - 16;
         // The low byte of the size: 15 is one less than the 16-byte head.
         b[unit + 3] = 15;
         vnx::test::write_file(p, b);
       }},
      {"segment unit position beyond the file", [](RecorderFile& f) { f.version_after = 1; },
       [](const std::string& p, const RecorderFile&) {
         Bytes b = vnx::test::read_file(p);
         // The high byte of the unit's stored position, which follows directly behind the 4-byte
         // version.
         b[b.size() - 124] = 0x40;
         vnx::test::write_file(p, b);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    RecorderFile f = plain(60);
    c.spec(f);
    // The counter gives each case its own file, while the digits behind the '_' stay the same, so
    // one expected record fits them all.
    const std::string p = build(f, "case" + std::to_string(n++) + "_20230405061530.mp4");
    if (c.damage) c.damage(p, f);
    Segments s = segments(p);
    ASSERT_EQ(s.rc, 0) << c.what;
    EXPECT_EQ(s.records, fallback) << c.what;
  }
}

TEST_F(Inspect, FallbackDividesByTheTracksOwnTimeScale) {
  // FFmpeg's MP4 muxer keeps 25 fps video in 1/12800 ticks: 11.96 s of
  // frames are 153088 ticks, 11 s (a fixed 90000 would make it 1 s).
  const std::string p = (dir_ / "cam_20230405061530.mp4").string();
  std::string out;
  // The stream is copied, not encoded again, so the 300 frames stay as they are: the last starts
  // at 299 * 512 = 153088 ticks. The file name supplies the start time.
  ASSERT_EQ(vnx::test::run("ffmpeg -nostdin -v error -f h264 -r 25 -i '" +
                               vnx::test::fixture("h264_12s_gop50.h264").string() + "' -c copy '" + p + "' 2>&1",
                           &out),
            0)
      << out;
  Segments s = segments(p);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.records, (Records{{kStart, kStart + 11}}));
}

TEST_F(Inspect, SegmentQueryRefusesMissingArgumentsAndFiles) {
  TLogicSdvInfo info{};
  // A marker value: if it is still there after the failed calls, they did not write to the
  // structure.
  info._piCounts = 77;
  EXPECT_EQ(MP4_GetLogicSdvInfo(nullptr, &info), -1);
  EXPECT_EQ(MP4_GetLogicSdvInfo("x.mp4", nullptr), -1);
  EXPECT_EQ(MP4_GetLogicSdvInfo((dir_ / "missing_20230405061530.mp4").string().c_str(), &info), -1);
  EXPECT_EQ(info._piCounts, 77u);  // untouched on failure
  EXPECT_EQ(info._pcInfoBuf, nullptr);
}

TEST_F(Inspect, StartTimesAreLocalTimeWithoutDaylightSaving) {
  RecorderFile f = plain(60);
  // No index, so each file ends 2 s after its start by the container's timing and only the start
  // differs between the cases.
  f.sample_index = false;
  struct Case {
    // POSIX zone strings count west as positive: CST-8 is 8 hours ahead of UTC, so the same digits
    // mean an instant 28800 s earlier. For EST5EDT, 06:15:30 is read as 11:15:30 UTC; summer time
    // would give 3600 s less.
    const char* tz;
    std::string name;
    uint32_t start;
  } cases[] = {
      {"UTC0", "ch01_20230405061530.mp4", kStart},
      {"CST-8", "ch01_20230405061530.mp4", kStart - 8 * 3600},
      // July in a zone with summer time: still read as standard time.
      {"EST5EDT", "ch01_20230705061530.mp4", 1688555730},
      {"UTC0", "CH0001202304050615301.mp4", kStart},  // no '_': from the seventh character
      {"UTC0", "ch01_2023.mp4", 0},                   // fewer than 14 characters: unknown
      {"UTC0", "ch01_2023-04-05 061.mp4", 0},         // not digits
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    Segments s = segments(build(f, c.name));
    ASSERT_EQ(s.rc, 0) << c.name;
    EXPECT_EQ(s.records, (Records{{c.start, c.start + 2}})) << c.tz << " " << c.name;
  }
}

// len is in bytes, so 20 bytes make five ids. The ids are copied before the library's buffer is
// released, and the release is also reached on failure, with ids still null if the call left it
// alone.
std::vector<uint32_t> sign_ids(void* h, uint32_t kind, int* rc) {
  uint32_t* ids = nullptr;
  uint32_t len = 0;
  *rc = MP4_GetSignInfo(h, kind, &ids, &len);
  std::vector<uint32_t> out;
  if (*rc == 0 && ids != nullptr) out.assign(ids, ids + len / 4);
  MP4_Free(ids);
  return out;
}

TEST_F(Inspect, SignInfoListsTheFrameIdsOfSignedUnitsInOrder) {
  RecorderFile f = plain(10);
  f.index_units = 5;
  const std::string p = build(f);
  // Sign flags 1, 0, 9, 8, 1; frame ids 10 ... 50.
  patch_index(p, f, [](uint8_t* fr) {
    // The kind is tested as a bit: 9 is 8 + 1, so the third unit (id 30) appears in both lists.
    // Units are 100 bytes long, start at offset 140 and keep the flag at offset 8.
    const uint32_t flags[5] = {1, 0, 9, 8, 1};
    for (int i = 0; i < 5; ++i) put_le32(fr + 140 + 100 * i + 8, flags[i]);
  });
  void* h = MP4_Open(p.c_str());
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buf(MP4_GetMaxPrivateFrameSize(h));
  // Moves the handle on by one frame before the queries, so that a query which reset or advanced
  // the position would be noticed below.
  ASSERT_EQ(MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size())), 0);
  int rc = -1;
  EXPECT_EQ(sign_ids(h, 1, &rc), (std::vector<uint32_t>{10, 30, 50}));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(sign_ids(h, 8, &rc), (std::vector<uint32_t>{30, 40}));
  // An address that is never dereferenced; it only shows whether the call stored a pointer.
  uint32_t* ids = reinterpret_cast<uint32_t*>(0x1);
  uint32_t len = 99;
  EXPECT_EQ(MP4_GetSignInfo(h, 2, &ids, &len), 0);  // not a kind: outputs untouched
  EXPECT_EQ(ids, reinterpret_cast<uint32_t*>(0x1));
  EXPECT_EQ(len, 99u);
  // The reader's position did not move.
  ASSERT_EQ(MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size())), 0);
  S_FrameHeader fh;
  std::memcpy(&fh, buf.data(), sizeof fh);
  // Frame 1 was read before the queries, so the next read must deliver number 2.
  EXPECT_EQ(fh.u32FrameNO, 2u);
  EXPECT_EQ(MP4_GetSignInfo(nullptr, 1, &ids, &len), -1);
  EXPECT_EQ(MP4_GetSignInfo(h, 1, nullptr, &len), -1);
  MP4_Close(h);
}

// Unlike the segment query, this one accepts the HI3535 tail. The default index signs its second
// unit, id 20, with kind 8. A query that finds no matching id returns -1, not an empty success.
TEST_F(Inspect, SignInfoOnEachKindOfIndex) {
  struct Case {
    const char* what;
    std::function<void(RecorderFile&)> spec;
    std::function<void(uint8_t*)> damage;
    int rc;
    std::vector<uint32_t> ids;  // of kind 8
  };
  const Case cases[] = {
      {"HI3535 tail", [](RecorderFile& f) { f.hi3535 = true; }, nullptr, 0, {20}},
      {"H.265 head", [](RecorderFile& f) { f.hevc = false; }, [](uint8_t* fr) { fr[50] = 23; }, 0, {20}},
      {"head mode 22", [](RecorderFile&) {}, [](uint8_t* fr) { fr[50] = 22; }, -1, {}},
      {"no units", [](RecorderFile& f) { f.index_units = 0; }, nullptr, -1, {}},
      {"no unit signed", [](RecorderFile&) {}, [](uint8_t* fr) { fr[140 + 108] = 0; }, -1, {}},
      {"no index", [](RecorderFile& f) { f.sample_index = false; }, nullptr, -1, {}},
      {"negative count", [](RecorderFile&) {}, [](uint8_t* fr) { put_le32(fr + 32, 0xFFFFFFFEu); }, -1, {}},
      {"count past the sample", [](RecorderFile&) {}, [](uint8_t* fr) { put_le32(fr + 32, 3); }, -1, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    RecorderFile f = plain(4);
    c.spec(f);
    const std::string p = build(f, "sign" + std::to_string(n++) + ".mp4");
    if (c.damage) patch_index(p, f, c.damage);
    void* h = MP4_Open(p.c_str());
    ASSERT_NE(h, nullptr) << c.what;
    int rc = 0;
    EXPECT_EQ(sign_ids(h, 8, &rc), c.ids) << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    MP4_Close(h);
  }
}

SDVFileHead file_head(const std::string& path, uint32_t* encrypted = nullptr) {
  SDVFileHead fh;
  // Fills the structure with 0xEE so that a field the library leaves alone can be told from one
  // set to 0 or to all ones. If the open fails, the caller gets this pattern back.
  std::memset(&fh, 0xEE, sizeof fh);
  void* h = MP4_Open(path.c_str());
  EXPECT_NE(h, nullptr) << path;
  if (h == nullptr) return fh;
  EXPECT_EQ(MP4_GetFileHead(h, &fh), 0);
  if (encrypted != nullptr) {
    EXPECT_EQ(MP4_GetEncryptStat(h, encrypted), 0);
  }
  MP4_Close(h);
  return fh;
}

TEST_F(Inspect, FileHeadFromTheTracksAndRecords) {
  RecorderFile f = plain(998);  // and the two index samples: 1000
  f.frame_rate_record = 25;
  f.audio_type = 1;
  f.audio.push_back({Bytes(320, 0xD5), 320});
  uint32_t enc = 9;
  SDVFileHead h = file_head(build(f), &enc);
  EXPECT_EQ(h.FrameRate, 25);
  EXPECT_EQ(h.Width, 320);
  EXPECT_EQ(h.Height, 240);
  EXPECT_EQ(h.Mode, MP4_MODE_H264);
  EXPECT_STREQ(h.cCovWord, "S MULTI-MEDIA STREAM (H.264)");
  EXPECT_EQ(h.bAudio, 1);
  EXPECT_EQ(h.AChannels, 1);
  EXPECT_EQ(h.BitsPerSample, 16);
  EXPECT_EQ(h.AudioSample, 8000u);
  EXPECT_EQ(h.FrameCount, 1000u);
  EXPECT_EQ(h.m_uiFrameNoDiff, 1000u);
  // All ones is a value the call stores itself, as are the 0xFFFF date fields below: an untouched
  // field would still read 0xEE in each byte.
  EXPECT_EQ(h.TotalSize, 0xFFFFFFFFu);
  for (uint16_t v : {h.Year, h.Month, h.Day, h.Hour, h.Minute, h.Second, h.CoverMask}) {
    EXPECT_EQ(v, 0xFFFF);
  }
  EXPECT_EQ(h.TriggerHigh, 0u);
  EXPECT_EQ(h.TriggerLow, 0u);
  EXPECT_EQ(h.reserved, 36);
  EXPECT_EQ(enc, 0u);
}

TEST_F(Inspect, FileHeadAudioFromTheRecorderNotesWithoutAnAudioTrack) {
  RecorderFile f = plain(5);
  f.hevc = false;
  f.audio_channels_record = 1;
  f.audio_rate_record = 16000;
  f.frame_rate_record = 120;  // not believed: the track's own rate counts
  f.layout_version = 2;
  SDVFileHead h = file_head(build(f, "v2.mp4"));
  EXPECT_EQ(h.bAudio, 1);
  EXPECT_EQ(h.AChannels, 1);
  EXPECT_EQ(h.BitsPerSample, 16);
  EXPECT_EQ(h.AudioSample, 16000u);
  EXPECT_EQ(h.FrameRate, 25);
  // The same notes with layout version 0 are not consulted: audio is reported as absent and the
  // detail fields are not written.
  f.layout_version = 0;
  h = file_head(build(f, "v0.mp4"));
  EXPECT_EQ(h.bAudio, 0);
  EXPECT_EQ(h.AChannels, 0xEE);  // the caller's bytes stay
  EXPECT_EQ(h.AudioSample, 0xEEEEEEEEu);
}

TEST_F(Inspect, FileHeadOfFfmpegFiles) {
  // 30000/1001 frames per second: the whole part, 29.
  const std::string p = (dir_ / "ntsc.mp4").string();
  std::string out;
  ASSERT_EQ(vnx::test::run("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=30000/1001 -t 1 "
                           "-c:v libx265 -x265-params log-level=none -tag:v hvc1 '" +
                               p + "' 2>&1",
                           &out),
            0)
      << out;
  // This file carries no recorder notes, so rate, size and codec have to come from its video
  // track.
  SDVFileHead h = file_head(p);
  EXPECT_EQ(h.FrameRate, 29);
  EXPECT_EQ(h.Mode, MP4_MODE_H265);
  EXPECT_STREQ(h.cCovWord, "S MULTI-MEDIA STREAM (H.265)");
  EXPECT_EQ(h.Width, 160);
  EXPECT_EQ(h.Height, 120);
  EXPECT_EQ(h.bAudio, 0);
  h = file_head(vnx::test::fixture("mp4_h264_bframes_aac.mp4").string());
  EXPECT_EQ(h.bAudio, 1);
  EXPECT_EQ(h.BitsPerSample, 16);
  EXPECT_GT(h.AudioSample, 0u);
}

// The state is 0 or 1, not the stored value: enct 5 gives 1. The key counts only behind version 1,
// while a record on a single sample is enough without it.
TEST_F(Inspect, EncryptionStateFromTheFirstFreeBoxOrTheRecords) {
  struct Case {
    const char* what;
    std::function<void(RecorderFile&)> spec;
    uint32_t want;
  };
  const Case cases[] = {
      {"plain", [](RecorderFile&) {}, 0},
      {"enct 5", [](RecorderFile& f) { f.enct = 5; }, 1},
      {"enct 5 behind version 0", [](RecorderFile& f) { f.enct = 5, f.version_before = 0; }, 0},
      {"a per-sample record", [](RecorderFile& f) { f.video[1].record = true; }, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    RecorderFile f = plain(4);
    c.spec(f);
    // Neither 0 nor 1, so a call that returned success without storing a state would fail the
    // comparison.
    uint32_t enc = 7;
    (void)file_head(build(f, "enc" + std::to_string(n++) + ".mp4"), &enc);
    EXPECT_EQ(enc, c.want) << c.what;
  }
  void* h = MP4_Open(build(plain(2), "e.mp4").c_str());
  ASSERT_NE(h, nullptr);
  SDVFileHead fh;
  EXPECT_EQ(MP4_GetEncryptStat(h, nullptr), -1);
  EXPECT_EQ(MP4_GetFileHead(h, nullptr), -1);
  MP4_Close(h);
  uint32_t enc = 0;
  EXPECT_EQ(MP4_GetEncryptStat(nullptr, &enc), -1);
  EXPECT_EQ(MP4_GetFileHead(nullptr, &fh), -1);
}

}  // namespace
