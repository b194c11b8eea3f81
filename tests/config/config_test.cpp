// MP4_SetFunctionConfig: the settings of a recording, the file queries of a
// reader, the registrations without handle, their error lines, and which
// handle each command takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/handle_kind.h"
#include "log_capture.h"
#include "record/mp4_manager.h"
#include "stdio_file_ops.h"
#include "peers.h"
#include "test_paths.h"
#include "varnex/varnex.h"

// Calls MP4_SetFunctionConfig with recordings, readers, invalid handles and no handle, and
// compares the result, the stored fields or returned bytes, and the exact log lines. Captured
// lines gather in one shared LogCapture, so a test clears it just before the call whose lines it
// compares. Recording and Reader hold a handle for the length of a scope, and a recording's fields
// are read directly through the handle. Registrations made without a handle belong to no scope, so
// a test that depends on them sets them up itself.
VNX_TEST_CAPTURE_LOG(200);

namespace vnx::test {
namespace {

// Formats an address with %p so that expected lines can hold pointers known only at run time. It
// matches as long as the log prints them the same way, as in "(nil)" for null.
std::string ptr_text(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

// The library loads libTrelm (its log) with the first recording or file
// name; a call that logs before that would write nowhere the test reads.
class LoadLogLibrary : public ::testing::Environment {
 public:
  // Runs once before the first test; opening and closing one recording is enough to trigger the
  // load.
  void SetUp() override { MP4Rt_Close(MP4Rt_Open((temp_dir() / "load.mp4").c_str())); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable is there
// only to make the registration run during static initialization, before the tests start.
[[maybe_unused]] ::testing::Environment* const g_load_log = ::testing::AddGlobalTestEnvironment(new LoadLogLibrary);

// Returned by value, so a list taken before clear_log stays valid after it.
std::vector<std::string> errors() { return LogCapture::instance().errors(); }
std::vector<std::string> messages() { return LogCapture::instance().messages(); }
void clear_log() { LogCapture::instance().clear(); }

// Opens a recording in the test's directory and closes it at the end of the scope. A failed open
// leaves h null, which the destructor skips, so tests assert on h before they use mgr().
struct Recording {
  void* h = nullptr;
  explicit Recording(const std::string& name) { h = MP4Rt_Open((test_dir() / name).c_str()); }
  ~Recording() {
    if (h != nullptr) MP4Rt_Close(h);
  }
  // The handle is the address of the MP4Manager itself, so the cast gives access to the stored
  // settings without going through the call under test.
  MP4Manager* mgr() const { return static_cast<MP4Manager*>(h); }
};

// Counterpart of Recording for files opened for reading; the two kinds of handle have their own
// open and close functions and must not be mixed.
struct Reader {
  void* h = nullptr;
  explicit Reader(const std::string& path) { h = MP4_Open(path.c_str()); }
  ~Reader() {
    if (h != nullptr) MP4_Close(h);
  }
};

// Gives the member a value command writes, as a pointer to member, so one loop can preset and
// check any of them. The default stands for MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM; a new command
// needs its own case or the wrong field is checked.
uint32_t MP4Manager::*field_of(int cmd) {
  switch (cmd) {
    case MP4_CMD_USERDATA: return &MP4Manager::bWirteUserData;
    case MP4_CMD_REPAIRFILE: return &MP4Manager::bWriteMoovBox;
    case MP4_CMD_WRITE_AUDIO: return &MP4Manager::bWriteAudio;
    case MP4_CMD_AUDIO_TRANSE_AAC: return &MP4Manager::m_bTranseAAC;
    default: return &MP4Manager::m_bSplitWithVideoParam;
  }
}

// Builds the line logged on success. The value is signed although the fields are uint32_t: a
// stored 0xFFFFFFFE is expected in the log as -2. As in field_of, the default is the split
// command.
std::string message_of(int cmd, int32_t v) {
  switch (cmd) {
    case MP4_CMD_USERDATA: return "MP4_SetFunctionConfig MP4_CMD_USERDATA bWirteUserData = " + std::to_string(v);
    case MP4_CMD_REPAIRFILE: return "MP4_SetFunctionConfig MP4_CMD_REPAIRFILE bWriteMoovBox = " + std::to_string(v);
    case MP4_CMD_WRITE_AUDIO: return "MP4_SetFunctionConfig MP4_CMD_WRITE_AUDIO bWriteAudio = " + std::to_string(v);
    case MP4_CMD_AUDIO_TRANSE_AAC: return "MP4_SetFunctionConfig MP4_CMD_AUDIO_TRANSE_AAC iRet = " + std::to_string(v);
    default: return "MP4_SetFunctionConfig MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM iRet = " + std::to_string(v);
  }
}

// A new recording has user data and audio switched on and the rest off. The handle test below
// relies on these flag values when it writes them back.
TEST(Config, RecordingDefaults) {
  Recording r("defaults.mp4");
  ASSERT_NE(r.h, nullptr);
  EXPECT_EQ(r.mgr()->bWirteUserData, 1u);
  EXPECT_EQ(r.mgr()->bWriteMoovBox, 0u);
  EXPECT_EQ(r.mgr()->bWriteAudio, 1u);
  EXPECT_EQ(r.mgr()->iDecryptKeyLen, 0);
  EXPECT_EQ(r.mgr()->m_bTranseAAC, 0u);
  EXPECT_EQ(r.mgr()->m_bSplitWithVideoParam, 0u);
}

// Commands 0-2 read 4 bytes unless the length says 1 to 3 (then those bytes,
// zero-extended); 6 and 12 read min(length, 4) and refuse a length of 0 or below.
TEST(Config, ValueCommandsReadTheBytesTheLengthAllows) {
  Recording r("values.mp4");
  ASSERT_NE(r.h, nullptr);
  // One input with two expected results, because the two groups of commands part ways at a length
  // of 0 or below. The 0xFF bytes behind a short length would show up in the result if they were
  // read.
  struct Case {
    std::vector<uint8_t> buf;
    int32_t len;
    int32_t want_flag_cmds;   // 0, 1, 2
    int32_t want_short_cmds;  // 6, 12; kRefused: -1 and nothing stored
  };
  // Marks a refusal in the table, so no row may expect this number as a stored value.
  constexpr int32_t kRefused = 0x7FFFFFFF;
  const Case cases[] = {
      {{1, 0, 0, 0, 7, 0, 0, 0}, 8, 1, 1},  // only 4 of 8 bytes
      {{1, 0xFF, 0xFF, 0xFF}, 1, 1, 1},     // one byte, zero-extended
      {{0x34, 0x12, 0xFF, 0xFF}, 2, 0x1234, 0x1234},
      {{0x56, 0x34, 0x12, 0xFF}, 3, 0x123456, 0x123456},
      {{0, 0, 0, 0}, 4, 0, 0},
      {{0xFE, 0xFF, 0xFF, 0xFF}, 4, -2, -2},
      {{5, 0, 0, 0}, 0, 5, kRefused},  // length 0: 4 bytes / refused
      {{6, 0, 0, 0}, -1, 6, kRefused},
      {{7, 0, 0, 0}, INT32_MIN, 7, kRefused},
  };
  for (int cmd : {MP4_CMD_USERDATA, MP4_CMD_REPAIRFILE, MP4_CMD_WRITE_AUDIO, MP4_CMD_AUDIO_TRANSE_AAC,
                  MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM}) {
    const bool short_cmd = cmd == MP4_CMD_AUDIO_TRANSE_AAC || cmd == MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM;
    for (const Case& c : cases) {
      SCOPED_TRACE("cmd " + std::to_string(cmd) + " len " + std::to_string(c.len));
      // No row expects 99, so the preset shows both that a refused call left the field alone and
      // that a successful one really wrote it.
      r.mgr()->*field_of(cmd) = 99;
      // The table is const and the call takes a non-const pointer, so each call gets its own copy.
      std::vector<uint8_t> buf = c.buf;
      clear_log();
      const int32_t want = short_cmd ? c.want_short_cmds : c.want_flag_cmds;
      const int32_t res = MP4_SetFunctionConfig(r.h, cmd, buf.data(), c.len);
      if (want == kRefused) {
        EXPECT_EQ(res, -1);
        EXPECT_EQ(r.mgr()->*field_of(cmd), 99u);
        EXPECT_EQ(errors().size(), 1u);
        EXPECT_TRUE(messages().empty());
      } else {
        EXPECT_EQ(res, 0);
        // The field is unsigned, so a wanted -2 is compared as 0xFFFFFFFE. For the row {1, 0xFF,
        // 0xFF, 0xFF} with length 1 the field must be 1; reading all four bytes would give
        // 0xFFFFFF01.
        EXPECT_EQ(r.mgr()->*field_of(cmd), static_cast<uint32_t>(want));
        EXPECT_EQ(messages(), std::vector<std::string>{message_of(cmd, want)});
        EXPECT_TRUE(errors().empty());
      }
    }
  }
}

TEST(Config, DecryptKeyKeepsAtMost64BytesAndNeverLogsThem) {
  Recording r("key.mp4");
  ASSERT_NE(r.h, nullptr);
  std::vector<uint8_t> key(100);
  // Runs from 0xA0 up and wraps to 0 at index 96. The first 64 bytes are 0xA0 to 0xDF, all
  // different, so a shifted or repeated copy would fail the comparison.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
  clear_log();
  ASSERT_EQ(MP4_SetFunctionConfig(r.h, MP4_CMD_DECRYPT_KEY, key.data(), 100), 0);
  EXPECT_EQ(r.mgr()->iDecryptKeyLen, 64);
  EXPECT_EQ(std::memcmp(r.mgr()->ucDecryptKey, key.data(), 64), 0);
  // The log carries the length after the cut to 64, not the 100 passed in.
  EXPECT_EQ(messages(), std::vector<std::string>{"MP4_SetFunctionConfig MP4_CMD_DECRYPT_KEY iDecryptKeyLen = 64"});

  // Five letters without a terminator: readable, so the text would be easy to find in the log, and
  // shorter than the key before it, so the stored length has to shrink from 64 to 5.
  const uint8_t short_key[5] = {'s', 'e', 'c', 'r', 't'};
  ASSERT_EQ(MP4_SetFunctionConfig(r.h, MP4_CMD_DECRYPT_KEY, const_cast<uint8_t*>(short_key), 5), 0);
  EXPECT_EQ(r.mgr()->iDecryptKeyLen, 5);
  EXPECT_EQ(std::memcmp(r.mgr()->ucDecryptKey, short_key, 5), 0);
  // Searches the raw captured text rather than the parsed messages, so the key would be found in
  // any kind of line.
  EXPECT_EQ(LogCapture::instance().raw().find("secrt"), std::string::npos);

  // A negative length is refused and changes nothing.
  for (int32_t len : {-1, -64, INT32_MIN}) {
    clear_log();
    EXPECT_EQ(MP4_SetFunctionConfig(r.h, MP4_CMD_DECRYPT_KEY, key.data(), len), -1);
    EXPECT_EQ(r.mgr()->iDecryptKeyLen, 5);
    // The key set before the loop must survive, bytes as well as length.
    EXPECT_EQ(std::memcmp(r.mgr()->ucDecryptKey, short_key, 5), 0);
    EXPECT_EQ(errors(), std::vector<std::string>{"MP4_SetFunctionConfig MP4_CMD_DECRYPT_KEY _iBufLen(" +
                                                 std::to_string(len) + ") is invalid"});
  }
  // Length 0: no key, no decryption.
  EXPECT_EQ(MP4_SetFunctionConfig(r.h, MP4_CMD_DECRYPT_KEY, key.data(), 0), 0);
  EXPECT_EQ(r.mgr()->iDecryptKeyLen, 0);
}

// Every handle kind against every command number: the first error line and
// the result; a handle of the wrong kind, a closed one or a foreign pointer
// (even one that starts with a kind tag) is refused without being used.
TEST(Config, EachCommandTakesOnlyItsKindOfHandle) {
  Recording rec("kinds.mp4");
  Reader rd(fixture("mp4_h264.mp4").string());
  ASSERT_NE(rec.h, nullptr);
  ASSERT_NE(rd.h, nullptr);
  // Opened and closed only to obtain an address that used to be a valid handle. No handle is
  // opened after closed_rd is closed, so neither address can become a live one again while the
  // loops run.
  void* closed_rec = MP4Rt_Open((test_dir() / "closed.mp4").c_str());
  ASSERT_NE(closed_rec, nullptr);
  MP4Rt_Close(closed_rec);
  void* closed_rd = MP4_Open(fixture("mp4_h264.mp4").c_str());
  ASSERT_NE(closed_rd, nullptr);
  MP4_Close(closed_rd);
  // Local arrays whose first word is a kind tag and whose other words are 0. Refusing them shows
  // that the tag alone does not make a pointer a handle.
  uint32_t fake_reader[64] = {kReaderHandleTag};
  uint32_t fake_recording[64] = {kRecordingHandleTag};
  uint32_t foreign[64] = {0x12345678};

  // For a handle, kOther means that neither group of commands accepts it; as a result of needs, it
  // means that no handle makes the command valid.
  enum Kind { kRec, kRd, kOther };
  struct Handle {
    const char* what;
    void* h;
    Kind kind;
  } handles[] = {{"recording", rec.h, kRec},
                 {"reader", rd.h, kRd},
                 {"closed recording", closed_rec, kOther},
                 {"closed reader", closed_rd, kOther},
                 {"foreign with reader tag", fake_reader, kOther},
                 {"foreign with recording tag", fake_recording, kOther},
                 {"foreign", foreign, kOther}};
  // Expected handle kind for each command, written with plain numbers so that the test also pins
  // the numbering of the commands.
  auto needs = [](int cmd) {
    switch (cmd) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 6:
      case 12: return kRec;
      case 7:
      case 9: return kRd;
      default: return kOther;  // no handle, or no command
    }
  };
  for (const Handle& h : handles) {
    // Goes past both ends of the commands that take a handle, 0 to 12, so unknown numbers are
    // covered too.
    for (int cmd = -2; cmd <= 14; ++cmd) {
      SCOPED_TRACE(std::string(h.what) + " cmd " + std::to_string(cmd));
      // Values that leave a recording as it was made.
      uint8_t buf[64] = {};
      const int32_t one = 1;
      // The buffer is zeroed, which matches the flags that start at 0; these two start at 1 and
      // need it written, since the same recording serves the whole loop.
      if (cmd == MP4_CMD_USERDATA || cmd == MP4_CMD_WRITE_AUDIO) std::memcpy(buf, &one, 4);
      clear_log();
      // The same buffer is input for the recording commands and output for the reader queries; it
      // is declared inside the loop so that each command starts from zeros.
      const int32_t res = MP4_SetFunctionConfig(h.h, cmd, buf, sizeof buf);
      const Kind want = needs(cmd);
      std::vector<std::string> errs = errors();
      // An unknown command gives the same line for a live, closed or foreign handle, so the
      // command number is judged before the handle.
      if (want == kOther) {
        EXPECT_EQ(res, -1);
        EXPECT_EQ(errs, std::vector<std::string>{"MP4_SetFunctionConfig UnKnow cmd = " + std::to_string(cmd)});
      } else if (want == h.kind) {
        EXPECT_EQ(res, 0);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(errs.empty()) << errs.front();
      } else {
        EXPECT_EQ(res, -1);
        EXPECT_EQ(errs, std::vector<std::string>{"MP4_SetFunctionConfig cmd = " + std::to_string(cmd) +
                                                 " needs an open " + (want == kRec ? "recording" : "reader") +
                                                 ", _pvFh(" + ptr_text(h.h) + ") is invalid"});
      }
    }
  }
  // A null buffer with a handle comes before the command.
  for (const Handle& h : handles) {
    clear_log();
    EXPECT_EQ(MP4_SetFunctionConfig(h.h, MP4_CMD_USERDATA, nullptr, 4), -1);
    // The same single line for all handles in the table, closed and foreign ones included: the
    // buffer is checked before the handle as well.
    EXPECT_EQ(errors(), std::vector<std::string>{"_pBuf((nil)) is invalid"});
  }
}

// Two lines are expected per refusal: first the reason from the path without handle, then the null
// handle itself. The buffer is valid in the loop, so only the command can be the cause; the list
// mixes commands that do work with a handle with the unknown -1 and 13.
TEST(Config, WithoutHandleOnlyTheRegistrationsAndDigests) {
  int32_t v = 1;
  for (int cmd : {-1, MP4_CMD_USERDATA, MP4_CMD_DECRYPT_KEY, MP4_CMD_GET_FILE_SIZE, MP4_CMD_GET_FILE_INFO,
                  MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM, 13}) {
    clear_log();
    EXPECT_EQ(MP4_SetFunctionConfig(nullptr, cmd, &v, 4), -1);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"MP4_SetFunctionConfigWithNoHandle UnKnow cmd = " + std::to_string(cmd),
                                        "_pvFh((nil)) is invalid"}));
  }
  clear_log();
  // The callback is passed as the buffer pointer itself, so a null one is refused as a missing
  // buffer although the command is valid here.
  EXPECT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_CONVERT_CALLBACK, nullptr, 0), -1);
  EXPECT_EQ(errors(), (std::vector<std::string>{"MP4_SetFunctionConfigWithNoHandle _pBuf((nil)) is invalid",
                                                "_pvFh((nil)) is invalid"}));
}

