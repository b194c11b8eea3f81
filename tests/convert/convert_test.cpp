// SDV to MP4 conversion: through the filter library into the recording path, judged by FFmpeg
// against `varnex record` of the same file and against the source streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "peers.h"
#include "privstream/privstream.h"
#include "test_paths.h"
#include "varnex/varnex.h"

VNX_TEST_CAPTURE_LOG(200);

namespace {

namespace fs = std::filesystem;
namespace ps = vnx::privstream;
using vnx::test::fixture;
using vnx::test::q;
using vnx::test::run;

std::string varnex() { return q(vnx::test::bin_dir() / "varnex"); }

void pack(const std::string& args, const fs::path& in, const fs::path& sdv) {
  std::string out;
  ASSERT_EQ(run(varnex() + " pack --quiet " + args + " " + q(in) + " " + q(sdv) + " 2>&1", &out), 0) << out;
}

std::string probe(const fs::path& file, const std::string& entries);

// The MD5 of every decoded frame of one stream kind ("v" or "a") of a file. MP4 video is judged
// by the Annex B stream FFmpeg takes out of it: our samples carry no composition offsets, so
// FFmpeg's own timing of B-frame streams would drop frames.
std::vector<std::string> frame_md5s(const fs::path& file, const char* kind) {
  std::string input = "-i " + q(file);
  if (std::string(kind) == "v" && file.extension() == ".mp4") {
    const bool hevc = probe(file, "stream=codec_name").substr(0, 4) == "hevc";
    input = std::string(hevc ? "-f hevc" : "-f h264") + " -i <(ffmpeg -nostdin -v error -i " + q(file) +
            " -map 0:v -c copy -bsf:v " + (hevc ? "hevc_mp4toannexb -f hevc" : "h264_mp4toannexb -f h264") + " -)";
  }
  return vnx::test::run_framemd5(input + " -map 0:" + kind).md5s;
}

std::string probe(const fs::path& file, const std::string& entries) {
  std::string out;
  run("ffprobe -v quiet -show_entries " + entries + " -of default=nw=1:nk=1 " + q(file) + " 2>&1", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

fs::path concat(const fs::path& out, const std::vector<fs::path>& parts) {
  std::ofstream o(out, std::ios::binary);
  for (const auto& p : parts) {
    std::ifstream i(p, std::ios::binary);
    o << i.rdbuf();
  }
  return out;
}

// What the conversion callback sets on each conversion's recording.
struct Settings {
  std::string key;
  int split = 0;
  int aac = 0;
  int calls = 0;
  void* last_recording = nullptr;
};

void on_recording(void* recording, void* user) {
  auto* s = static_cast<Settings*>(user);
  ++s->calls;
  s->last_recording = recording;
  if (!s->key.empty())
    MP4_SetFunctionConfig(recording, MP4_CMD_DECRYPT_KEY, s->key.data(), static_cast<int32_t>(s->key.size()));
  if (s->split) MP4_SetFunctionConfig(recording, MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM, &s->split, 4);
  if (s->aac) MP4_SetFunctionConfig(recording, MP4_CMD_AUDIO_TRANSE_AAC, &s->aac, 4);
}

class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vnx::test::temp_dir();
    ASSERT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_CONVERT_CALLBACK, reinterpret_cast<void*>(&on_recording), 0),
              0);
    ASSERT_EQ(MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_CONVERT_CALLBACK_USERDATA, &settings_, 0), 0);
    vnx::test::LogCapture::instance().clear();
  }
  fs::path dir_;
  Settings settings_;
};

struct Source {
  const char* name;
  const char* video;
  const char* audio;  // nullptr: none
};

class ConvertEqualsRecord : public Convert, public ::testing::WithParamInterface<Source> {};
void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

