/*
 * Runs the FFmpeg and GStreamer command line tools on a file and turns their output into values
 * that tests can compare. The functions build a shell command, run it and parse the text or raw
 * samples it prints. GStreamer pictures are piped through the same framemd5 run used for FFmpeg,
 * so the checksums of both decoders can be compared directly.
 */
#include "peers.h"

#include <cctype>
#include <sstream>
#include <string>

#include "test_paths.h"

namespace vnx::test {

namespace {

// Ends in "! " so that the caller can append the rest of its pipeline.
std::string audio_branch(const std::filesystem::path& file) {
  return "gst-launch-1.0 -q filesrc location='" + file.string() + "' ! qtdemux name=d d.audio_0 ! queue ! decodebin ! ";
}

bool is_md5(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

}  // namespace

FrameMd5s run_framemd5(const std::string& args, bool with_messages) {
  const std::string cmd =
      "ffmpeg -nostdin -v error " + args + " -f framemd5 - " + (with_messages ? "2>&1" : "2>/dev/null");
  std::string out;
  FrameMd5s r;
  // Bash is named explicitly because callers may use process substitution, which a plain sh need
  // not have. The whole command is quoted as one word for it.
  r.status = run("bash -c " + shell_word(cmd), &out);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, md5
    size_t commas = 0;
    for (char c : line) commas += c == ',' ? 1 : 0;
    // A frame line has six columns, hence five commas. Any other count leaves md5 empty, which
    // fails the check below and marks the result unclean.
    std::string md5 = commas == 5 ? line.substr(line.rfind(',') + 1) : std::string();
    // The columns are padded with spaces. For an empty string the search gives npos, and erasing
    // up to that is harmless.
    md5.erase(0, md5.find_first_not_of(' '));
    if (!is_md5(md5)) {
      r.clean = false;
      continue;
    }
    r.md5s.push_back(md5);
  }
  return r;
}

std::string ffprobe_csv(const std::filesystem::path& file, const std::string& what) {
  std::string out;
  // The exit status is not looked at, so a failed run shows up only as missing or partial output.
  run("ffprobe -v error " + what + " -of csv=p=0 " + q(file), &out);
  return out;
}

std::string ffprobe_entry(const std::filesystem::path& file, const char* stream, const char* entry) {
  // ":0" selects the first stream of the kind. The newline and any trailing comma of the CSV line
  // are then cut off, leaving the bare value.
  std::string out = ffprobe_csv(file, std::string("-select_streams ") + stream + ":0 -show_entries stream=" + entry);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

std::vector<std::string> gst_video_md5s(const std::filesystem::path& file, int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // Raw I420 frames have no header, so FFmpeg must be told the same size and pixel format that the
  // pipeline is made to output. A wrong size would cut the frames at the wrong places.
  const FrameMd5s r =
      run_framemd5("-f rawvideo -pix_fmt yuv420p -s " + size + " -i <(gst-launch-1.0 -q filesrc location=" + q(file) +
                   " ! qtdemux name=d d.video_0 ! queue ! decodebin ! videoconvert ! " +
                   "video/x-raw,format=I420,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                   " ! fdsink fd=1 2>/dev/null)");
  return r.status == 0 && r.clean ? r.md5s : std::vector<std::string>();
}

std::string gst_audio_s16(const std::filesystem::path& file) {
  std::string out;
  // Dithering and noise shaping are off because they would alter sample values and spoil exact
  // comparisons.
  const std::string cmd = audio_branch(file) +
                          "audioconvert dithering=none noise-shaping=none ! audio/x-raw,format=S16LE,channels=1 ! "
                          "fdsink fd=1 2>/dev/null";
  if (run(cmd, &out) != 0) return {};
  return out;
}

int64_t gst_audio_samples(const std::filesystem::path& file) {
  const std::string pcm = gst_audio_s16(file);
  // One channel of 16-bit samples takes 2 bytes each, so 3200 bytes are 1600 samples. A run that
  // gives no audio also returns -1.
  return pcm.empty() ? -1 : static_cast<int64_t>(pcm.size() / 2);
}

int gst_audio_resyncs(const std::filesystem::path& file) {
  // OpenAL's null output is a real audio sink that needs no sound device.
  std::string out;
  // The resync messages are debug output, so that category is turned up to level 4 and standard
  // error is merged into the captured text.
  const std::string cmd = "ALSOFT_DRIVERS=null GST_DEBUG=audiobasesink:4 " + audio_branch(file) +
                          "audioconvert ! audioresample ! openalsink 2>&1";
  if (run(cmd, &out) != 0) return -1;
  int n = 0;
  // Moving on by one after a hit keeps the search from finding the same place again.
  for (size_t at = 0; (at = out.find("resyncing", at)) != std::string::npos; ++at) ++n;
  return n;
}

}  // namespace vnx::test