// Does nothing; the test needs only its address.
void on_recording(void*, void*) {}

TEST(Config, RegistrationsLogWhatTheyKeep) {
  int user = 0;
  void* cb = reinterpret_cast<void*>(&on_recording);
  clear_log();
  // Both callback commands take the pointer itself as the value, so the lengths 0 and -5 are
  // accepted without complaint.
  EXPECT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_CONVERT_CALLBACK, cb, 0), 0);
  EXPECT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_CONVERT_CALLBACK_USERDATA, &user, -5), 0);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "MP4_SetFunctionConfig MP4_CMD_REG_CONVERT_CALLBACK g_MP4PreConverSdvToMp4 = " + ptr_text(cb),
                "MP4_SetFunctionConfig MP4_CMD_REG_CONVERT_CALLBACK_USERDATA g_MP4PreConverSdvToMp4UserData = " +
                    ptr_text(&user)}));
  EXPECT_TRUE(errors().empty());

  S_FileOperate ops{};
  clear_log();
  // The expected line spells out 64, which also pins the size of S_FileOperate.
  EXPECT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &ops, sizeof ops), 0);
  EXPECT_EQ(messages(), std::vector<std::string>{"MP4_SetFunctionConfig MP4_CMD_REG_FILE_OPERATE _pBuf = " +
                                                 ptr_text(&ops) + " _iBufLen = 64"});
  clear_log();
  // Unlike the callback commands, this one refuses a negative length, and no success line may
  // appear.
  EXPECT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &ops, -1), -1);
  EXPECT_EQ(errors(),
            (std::vector<std::string>{"MP4_SetFunctionConfig MP4_CMD_REG_FILE_OPERATE _iBufLen(-1) is invalid",
                                      "_pvFh((nil)) is invalid"}));
  EXPECT_TRUE(messages().empty());
}