// Conversion and `varnex record` of the same SDV file give the same video and audio frames.
TEST_P(ConvertEqualsRecord, SameFrames) {
  const Source& s = GetParam();
  const fs::path sdv = dir_ / "in.sdv";
  pack(s.audio ? std::string("--audio ") + q(fixture(s.audio)) : "", fixture(s.video), sdv);
  std::string out;
  ASSERT_EQ(run(varnex() + " record --quiet " + q(sdv) + " " + q(dir_ / "rec.mp4") + " 2>&1", &out), 0) << out;
  ASSERT_EQ(MP4_ConvertSdvToMp4(sdv.c_str(), (dir_ / "conv.mp4").c_str()), 0);
  EXPECT_EQ(settings_.calls, 1);
  const auto rec_v = frame_md5s(dir_ / "rec.mp4", "v");
  ASSERT_FALSE(rec_v.empty());
  EXPECT_EQ(frame_md5s(dir_ / "conv.mp4", "v"), rec_v);
  EXPECT_EQ(frame_md5s(fixture(s.video), "v"), rec_v);
  if (s.audio) {
    const auto rec_a = frame_md5s(dir_ / "rec.mp4", "a");
    EXPECT_FALSE(rec_a.empty());
    EXPECT_EQ(frame_md5s(dir_ / "conv.mp4", "a"), rec_a);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ConvertEqualsRecord,
                         ::testing::Values(Source{"h264_alaw", "h264_baseline.h264", "audio_8k.alaw"},
                                           Source{"h265_mulaw", "h265_main.h265", "audio_8k.mulaw"},
                                           Source{"h264_aac", "h264_high.h264", "audio_16k_mono.aac"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A height change half way: cam.mp4 and cam_1.mp4, each the frames of its own source; the same
// with every frame encrypted (the frame that starts the new file is decrypted once, not twice).
TEST_F(Convert, SplitsOnHeightChange) {
  const fs::path both = concat(dir_ / "both.h264", {fixture("h264_240.h264"), fixture("h264_180.h264")});
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const fs::path sub = dir_ / (encrypted ? "enc" : "plain");
    fs::create_directories(sub);
    pack(encrypted ? "--key secret" : "", both, sub / "in.sdv");
    settings_.split = 1;
    settings_.key = encrypted ? "secret" : "";
    EXPECT_EQ(MP4_ConvertSdvToMp4((sub / "in.sdv").c_str(), (sub / "cam.mp4").c_str()), 2);
    EXPECT_EQ(frame_md5s(sub / "cam.mp4", "v"), frame_md5s(fixture("h264_240.h264"), "v"));
    EXPECT_EQ(frame_md5s(sub / "cam_1.mp4", "v"), frame_md5s(fixture("h264_180.h264"), "v"));
    EXPECT_EQ(probe(sub / "cam_1.mp4", "stream=height"), "180");
    EXPECT_FALSE(fs::exists(sub / "cam_2.mp4"));
  }
  // without the split setting one file takes all frames
  settings_ = Settings{};
  EXPECT_EQ(MP4_ConvertSdvToMp4((dir_ / "plain" / "in.sdv").c_str(), (dir_ / "one.mp4").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir_ / "one_1.mp4"));
}

// The second file of a split cannot be made (a folder has its name): the conversion fails,
// and the first file still holds the frames before the change.
TEST_F(Convert, SplitFailsWhenTheNextFileCannotBeMade) {
  const fs::path both = concat(dir_ / "both.h264", {fixture("h264_240.h264"), fixture("h264_180.h264")});
  pack("", both, dir_ / "in.sdv");
  fs::create_directories(dir_ / "cam_1.mp4");
  settings_.split = 1;
  EXPECT_EQ(MP4_ConvertSdvToMp4((dir_ / "in.sdv").c_str(), (dir_ / "cam.mp4").c_str()), -1);
  EXPECT_EQ(frame_md5s(dir_ / "cam.mp4", "v"), frame_md5s(fixture("h264_240.h264"), "v"));
  EXPECT_FALSE(fs::exists(dir_ / "cam_2.mp4"));
}

TEST_F(Convert, TwelveSplitsNameFilesToTwelve) {
  std::vector<fs::path> parts;
  for (int i = 0; i < 13; ++i) parts.push_back(fixture(i % 2 ? "h264_180.h264" : "h264_240.h264"));
  const fs::path sdv = dir_ / "in.sdv";
  pack("", concat(dir_ / "all.h264", parts), sdv);
  settings_.split = 1;
  EXPECT_EQ(MP4_ConvertSdvToMp4(sdv.c_str(), (dir_ / "cam.mp4").c_str()), 13);
  const size_t frames = frame_md5s(fixture("h264_240.h264"), "v").size();
  EXPECT_EQ(frame_md5s(dir_ / "cam.mp4", "v").size(), frames);
  for (int i = 1; i <= 12; ++i)
    EXPECT_EQ(frame_md5s(dir_ / ("cam_" + std::to_string(i) + ".mp4"), "v").size(), frames) << i;
  EXPECT_FALSE(fs::exists(dir_ / "cam_13.mp4"));
  const auto msgs = vnx::test::LogCapture::instance().messages();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Split File Count = 13"), msgs.end());
}

// Plain frames, then encrypted ones that the key does not open: -100 (split mode too), and the
// file keeps the frames before the first one that failed.
TEST_F(Convert, WrongKeyStopsWithDecryptFailure) {
  pack("", fixture("h264_baseline.h264"), dir_ / "plain.sdv");
  pack("--key secret", fixture("h264_baseline.h264"), dir_ / "enc.sdv");
  ps::Reader plain, enc;
  ASSERT_EQ(plain.open((dir_ / "plain.sdv").string()), ps::Status::kOk);
  ASSERT_EQ(enc.open((dir_ / "enc.sdv").string()), ps::Status::kOk);
  ps::Writer w;
  ASSERT_EQ(w.open((dir_ / "mixed.sdv").string(), plain.head()), ps::Status::kOk);
  ps::FrameView a, b;
  for (int n = 0; plain.next(&a) == ps::Status::kOk && enc.next(&b) == ps::Status::kOk; ++n)
    ASSERT_EQ(w.write_raw(n < 25 ? a.bytes : b.bytes), ps::Status::kOk);
  ASSERT_EQ(w.close(), ps::Status::kOk);

  for (const int split : {0, 1}) {
    settings_.key = "not the key";
    settings_.split = split;
    const fs::path mp4 = dir_ / ("wrong" + std::to_string(split) + ".mp4");
    EXPECT_EQ(MP4_ConvertSdvToMp4((dir_ / "mixed.sdv").c_str(), mp4.c_str()), MP4_RES_DECRYPT_FAILED) << split;
    EXPECT_EQ(frame_md5s(mp4, "v").size(), 25u) << split;
  }
  const auto errs = vnx::test::LogCapture::instance().errors();
  EXPECT_NE(std::find(errs.begin(), errs.end(), "Decrypt Faild ,Please set real password"), errs.end());
  // the right key opens every frame
  settings_.key = "secret";
  settings_.split = 0;
  EXPECT_EQ(MP4_ConvertSdvToMp4((dir_ / "mixed.sdv").c_str(), (dir_ / "right.mp4").c_str()), 0);
  EXPECT_EQ(frame_md5s(dir_ / "right.mp4", "v"), frame_md5s(fixture("h264_baseline.h264"), "v"));
}

TEST_F(Convert, EmptyFileAndRefusals) {
  {
    ps::Writer w;
    ASSERT_EQ(w.open((dir_ / "empty.sdv").string(), ps::make_head(25, 320, 240, 21)), ps::Status::kOk);
    ASSERT_EQ(w.close(), ps::Status::kOk);
  }
  EXPECT_EQ(MP4_ConvertSdvToMp4((dir_ / "empty.sdv").c_str(), (dir_ / "empty.mp4").c_str()), 0);
  EXPECT_TRUE(fs::exists(dir_ / "empty.mp4"));
  EXPECT_EQ(settings_.calls, 1);
  const auto errs = vnx::test::LogCapture::instance().errors();
  EXPECT_NE(std::find(errs.begin(), errs.end(), "SievoGetData iReadLen=0."), errs.end());

  EXPECT_EQ(MP4_ConvertSdvToMp4(nullptr, (dir_ / "x.mp4").c_str()), -1);
  EXPECT_EQ(MP4_ConvertSdvToMp4((dir_ / "empty.sdv").c_str(), nullptr), -1);
  EXPECT_EQ(MP4_ConvertSdvToMp4((dir_ / "missing.sdv").c_str(), (dir_ / "x.mp4").c_str()), -1);
  EXPECT_FALSE(fs::exists(dir_ / "x.mp4"));
  // a path that does not fit the filter library's open parameters (it must end before 400)
  const fs::path deep = dir_ / std::string(200, 'd') / (std::string(200, 'f') + ".sdv");
  fs::create_directories(deep.parent_path());
  fs::copy_file(dir_ / "empty.sdv", deep);
  EXPECT_EQ(MP4_ConvertSdvToMp4(deep.c_str(), (dir_ / "deep.mp4").c_str()), -1);
  EXPECT_FALSE(fs::exists(dir_ / "deep.mp4"));
  EXPECT_EQ(settings_.calls, 1);
}

// An SDV file cut off inside a frame, or with a frame head overwritten: the frames before the
// damage are converted and counted, and the result says the input was damaged.
TEST_F(Convert, DamagedOrCutOffInputIsNotASuccess) {
  const fs::path sdv = dir_ / "whole.sdv";
  pack("", fixture("h264_baseline.h264"), sdv);
  const std::vector<uint8_t> bytes = vnx::test::read_file(sdv);
  // the offsets of the first 11 frames: the 88-byte head, then 32-byte frame heads
  std::vector<size_t> at = {88};
  while (at.size() < 11) {
    const uint8_t* h = bytes.data() + at.back();
    const size_t vlen = h[20] | h[21] << 8 | h[22] << 16 | size_t(h[23]) << 24;
    at.push_back(at.back() + 32 + vlen + size_t(h[24] | h[25] << 8) * size_t(h[26] | h[27] << 8));
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> sdv;
  };
  std::vector<Case> cases = {{"cut", {bytes.begin(), bytes.begin() + long(at[10] + 40)}}, {"overwritten", bytes}};
  cases[1].sdv[at[10]] = 0x77;  // the frame identifier of frame 11
  const std::vector<std::string> want = frame_md5s(fixture("h264_baseline.h264"), "v");
  ASSERT_GT(want.size(), 10u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = dir_ / (std::string(c.name) + ".sdv");
    const fs::path out = dir_ / (std::string(c.name) + ".mp4");
    ASSERT_TRUE(vnx::test::write_file(in, c.sdv));
    vnx::test::LogCapture::instance().clear();
    EXPECT_EQ(MP4_ConvertSdvToMp4(in.c_str(), out.c_str()), MP4_RES_INPUT_DAMAGED);
    const auto errs = vnx::test::LogCapture::instance().errors();
    EXPECT_NE(std::find(errs.begin(), errs.end(),
                        "the SDV data is damaged or cut off after 10 frames: the frames before were written"),
              errs.end());
    EXPECT_EQ(frame_md5s(out, "v"), std::vector<std::string>(want.begin(), want.begin() + 10));
    std::string said;
    EXPECT_EQ(run(varnex() + " convert " + q(in) + " " + q(dir_ / "tool.mp4") + " 2>&1", &said), 1);
    EXPECT_NE(said.find("damaged or cut off after 10 frames (at byte " + std::to_string(at[10]) + " of " +
                        std::to_string(c.sdv.size()) + ")"),
              std::string::npos)
        << said;
  }
}

// With --aac, G.711 and ADPCM audio become an AAC track that FFmpeg decodes without a word and
// that lasts as long as the video, within one AAC frame.
TEST_F(Convert, AacTranscodingThroughTheTool) {
  const struct {
    const char* audio;
    const char* format;
  } cases[] = {{"audio_8k.alaw", "alaw"}, {"audio_8k_adpcm.wav", "adpcm"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const fs::path sdv = dir_ / (std::string(c.format) + ".sdv");
    const fs::path mp4 = dir_ / (std::string(c.format) + ".mp4");
    pack("--audio " + q(fixture(c.audio)) + " --audio-format " + c.format, fixture("h264_baseline.h264"), sdv);
    std::string out;
    ASSERT_EQ(run(varnex() + " convert --aac " + q(sdv) + " " + q(mp4) + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("1 file(s) written"), std::string::npos) << out;
    EXPECT_EQ(probe(mp4, "stream=codec_name"), "h264\naac");
    std::string err;
    run("ffmpeg -nostdin -v error -i " + q(mp4) + " -map 0:a -f null - 2>&1", &err);
    EXPECT_EQ(err, "");
    const double v = std::stod(probe(mp4, "stream=duration").substr(0, probe(mp4, "stream=duration").find('\n')));
    const std::string all = probe(mp4, "stream=duration");
    const double a = std::stod(all.substr(all.find('\n') + 1));
    EXPECT_NEAR(a, v, 1024.0 / 8000) << all;
  }
}

// Packet MD5s of the video stream as stored (no decoding: encrypted samples stay as they are).
std::vector<std::string> packet_md5s(const fs::path& file) {
  std::string out;
  run("ffmpeg -nostdin -v error -i " + q(file) + " -map 0:v -c copy -f framemd5 - 2>/dev/null", &out);
  std::vector<std::string> md5;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') md5.push_back(line.substr(line.find_last_of(',') + 1));
  return md5;
}

// Encrypted frames with their audio inside the video sample, no key: stored whole, and --aac
// leaves them alone (the audio travels in the private sample, exactly as it came).
TEST_F(Convert, WholePrivateSamplesAreNotTranscoded) {
  const fs::path sdv = dir_ / "in.sdv";
  pack("--key secret --audio-in-video --audio " + q(fixture("audio_8k.alaw")), fixture("h264_baseline.h264"), sdv);
  std::string out;
  ASSERT_EQ(run(varnex() + " record --quiet " + q(sdv) + " " + q(dir_ / "rec.mp4") + " 2>&1", &out), 0) << out;
  ASSERT_EQ(run(varnex() + " convert --quiet --aac " + q(sdv) + " " + q(dir_ / "conv.mp4") + " 2>&1", &out), 0) << out;
  const auto rec = packet_md5s(dir_ / "rec.mp4");
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(packet_md5s(dir_ / "conv.mp4"), rec);
  EXPECT_EQ(probe(dir_ / "conv.mp4", "stream=codec_type"), probe(dir_ / "rec.mp4", "stream=codec_type"));
}

// A copy of the library and the tool in a folder without the run-time libraries.
class ConvertWithoutPlugins : public Convert {
 protected:
  void SetUp() override {
    Convert::SetUp();
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "lib");
    fs::copy_file(vnx::test::bin_dir() / "varnex", dir_ / "bin" / "varnex");
    fs::copy_file(fs::canonical(vnx::test::lib_dir() / "libvarnex.so.1"), dir_ / "lib" / "libvarnex.so.1");
    fs::copy_file(vnx::test::lib_dir() / "libTrelm.so", dir_ / "lib" / "libTrelm.so");
    pack("--audio " + q(fixture("audio_8k.alaw")), fixture("h264_baseline.h264"), dir_ / "in.sdv");
  }
  int convert(const std::string& opts, const fs::path& mp4, std::string* out) {
    // the copied folder only (sanitizer builds look up libraries through LD_LIBRARY_PATH)
    return run("env LD_LIBRARY_PATH=" + q(dir_ / "lib") + " TRELM_LOG_LEVEL=200 TRELM_LOG_FILE=- " +
                   q(dir_ / "bin" / "varnex") + " convert " + opts + " " + q(dir_ / "in.sdv") + " " + q(mp4) + " 2>&1",
               out);
  }
};

TEST_F(ConvertWithoutPlugins, MissingFilterLibraryFails) {
  std::string out;
  EXPECT_EQ(convert("", dir_ / "out.mp4", &out), 1);
  EXPECT_NE(out.find("Tips:load libSievoSDK.so failed, unnecessary error message, filter not be supported! errno="),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("SievoCreate failed, file="), std::string::npos) << out;
  EXPECT_NE(out.find("(result -1)"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir_ / "out.mp4"));
}

TEST_F(ConvertWithoutPlugins, MissingEncoderKeepsTheOriginalAudio) {
  fs::copy_file(vnx::test::lib_dir() / "libSievoSDK.so", dir_ / "lib" / "libSievoSDK.so");
  std::string out;
  EXPECT_EQ(convert("--aac", dir_ / "out.mp4", &out), 0) << out;
  EXPECT_NE(
      out.find("Tips:load libZQStreamEnc.so failed, unnecessary error message, transe aac not be supported!, errno="),
      std::string::npos)
      << out;
  EXPECT_EQ(probe(dir_ / "out.mp4", "stream=codec_name"), "h264\npcm_alaw");
  EXPECT_FALSE(frame_md5s(dir_ / "out.mp4", "a").empty());
}

// A filter library that claims more bytes than the frame buffer holds: refused, never read.
TEST_F(ConvertWithoutPlugins, FilterLengthBeyondTheBufferIsRefused) {
  fs::copy_file(fs::path(VARNEX_FAKE_PLUGINS) / "sievo" / "libSievoSDK.so", dir_ / "lib" / "libSievoSDK.so");
  std::string out;
  EXPECT_EQ(convert("", dir_ / "out.mp4", &out), 1) << out;
  EXPECT_NE(out.find("SievoGetData iReadLen=3145729."), std::string::npos) << out;
  EXPECT_NE(out.find("(result -1)"), std::string::npos) << out;
}

// A stream encoder without SE_TransEncode: the wrapper says so and no frame counts as
// transcoded (the audio is dropped, not written as AAC that is not there).
TEST_F(ConvertWithoutPlugins, MissingTranscodeEntryIsNoSuccess) {
  fs::copy_file(vnx::test::lib_dir() / "libSievoSDK.so", dir_ / "lib" / "libSievoSDK.so");
  fs::copy_file(fs::path(VARNEX_FAKE_PLUGINS) / "streamenc" / "libZQStreamEnc.so", dir_ / "lib" / "libZQStreamEnc.so");
  std::string out;
  // every frame's audio is lost, once reported by the wrapper, and the conversion says so
  EXPECT_EQ(convert("--aac", dir_ / "out.mp4", &out), 1) << out;
  EXPECT_NE(out.find(",CLS_StreamEncApi::SE_TransEncode"), std::string::npos) << out;
  EXPECT_EQ(out.find(",CLS_StreamEncApi::SE_TransEncode"), out.rfind(",CLS_StreamEncApi::SE_TransEncode")) << out;
  EXPECT_NE(out.find("the audio of some frames could not be written"), std::string::npos) << out;
  EXPECT_EQ(probe(dir_ / "out.mp4", "stream=codec_type"), "video");
  EXPECT_EQ(frame_md5s(dir_ / "out.mp4", "v"), frame_md5s(fixture("h264_baseline.h264"), "v"));
}

}  // namespace
