// varnex convert: an SDV file into MP4 through MP4_ConvertSdvToMp4 and the filter library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "mp4_shape.h"
#include "privstream/privstream.h"
#include "varnex/varnex.h"

namespace vnx::tool {

extern const Command kConvertCommand;

namespace {

namespace fs = std::filesystem;
namespace ps = vnx::privstream;

struct Settings {
  vnx::SecretBytes key;
  bool split = false, aac = false, no_audio = false, hvc1 = false;
  bool refused = false;  // a setting the recording did not take
};

bool set_int(void* h, int cmd, std::int32_t v) { return MP4_SetFunctionConfig(h, cmd, &v, sizeof v) == 0; }

// Called by the library with each conversion's recording, before its first frame.
void apply_settings(void* recording, void* user) {
  auto* s = static_cast<Settings*>(user);
  bool ok = true;
  if (!s->key.empty())
    ok &= MP4_SetFunctionConfig(recording, MP4_CMD_DECRYPT_KEY, const_cast<std::uint8_t*>(s->key.data()),
                                static_cast<std::int32_t>(s->key.size())) == 0;
  if (s->split) ok &= set_int(recording, MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM, 1);
  if (s->aac) ok &= set_int(recording, MP4_CMD_AUDIO_TRANSE_AAC, 1);
  if (s->no_audio) ok &= set_int(recording, MP4_CMD_WRITE_AUDIO, 0);
  if (s->hvc1) ok &= MP4Rt_SetHevcCodecTag(recording, HEVC_ENCODE_TYPE_HVC1) == 0;
  if (!ok) s->refused = true;
}

// The descriptor the filter library holds open on the SDV file, -1 when none (yet). This tool's
// own ones on the same file are left out: `own`, and standard input when the SDV file comes in
// on it (the library opens it anew, as /dev/stdin).
int sdv_descriptor(const fs::path& sdv, int own) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    const fs::path target = fs::read_symlink(e.path(), lec);
    if (lec || target != sdv) continue;
    const int fd = std::atoi(e.path().filename().c_str());
    if (fd != own && fd != STDIN_FILENO) return fd;
  }
  return -1;
}

// Where the filter library has got to in the SDV file: the position of that descriptor.
std::uint64_t read_position(const fs::path& sdv, int own) {
  const int fd = sdv_descriptor(sdv, own);
  if (fd < 0) return 0;
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string word;
  std::uint64_t pos = 0;
  while (info >> word)
    if (word == "pos:" && info >> pos) return pos;
  return 0;
}

// Stops a conversion at the next read of the filter library: its descriptor on the SDV file
// is pointed at an empty file, so the library sees the end of its input, writes what it has
// and finishes the MP4 file as at any end.
bool cut_input(const fs::path& sdv, int own) {
  const int fd = sdv_descriptor(sdv, own);
  if (fd < 0) return false;
  const int empty = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (empty < 0) return false;
  const bool ok = ::dup2(empty, fd) == fd;
  ::close(empty);
  return ok;
}

// Video frames in a finished MP4 file, as the playback calls read them.
std::uint64_t frames_in(const std::string& mp4) {
  void* h = MP4_Open(mp4.c_str());
  if (h == nullptr) return 0;
  const std::uint32_t cap = std::max<std::uint32_t>(MP4_GetMaxPrivateFrameSize(h), 2u << 20);
  std::vector<std::uint8_t> buf(cap);
  std::uint64_t n = 0;
  while (MP4_Read(h, buf.data(), cap) == 0) {
    S_FrameHeader fh;
    std::memcpy(&fh, buf.data(), sizeof fh);
    n += fh.u32VStreamLen != 0 ? 1 : 0;
  }
  MP4_Close(h);
  return n;
}

struct Scan {
  std::uint64_t frames = 0;
  std::uint32_t first_ms = 0, last_ms = 0;
  unsigned fps = 25;
  // Where the file stops being readable, and why; kEnd for a whole file.
  ps::Status status = ps::Status::kEnd;
  std::uint64_t stopped_at = 0;
};