// File operations offered with a handle are not registered: the digest by
// registered operations still reads through the C runtime.
TEST(Config, FileOperationsWithAHandleAreNotRegistered) {
  S_FileOperate none{};
  ASSERT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &none, 0), 0);  // nothing registered
  S_FileOperate ops = stdio_file_ops();
  // The digest has to work with a table that lacks this function; the count of 1 at the end shows
  // that the table was used all the same.
  ops.pfnTell = nullptr;
  // The counters are shared by the whole program and must start from 0 for the checks on open
  // below.
  g_file_op_calls = {};
  Recording rec("ops.mp4");
  ASSERT_NE(rec.h, nullptr);
  clear_log();
  EXPECT_EQ(MP4_SetFunctionConfig(rec.h, MP4_CMD_REG_FILE_OPERATE, &ops, sizeof ops), -1);
  // 8 is the registration command itself: with a handle it counts as unknown, even for a live
  // recording.
  EXPECT_EQ(errors(), std::vector<std::string>{"MP4_SetFunctionConfig UnKnow cmd = 8"});
  S_MP4FileMD5 req{};
  std::snprintf(req.cFilePath, sizeof req.cFilePath, "%s", fixture("mp4_h264.mp4").c_str());
  EXPECT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE, &req, sizeof req), 0);
  // The digest succeeded without a call to the table's open function, so the refused table was not
  // kept.
  EXPECT_EQ(g_file_op_calls.open, 0);
  // Registered without handle, the same table is used.
  ASSERT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &ops, sizeof ops), 0);
  EXPECT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE, &req, sizeof req), 0);
  EXPECT_EQ(g_file_op_calls.open, 1);
  // Removes the registration again; it is tied to no handle and would otherwise reach later tests.
  ASSERT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &none, 0), 0);
}

