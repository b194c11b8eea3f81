// varnex convert: an SDV file into MP4 through MP4_ConvertSdvToMp4 and the filter library.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "varnex/varnex.h"

namespace vnx::tool {

extern const Command kConvertCommand;

namespace {

namespace fs = std::filesystem;

struct Settings {
  std::string key;
  bool split = false, aac = false, no_audio = false, hvc1 = false;
  bool refused = false;  // a setting the recording did not take
};

bool set_int(void* h, int cmd, std::int32_t v) { return MP4_SetFunctionConfig(h, cmd, &v, sizeof v) == 0; }

// Called by the library with each conversion's recording, before its first frame.
void apply_settings(void* recording, void* user) {
  auto* s = static_cast<Settings*>(user);
  bool ok = true;
  if (!s->key.empty())
    ok &= MP4_SetFunctionConfig(recording, MP4_CMD_DECRYPT_KEY, s->key.data(),
                                static_cast<std::int32_t>(s->key.size())) == 0;
  if (s->split) ok &= set_int(recording, MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM, 1);
  if (s->aac) ok &= set_int(recording, MP4_CMD_AUDIO_TRANSE_AAC, 1);
  if (s->no_audio) ok &= set_int(recording, MP4_CMD_WRITE_AUDIO, 0);
  if (s->hvc1) ok &= MP4Rt_SetHevcCodecTag(recording, HEVC_ENCODE_TYPE_HVC1) == 0;
  if (!ok) s->refused = true;
}

// Where the filter library has got to in the SDV file: the position of the descriptor this
// process holds open on it.
std::uint64_t read_position(const fs::path& sdv) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    const fs::path target = fs::read_symlink(e.path(), lec);
    if (lec || target != sdv) continue;
    std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
    std::string word;
    std::uint64_t pos = 0;
    while (info >> word)
      if (word == "pos:" && info >> pos) return pos;
  }
  return 0;
}

struct Scan {
  std::uint64_t frames = 0;
  std::uint64_t whole_end = 88;  // where the last whole frame ends
  std::uint32_t first_ms = 0, last_ms = 0;
  unsigned fps = 25;
};

// Frame count and time span from the frame headers alone (marker frames left out).
Scan scan_frames(const std::string& path) {
  Scan s;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  // Headers only, but a seek between each two: a large buffer keeps the reads few.
  std::vector<char> buffer(1u << 20);
  std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  unsigned char head[88];
  if (std::fread(head, 1, sizeof head, f) == sizeof head) {
    const unsigned fps = head[0] | head[1] << 8;
    if (fps >= 1 && fps <= 240) s.fps = fps;
    unsigned char h[32];
    std::uint64_t pos = sizeof head;
    const std::uint64_t size = [&] {
      std::error_code ec;
      const std::uint64_t n = fs::file_size(path, ec);
      return ec ? 0 : n;
    }();
    while (std::fread(h, 1, sizeof h, f) == sizeof h) {
      auto u32 = [&](int o) { return std::uint32_t(h[o] | h[o + 1] << 8 | h[o + 2] << 16 | std::uint32_t(h[o + 3]) << 24); };
      const std::uint32_t no = u32(12), ts = u32(16);
      const std::uint64_t rest = std::uint64_t(u32(20)) + std::uint64_t(h[24] | h[25] << 8) * (h[26] | h[27] << 8);
      // a frame cut off by the end of the file, or without its identifier, is not one
      if (u32(0) != MP4_FRAME_ID || rest > size || pos + sizeof h + rest > size) break;
      pos += sizeof h + rest;
      s.whole_end = pos;
      if (no != 0) {
        if (s.frames++ == 0) s.first_ms = ts;
        s.last_ms = ts;
      }
      if (rest > (1ull << 40) || fseeko(f, static_cast<off_t>(rest), SEEK_CUR) != 0) break;
    }
  }
  std::fclose(f);
  return s;
}

// The names the library gives split files: cam.mp4, cam_1.mp4, cam_2.mp4, ...
std::string split_name(const std::string& first, int index) {
  const std::size_t base = first.find_last_of("/\\") == std::string::npos ? 0 : first.find_last_of("/\\") + 1;
  const std::size_t dot = first.rfind('.');
  if (dot == std::string::npos || dot < base) return {};
  return first.substr(0, dot) + "_" + std::to_string(index) + first.substr(dot);
}