// Frame count and time span (marker frames left out), and whether the file open on `fd` reads
// to its end. Gives up (with what it has) once `stop` is set.
Scan scan_frames(int fd, const std::atomic<bool>& stop) {
  Scan s;
  if (fd < 0) {
    s.status = ps::Status::kIoError;
    return s;
  }
  // Headers only, each read where it lies: the frames between them are not read again.
  auto read_at = [fd](std::uint8_t* p, std::size_t n, std::uint64_t at) {
    while (n > 0) {
      const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
      at += static_cast<std::uint64_t>(r);
    }
    return true;
  };
  struct stat st {};
  const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::uint8_t head[ps::kHeadSize];
  if (!read_at(head, sizeof head, 0)) {
    s.status = ps::Status::kBadHead;
    return s;
  }
  const SDVFileHead h = ps::decode_head(head);
  if (h.FrameRate >= 1 && h.FrameRate <= 240) s.fps = h.FrameRate;
  std::uint64_t at = ps::kHeadSize;
  std::uint8_t raw[ps::kFrameHeaderSize];
  // The checks of the private stream reader, on the headers.
  while (at < size && !stop.load(std::memory_order_relaxed)) {
    s.stopped_at = at;
    if (size - at < ps::kFrameHeaderSize || !read_at(raw, sizeof raw, at)) {
      s.status = ps::Status::kTruncated;
      break;
    }
    const S_FrameHeader fh = ps::decode_frame_header(raw);
    const std::uint64_t total = ps::declared_frame_size(fh);
    if (fh.u32FrameID != MP4_FRAME_ID) {
      s.status = ps::Status::kBadFrameId;
      break;
    }
    if (total > ps::kMaxFrameSize || fh.u32FrameSize != total) {
      s.status = ps::Status::kBadLength;
      break;
    }
    if (total > size - at) {
      s.status = ps::Status::kTruncated;
      break;
    }
    if (fh.u32FrameNO != 0) {
      if (s.frames++ == 0) s.first_ms = fh.u32TimeStamp;
      s.last_ms = fh.u32TimeStamp;
    }
    at += total;
    s.stopped_at = at;
  }
  return s;
}

// The names the library gives split files: cam.mp4, cam_1.mp4, cam_2.mp4, ...
std::string split_name(const std::string& first, int index) {
  const std::size_t base = first.find_last_of("/\\") == std::string::npos ? 0 : first.find_last_of("/\\") + 1;
  const std::size_t dot = first.rfind('.');
  if (dot == std::string::npos || dot < base) return {};
  return first.substr(0, dot) + "_" + std::to_string(index) + first.substr(dot);
}

// The files a conversion to `first` left where the library gives no count of them (stopped,
// or failed): `first` if it is there, then its split files up to the first one missing.
std::vector<std::string> files_made(const std::string& first, bool split) {
  std::vector<std::string> made;
  if (fs::exists(first)) made.push_back(first);
  for (int i = 1; split && i < 100; ++i) {
    const std::string n = split_name(first, i);
    if (n.empty() || !fs::exists(n)) break;
    made.push_back(n);
  }
  return made;
}

