/*
 * Makes the pairs of files that the player tests compare: a recording by our own tools and
 * FFmpeg's mux of the same streams. Each step is a shell command; make_recording finds the
 * sources, packs them into one intermediate file, then records that, or has a recorder killed and
 * its file repaired. The twin is muxed last, straight from the sources. Nothing throws for a
 * failed step: the reason goes into the failure field, which callers must check before using the
 * paths.
 */
#include "recordings.h"

#include "test_paths.h"

namespace vnx::test {

namespace fs = std::filesystem;

const std::vector<RecordingCase> kRecordingCases = {
    {"h264_aac8k", "h264", "aac8k", Made::kRecorded},
    {"h264_aac16k", "h264", "aac16k", Made::kRecorded},
    {"h264_alaw", "h264", "alaw", Made::kRecorded},
    {"h264_mulaw", "h264", "mulaw", Made::kRecorded},
    {"h265_aac8k", "h265", "aac8k", Made::kRecorded},
    {"h265_alaw", "h265", "alaw", Made::kRecorded},
    {"h264_aac8k_repaired", "h264", "aac8k", Made::kRepaired},
    {"h264_aac8k_finished_often", "h264", "aac8k", Made::kFinishedOften},
    {"h264_alaw_finished_often_repaired", "h264", "alaw", Made::kFinishedRepaired},
    {"h265_aac8k_finished_often_repaired", "h265", "aac8k", Made::kFinishedRepaired},
};

// googletest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

namespace {

// -nostdin keeps FFmpeg off the test's input, and -y stops it from asking before it overwrites.
const std::string kFfmpeg = "ffmpeg -nostdin -hide_banner -v error -y ";

// The source of a kind, made by make_fixtures.sh; empty when it is not there.
fs::path source(const std::string& kind, std::string* failure) {
  const std::pair<const char*, const char*> files[] = {
      {"h264", "video.h264"},    {"h265", "video.h265"}, {"aac8k", "tone8k.aac"},
      {"aac16k", "tone16k.aac"}, {"alaw", "tone.alaw"},  {"mulaw", "tone.mulaw"},
  };
  for (const auto& [k, file] : files) {
    if (kind != k) continue;
    const fs::path p = fixture(std::string("peers/") + file);
    // An absent file gives both an empty path and a reason, so callers can test the path alone.
    if (!fs::exists(p)) *failure = p.string() + " is missing (scripts/make_fixtures.sh makes it)";
    return fs::exists(p) ? p : fs::path();
  }
  *failure = "no source of kind " + kind;
  return {};
}

// The twin: FFmpeg muxing the same streams (G.711 only goes into its QuickTime form).
std::string twin_command(const fs::path& video, const fs::path& audio, const std::string& kind, const fs::path& out) {
  std::string audio_in = q(audio);
  // Raw G.711 has no header, so format, rate and channel count must stand before its -i.
  if (kind == "alaw" || kind == "mulaw")
    audio_in = "-f " + kind + " -ar 8000 -ac 1 -i " + q(audio);
  else
    audio_in = "-i " + audio_in;
  // The elementary video stream is read at a stated 25 pictures a second: 150 pictures give six
  // seconds. -c copy keeps the streams' own bytes, so the two files differ only in their muxing.
  return kFfmpeg + "-framerate 25 -i " + q(video) + " " + audio_in + " -map 0 -map 1 -c copy " + q(out) + " 2>&1";
}

// A recorder process writing every frame, killed before it closes the file.
std::string killed_recorder(const fs::path& sdv, const fs::path& out, bool finish) {
  const fs::path log = out.string() + ".log";
  // Waits for a line "ready" in the log, at most 600 turns of 0.05 s, about 30 seconds, and stops
  // early if the recorder has died. The last grep decides the outcome; its status is kept in r
  // because kill and wait would overwrite it. SIGKILL cannot be caught, so the recorder gets no
  // chance to close the file.
  return "( " + q(bin_dir() / "varnex_repair_recorder") + " " + q(sdv) + " " + q(out) + " 0 0 1 " +
         (finish ? "1" : "0") + " hang >" + q(log) + " & p=$!; for i in $(seq 600); do grep -qx ready " + q(log) +
         " && break; kill -0 $p 2>/dev/null || break; sleep 0.05; done; grep -qx ready " + q(log) +
         "; r=$?; kill -9 $p; wait $p 2>/dev/null; exit $r ) 2>&1";
}

}  // namespace

Recording make_recording(const RecordingCase& c, const fs::path& dir) {
  Recording r;
  const fs::path video = source(c.video, &r.failure);
  if (video.empty()) return r;
  const fs::path audio = source(c.audio, &r.failure);
  if (audio.empty()) return r;
  const std::string audio_kind = c.audio;
  const bool g711 = audio_kind == "alaw" || audio_kind == "mulaw";
  const std::string tool = q(bin_dir() / "varnex");
  const fs::path sdv = dir / (std::string(c.name) + ".sdv"), killed = dir / (std::string(c.name) + "_killed.mp4");
  r.ours = dir / (std::string(c.name) + ".mp4");
  // Named after the streams, not the case: h264_aac8k and h264_aac8k_repaired share
  // h264_aac8k_ffmpeg.mp4.
  r.twin = dir / (std::string(c.video) + "_" + c.audio + "_ffmpeg" + (g711 ? ".mov" : ".mp4"));
  const std::string format = g711 ? audio_kind : std::string("adts");
  // The steps are joined by &&, so the first that fails ends the chain, and 2>&1 brings its
  // message into out.
  std::string steps = tool + " pack --quiet --audio " + q(audio) + " --audio-format " + format + " " + q(video) + " " +
                      q(sdv) + " 2>&1 && ";
  switch (c.made) {
    case Made::kRecorded: steps += tool + " record --quiet " + q(sdv) + " " + q(r.ours) + " 2>&1"; break;
    case Made::kFinishedOften:
      steps += tool + " record --quiet --finish-every " + q(sdv) + " " + q(r.ours) + " 2>&1";
      break;
    case Made::kRepaired:
    case Made::kFinishedRepaired:
      // The recorder writes to the killed path and repair reads it from there; only the repaired
      // file becomes r.ours.
      steps += killed_recorder(sdv, killed, c.made == Made::kFinishedRepaired) + " && " + tool + " repair --quiet " +
               q(killed) + " " + q(r.ours) + " 2>&1";
      break;
  }
  std::string out;
  if (run(steps, &out) != 0) {
    r.failure = "making " + r.ours.string() + " failed: " + out;
    return r;
  }
  // A twin already made in this directory by an earlier case is used again.
  if (!fs::exists(r.twin) && run(twin_command(video, audio, audio_kind, r.twin), &out) != 0) {
    r.failure = "FFmpeg could not mux " + r.twin.string() + ": " + out;
  }
  return r;
}

}  // namespace vnx::test