const char* result_text(int r) {
  switch (r) {
    case MP4_RES_DECRYPT_FAILED: return "a frame could not be decrypted with this key; the frames before it were converted";
    case MP4_RES_AUDIO_LOST: return "the audio of some frames could not be written; the video was converted";
    case -1: return "the SDV file, the filter library or the output could not be opened";
    default: return "the last frame could not be written";
  }
}

}  // namespace

int run_convert(const Args& args) {
  const std::string& in = args.positional[0];
  const std::string& out = args.positional[1];
  Settings st;
  if (const int rc = get_key(args, &st.key); rc != kExitOk) return rc;
  st.split = args.has("split");
  st.aac = args.has("aac");
  st.no_audio = args.has("no-audio");
  st.hvc1 = args.has("hvc1");
  std::error_code ec;
  const std::uint64_t total = fs::file_size(in, ec);
  if (ec) {
    error(args, "cannot read " + in);
    return kExitFailed;
  }
  const fs::path canonical_in = fs::canonical(in, ec);

  MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_CONVERT_CALLBACK, reinterpret_cast<void*>(&apply_settings), 0);
  MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_CONVERT_CALLBACK_USERDATA, &st, 0);

  std::atomic<bool> done{false};
  std::thread watcher;
  const bool draw = ::isatty(STDERR_FILENO) == 1 && !args.has("quiet");
  Progress progress("converting", total);
  if (draw) {
    watcher = std::thread([&] {
      while (!done.load()) {
        progress.update(read_position(canonical_in));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  const int r = MP4_ConvertSdvToMp4(in.c_str(), out.c_str());
  done = true;
  if (watcher.joinable()) watcher.join();
  if (r >= 0) progress.update(total);
  progress.finish();
  std::fill(st.key.begin(), st.key.end(), '\0');

  if (st.refused) warn(args, "the recording refused a setting");
  std::vector<std::string> files;
  if (r >= 0 && fs::exists(out)) files.push_back(out);
  for (int i = 1; st.split && i < r; ++i)
    if (const std::string n = split_name(out, i); !n.empty()) files.push_back(n);
  if (r == MP4_RES_INPUT_DAMAGED) {
    const Scan sc = scan_frames(in);
    error(args, in + ": damaged or cut off after " + std::to_string(sc.frames) + " frames (at byte " +
                    std::to_string(sc.whole_end) + " of " + std::to_string(total) + "); " + out +
                    " holds the frames before it (result " + std::to_string(r) + ")");
    return kExitFailed;
  }
  if (r < 0) {
    error(args, in + ": " + result_text(r) + " (result " + std::to_string(r) + ")");
    return kExitFailed;
  }
  const bool summary = args.has("json") || !args.has("quiet");
  const Scan sc = summary ? scan_frames(in) : Scan{};
  const double seconds = sc.frames == 0 ? 0.0 : (sc.last_ms - sc.first_ms) / 1000.0 + 1.0 / sc.fps;
  if (args.has("json")) {
    std::printf("{\"input\":\"%s\",\"files\":[", json_text(in).c_str());
    for (std::size_t i = 0; i < files.size(); ++i) std::printf("%s\"%s\"", i ? "," : "", json_text(files[i]).c_str());
    std::printf("],\"frames\":%llu,\"duration\":%.3f,\"result\":%d}\n", static_cast<unsigned long long>(sc.frames),
                seconds, r);
  } else if (!args.has("quiet")) {
    std::printf("%zu file(s) written:", files.size());
    for (const auto& f : files) std::printf(" %s", f.c_str());
    std::printf("\n%llu frames, %.3f s\n", static_cast<unsigned long long>(sc.frames), seconds);
  }
  return kExitOk;
}

const Command kConvertCommand = {
    "convert",
    "convert an SDV file to MP4 through the filter library",
    "[options] SDV MP4",
    "SDV is read through libSievoSDK.so frame by frame and recorded into MP4. With --split a\n"
    "change of the video coding or picture height starts a new file: MP4, then NAME_1.EXT, ...",
    {
        {"key", "TEXT", "decryption key of encrypted frames"},
        {"key-file", "FILE", "the same, with the key in the first line of FILE"},
        {"split", nullptr, "start a new file when the video parameters change"},
        {"aac", nullptr, "transcode the audio to AAC (through libZQStreamEnc.so)"},
        {"no-audio", nullptr, "write no audio track"},
        {"hvc1", nullptr, "tag H.265 video hvc1 instead of hev1"},
        {"json", nullptr, "print the summary as one JSON object"},
        {"quiet", nullptr, "print nothing on success"},
    },
    2,
    run_convert,
};

}  // namespace vnx::tool