// The folder a new file `path` goes into.
std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int run_convert(const Args& args) {
  const std::string& out = args.positional[1];
  Settings st;
  if (const int rc = get_key(args, &st.key); rc != kExitOk) return rc;
  st.split = args.has("split");
  st.aac = args.has("aac");
  st.no_audio = args.has("no-audio");
  st.hvc1 = args.has("hvc1");
  if (const int rc = refuse_same_file(args, {args.positional[0]}, {out}); rc != kExitOk) return rc;
  Input input;
  if (const int rc = open_input(args, true, &input); rc != kExitOk) return rc;
  const std::string& in = input.name();
  std::error_code ec;
  const std::uint64_t total = fs::file_size(input.path(), ec);
  const fs::path canonical_in = fs::canonical(input.path(), ec);

  varnex_register_convert_callback(apply_settings, &st);

  catch_interrupts("the conversion " + out + " has no movie box yet: 'varnex repair " + out +
                   " REPAIRED.mp4' rebuilds it");
  std::mutex done_lock;
  std::condition_variable done_changed;
  bool done = false;  // under done_lock
  std::atomic<bool> cut{false};
  const bool draw = ::isatty(STDERR_FILENO) == 1 && !args.has("quiet");
  Progress progress("converting", total);
  // The check of the input after the conversion reads the frame headers, one system call each:
  // it runs beside the conversion instead of after it (the input is a file that nothing writes).
  // Its descriptor stays open until the end, so that the watcher never takes it, or a number
  // it had, for the filter library's.
  const int scan_fd = ::open(input.path().c_str(), O_RDONLY | O_CLOEXEC);
  Scan sc;
  std::atomic<bool> scan_stop{false};
  std::thread watcher([&] {
    std::unique_lock<std::mutex> lock(done_lock);
    for (int tick = 0; !done; ++tick) {
      lock.unlock();
      if (interrupted() && !cut.load()) cut = cut_input(canonical_in, scan_fd);
      if (draw && tick % 10 == 0) {
        // The filter library's descriptor reaches the end before the file is finished: the
        // bar reaches 100 % only when the conversion has ended.
        const std::uint64_t pos = read_position(canonical_in, scan_fd);
        if (pos < total) progress.update(pos);
      }
      lock.lock();
      // Woken at once when the conversion ends, so it is not kept waiting for the next tick.
      done_changed.wait_for(lock, std::chrono::milliseconds(10), [&done] { return done; });
    }
  });
  std::thread scanner([&] { sc = scan_frames(scan_fd, scan_stop); });
  const int r = MP4_ConvertSdvToMp4(input.path().c_str(), out.c_str());
  // Without a conversion to check, the scan is not waited for.
  if (r == -1 || interrupted()) scan_stop = true;
  scanner.join();
  {
    std::lock_guard<std::mutex> g(done_lock);
    done = true;
  }
  done_changed.notify_all();
  watcher.join();
  if (scan_fd >= 0) ::close(scan_fd);
  const bool stopped = interrupted();
  release_interrupts();
  if (r >= 0 && !stopped) {
    progress.complete();
  } else {
    progress.finish();
  }
  st.key.clear();

  if (st.refused) warn(args, "the recording refused a setting");
  std::vector<std::string> files;
  if (r >= 0 && fs::exists(out)) files.push_back(out);
  for (int i = 1; st.split && i < r; ++i)
    if (const std::string n = split_name(out, i); !n.empty()) files.push_back(n);
  if (stopped) {
    std::uint64_t frames = 0;
    for (const std::string& f : files_made(out, st.split)) frames += frames_in(f);
    report_interrupted(args, frames, out);
    if (args.has("json")) {
      std::printf("{\"error\":\"interrupted\",\"file\":\"%s\",\"frames\":%llu}\n", json_text(in).c_str(),
                  static_cast<unsigned long long>(frames));
    }
    return kExitFailed;
  }
  // A file the conversion wrote but could not finish (its last samples or its movie box):
  // the library says -1, and the file shows it.
  const auto unfinished = [&](const std::vector<std::string>& list) -> int {
    for (const auto& f : list) {
      if (const std::string why = unfinished_reason(f); !why.empty()) {
        return fail(args, f, "the conversion " + f + " could not be finished: " + why);
      }
    }
    return kExitOk;
  };
  if (r == -1) {
    if (const int rc = unfinished(files_made(out, st.split)); rc != kExitOk) return rc;
    // Name the file at fault: the output's folder, else the input.
    const std::string dir = folder_of(out);
    struct stat ds {};
    if (::stat(dir.c_str(), &ds) != 0) return fail(args, out, "cannot create " + out + ": " + reason(errno));
    if (!S_ISDIR(ds.st_mode)) return fail(args, out, "cannot create " + out + ": " + reason(ENOTDIR));
    if (::access(dir.c_str(), W_OK) != 0) return fail(args, out, "cannot create " + out + ": " + reason(errno));
    struct stat os {};
    if (::stat(out.c_str(), &os) == 0 && S_ISDIR(os.st_mode)) {
      return fail(args, out, "cannot create " + out + ": " + reason(EISDIR));
    }
    return fail(args, in,
                "cannot convert " + in +
                    ": the filter library (libSievoSDK.so) is missing or cannot read it "
                    "(result -1); -v shows the library's log");
  }
  if (r == MP4_RES_INPUT_DAMAGED || (r >= 0 && sc.status != ps::Status::kEnd)) {
    if (sc.frames == 0) {
      return fail(args, in,
                  "cannot convert " + in + ": not an SDV file (" + ps::status_text(sc.status) + " at byte " +
                      std::to_string(sc.stopped_at) + ")");
    }
    return fail(args, in,
                in + ": damaged or cut off after " + std::to_string(sc.frames) + " frames (at byte " +
                    std::to_string(sc.stopped_at) + " of " + std::to_string(total) + "); " + out +
                    " holds the frames before it (result " + std::to_string(r) + ")");
  }
  if (r == MP4_RES_AUDIO_LOST) {
    return fail(args, in,
                in + ": the audio of some frames could not be written; the video was converted (result " +
                    std::to_string(r) + ")");
  }
  if (r < 0) {
    return fail(
        args, in,
        "cannot convert " + in + " completely: " + varnex_result_text(r) + " (result " + std::to_string(r) + ")");
  }
  if (sc.frames == 0) return fail(args, in, in + " holds no frame that could be converted");
  if (const int rc = unfinished(files); rc != kExitOk) return rc;
  const double seconds = (sc.last_ms - sc.first_ms) / 1000.0 + 1.0 / sc.fps;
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
    "SDV is read through libSievoSDK.so frame by frame and recorded into MP4 ('-': standard\n"
    "input). With --split a change of the video coding or picture height starts a new file: MP4,\n"
    "then NAME_1.EXT, ... Ctrl-C (SIGINT) or SIGTERM stops at the next frame and finishes the\n"
    "file; a second one ends at once.",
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