TEST(Config, FileSizeQuery) {
  const std::string path = fixture("mp4_h264_bframes_aac.mp4").string();
  Reader rd(path);
  ASSERT_NE(rd.h, nullptr);
  const uint64_t size = std::filesystem::file_size(path);
  uint8_t out[16];
  // 0xAA marks the bytes the call must leave alone.
  std::memset(out, 0xAA, sizeof out);
  clear_log();
  EXPECT_EQ(MP4_SetFunctionConfig(rd.h, MP4_CMD_GET_FILE_SIZE, out, 16), 0);
  uint64_t got = 0;
  // Copied out because a byte array need not be aligned for a uint64_t.
  std::memcpy(&got, out, 8);
  EXPECT_EQ(got, size);
  EXPECT_EQ(out[8], 0xAA);  // 8 bytes at most
  EXPECT_EQ(messages(), std::vector<std::string>{"MP4_GetFileSize iRet = " + std::to_string(size)});
  // A short buffer gets the low bytes only.
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(MP4_SetFunctionConfig(rd.h, MP4_CMD_GET_FILE_SIZE, out, 3), 0);
  // Compares the first bytes in memory, the low ones on a little-endian machine: a size of
  // 0x012345 would arrive as 45 23 01.
  EXPECT_EQ(std::memcmp(out, &size, 3), 0);
  EXPECT_EQ(out[3], 0xAA);
  for (int32_t len : {0, -1, -8}) {
    std::memset(out, 0xAA, sizeof out);
    clear_log();
    EXPECT_EQ(MP4_SetFunctionConfig(rd.h, MP4_CMD_GET_FILE_SIZE, out, len), -1) << len;
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(errors(), std::vector<std::string>{"MP4_SetFunctionConfig MP4_CMD_GET_FILE_SIZE _iBufLen(" +
                                                 std::to_string(len) + ") is invalid"});
  }
}

