#include "peers.h"

#include <string>

#include "test_paths.h"

namespace vnx::test {

namespace {

std::string audio_branch(const std::filesystem::path& file) {
  return "gst-launch-1.0 -q filesrc location='" + file.string() +
         "' ! qtdemux name=d d.audio_0 ! queue ! decodebin ! audioconvert ! ";
}

}  // namespace

int64_t gst_audio_samples(const std::filesystem::path& file) {
  std::string out;
  const std::string cmd = "set -o pipefail; " + audio_branch(file) +
                          "audio/x-raw,format=S16LE,channels=1 ! fdsink fd=1 2>/dev/null | wc -c";
  if (run("bash -c \"" + cmd + "\"", &out) != 0) return -1;
  return std::stoll(out) / 2;
}

int gst_audio_resyncs(const std::filesystem::path& file) {
  // OpenAL's null output is a real audio sink that needs no sound device.
  std::string out;
  const std::string cmd =
      "ALSOFT_DRIVERS=null GST_DEBUG=audiobasesink:4 " + audio_branch(file) + "audioresample ! openalsink 2>&1";
  if (run(cmd, &out) != 0) return -1;
  int n = 0;
  for (size_t at = 0; (at = out.find("resyncing", at)) != std::string::npos; ++at) ++n;
  return n;
}

}  // namespace vnx::test