TEST(Config, FileInfoQueryAsFfprobeReadsTheFile) {
  const std::string path = fixture("mp4_h264_bframes_aac.mp4").string();
  Reader rd(path);
  ASSERT_NE(rd.h, nullptr);
  S_MP4FileInfo info{};
  clear_log();
  ASSERT_EQ(MP4_SetFunctionConfig(rd.h, MP4_CMD_GET_FILE_INFO, &info, sizeof info), 0);
  EXPECT_EQ(info.ulFileSize, std::filesystem::file_size(path));
  // ffprobe_entry returns text, so whole numbers are compared as strings and the inexact ones
  // below as doubles with a tolerance.
  EXPECT_EQ(std::to_string(info.uiWidth), ffprobe_entry(path, "v", "width"));
  EXPECT_EQ(std::to_string(info.uiHeight), ffprobe_entry(path, "v", "height"));
  EXPECT_EQ(std::to_string(info.uiASampleRate), ffprobe_entry(path, "a", "sample_rate"));
  // ulDuration is in milliseconds and ffprobe reports seconds: 2000 is compared with 2.0, give or
  // take 0.05.
  EXPECT_NEAR(info.ulDuration / 1000.0, std::stod(ffprobe_entry(path, "v", "duration")), 0.05);
  // The bit rates are in kilobits per second and ffprobe reports bits, hence the division by 1000
  // on its side only.
  EXPECT_NEAR(static_cast<double>(info.uiABitRate), std::stod(ffprobe_entry(path, "a", "bit_rate")) / 1000, 2.0);
  EXPECT_NEAR(static_cast<double>(info.uiVBitRate), std::stod(ffprobe_entry(path, "v", "bit_rate")) / 1000, 2.0);
  EXPECT_NEAR(info.dFrameRate, 25.0, 0.01);
  char line[512];
  // The expected line is built from the returned values, so log and result must agree; the four
  // tabs are part of the text.
  std::snprintf(line, sizeof line,
                "MP4_GetFileInfo ulFileSize = %llu ulDuration = %llu uiVBitRate = %u\t\t\t\tdFrameRate = %.3f "
                "uiWidth = %u uiHeight = %u uiABitRate = %u uiASampleRate = %u",
                static_cast<unsigned long long>(info.ulFileSize), static_cast<unsigned long long>(info.ulDuration),
                info.uiVBitRate, info.dFrameRate, info.uiWidth, info.uiHeight, info.uiABitRate, info.uiASampleRate);
  EXPECT_EQ(messages(), std::vector<std::string>{line});

  // 16 bytes: file size and duration only.
  uint8_t part[48];
  std::memset(part, 0xAA, sizeof part);
  EXPECT_EQ(MP4_SetFunctionConfig(rd.h, MP4_CMD_GET_FILE_INFO, part, 16), 0);
  // The short answer must equal the start of the full one: the structure is cut off at the length,
  // not refused.
  EXPECT_EQ(std::memcmp(part, &info, 16), 0);
  EXPECT_EQ(part[16], 0xAA);
  for (int32_t len : {0, -48}) {
    clear_log();
    EXPECT_EQ(MP4_SetFunctionConfig(rd.h, MP4_CMD_GET_FILE_INFO, part, len), -1);
    EXPECT_EQ(errors(), std::vector<std::string>{"MP4_SetFunctionConfig MP4_CMD_GET_FILE_INFO _iBufLen(" +
                                                 std::to_string(len) + ") is invalid"});
  }

  // No audio track: the audio fields stay 0.
  Reader silent(fixture("mp4_h264.mp4").string());
  ASSERT_NE(silent.h, nullptr);
  S_MP4FileInfo v{};
  ASSERT_EQ(MP4_SetFunctionConfig(silent.h, MP4_CMD_GET_FILE_INFO, &v, sizeof v), 0);
  // A width above 0 shows that the structure was filled in, so the zeros below mean no audio
  // rather than no answer.
  EXPECT_GT(v.uiWidth, 0u);
  EXPECT_EQ(v.uiABitRate, 0u);
  EXPECT_EQ(v.uiASampleRate, 0u);
}

TEST(Config, DigestThroughTheNullHandle) {
  const std::string path = (test_dir() / "abc.txt").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  std::fclose(f);
  S_MP4FileMD5 req{};
  std::snprintf(req.cFilePath, sizeof req.cFilePath, "%s", path.c_str());
  EXPECT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_GET_FILE_MD5, &req, sizeof req), 0);
  // ucDigest holds the digest as lowercase hex text with a terminator, not as 16 raw bytes.
  EXPECT_STREQ(reinterpret_cast<const char*>(req.ucDigest), "900150983cd24fb0d6963f7d28e17f72");
  clear_log();
  std::snprintf(req.cFilePath, sizeof req.cFilePath, "%s", (test_dir() / "none").c_str());
  // The file does not exist, so the open fails. The reason is followed by the null-handle line, as
  // with the other refusals without handle.
  EXPECT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE, &req, sizeof req), -1);
  EXPECT_EQ(errors(),
            (std::vector<std::string>{" MP4_GetFileMD5 open file " + (test_dir() / "none").string() + " faild!",
                                      "_pvFh((nil)) is invalid"}));
}

}  // namespace
}  // namespace vnx::test
