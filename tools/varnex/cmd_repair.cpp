// varnex repair: rebuilds a recording whose recorder died before closing it, through
// MP4_RepairFileEx, into a new file; the damaged file is left as it is.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli.h"
#include "varnex/varnex.h"

namespace vnx::tool {

// Hands a damaged recording and an output name to the library's repair call and reports the
// outcome. run_repair checks that the two names are not the same file, opens the input, calls
// MP4_RepairFileEx once and then reads the TRepairInfo passed to it, after a failure as well as a
// success. counts turns that record into the wording shared by the plain summary and one of the
// errors, while --json prints the figures track by track.
extern const Command kRepairCommand;  // named by main.cpp

namespace {

bool is_video(const TRepairTrack& t) { return t.uiHandler == 0x76696465u; }  // "vide"

// "500 of 500 video samples, 1000 audio samples, 0 bytes left unused"
std::string counts(const TRepairInfo& info) {
  std::string text;
  char part[96];
  // Bounded by the array size as well as the reported count, so a larger count cannot lead past
  // astTracks.
  for (uint32_t i = 0; i < info.uiTrackCount && i < MP4_REPAIR_MAX_TRACKS; ++i) {
    const TRepairTrack& t = info.astTracks[i];
    if (is_video(t) || t.uiDamaged != 0) {
      // The total is the recovered samples plus the damaged ones: 498 and 2 print as "498 of 500".
      // Audio gets this long form only when some of it was damaged.
      std::snprintf(part, sizeof part, "%u of %u %s samples, ", t.uiSamples, t.uiSamples + t.uiDamaged,
                    is_video(t) ? "video" : "audio");
    } else {
      std::snprintf(part, sizeof part, "%u audio samples, ", t.uiSamples);
    }
    text += part;
  }
  std::snprintf(part, sizeof part, "%llu bytes left unused", static_cast<unsigned long long>(info.ulUnusedBytes));
  return text + part;
}

int run_repair(const Args& args) {
  const std::string& out = args.positional[1];
  // Comes before the repair call, which is given out as the file to write.
  if (const int rc = refuse_same_file(args, {args.positional[0]}, {out}); rc != kExitOk) return rc;
  Input input;
  if (const int rc = open_input(args, true, &input); rc != kExitOk) return rc;
  const std::string& damaged = input.name();
  struct stat in_st {
  }, out_st{};
  ::stat(input.path().c_str(), &in_st);
  // Zeroed, so a track count above 0 after a failed call shows that the library had found tracks
  // before it gave up.
  TRepairInfo info{};
  const uint32_t options = args.has("give-back-space") ? MP4_REPAIR_GIVE_BACK_SPACE : 0;
  if (MP4_RepairFileEx(input.path().c_str(), out.c_str(), options, &info) != 0) {
    if (info.uiTrackCount > 0)
      return fail(args, damaged, damaged + ": nothing could be recovered (" + counts(info) + ")");
    // Tell a folder that cannot take the output from an input that is no recording.
    const std::string dir = out.find('/') == std::string::npos ? "." : out.substr(0, out.find_last_of('/') + 1);
    // The folder is the output name up to its last slash: "a/b.mp4" gives "a/", and a bare "b.mp4"
    // gives ".". access sets the errno that the message reports.
    if (::access(dir.c_str(), W_OK) != 0) {
      return fail(args, out, "cannot create " + out + ": " + reason(errno));
    }
    return fail(args, damaged, damaged + ": not a recording that can be repaired (-v shows the library's log)");
  }
  ::stat(out.c_str(), &out_st);
  // --json is looked at before --quiet, so the object is printed even when both are given.
  if (args.has("json")) {
    std::string tracks;
    for (uint32_t i = 0; i < info.uiTrackCount && i < MP4_REPAIR_MAX_TRACKS; ++i) {
      const TRepairTrack& t = info.astTracks[i];
      char one[160];
      // The comma goes before each entry but the first, so the list needs no trimming at its end.
      std::snprintf(one, sizeof one, "%s{\"track\":%u,\"kind\":\"%s\",\"samples\":%u,\"damaged\":%u}",
                    i == 0 ? "" : ",", t.uiTrackId, is_video(t) ? "video" : "audio", t.uiSamples, t.uiDamaged);
      tracks += one;
    }
    std::printf(
        "{\"input\":\"%s\",\"output\":\"%s\",\"input_bytes\":%lld,\"output_bytes\":%lld,"
        "\"unused_bytes\":%llu,\"tracks\":[%s]}\n",
        json_text(damaged).c_str(), json_text(out).c_str(), static_cast<long long>(in_st.st_size),
        static_cast<long long>(out_st.st_size), static_cast<unsigned long long>(info.ulUnusedBytes), tracks.c_str());
  } else if (!args.has("quiet")) {
    std::printf("%s: repaired into %s: %s\n", damaged.c_str(), out.c_str(), counts(info).c_str());
  }
  return kExitOk;
}

}  // namespace

const Command kRepairCommand = {
    "repair",
    "rebuild an unfinished recording into a playable MP4 file",
    "[options] DAMAGED OUTPUT",
    "Rebuilds a recording whose recorder was killed or lost power before it closed the file\n"
    "(MP4_RepairFileEx) into OUTPUT: every sample the recorder wrote whole, with its track, timing,\n"
    "key-frame flag and per-sample record, and every sample a movie box in DAMAGED lists; damaged\n"
    "records are skipped. Prints the samples recovered per track and the bytes of DAMAGED that\n"
    "held nothing usable. DAMAGED is never changed unless --give-back-space is given. Exit status 1\n"
    "when DAMAGED is no recording of this library, holds no sample that can be recovered, or\n"
    "OUTPUT cannot be written.",
    {
        {"give-back-space", nullptr, "give back the blocks a killed recorder reserved past DAMAGED's end"},
        {"json", nullptr, "print the result as one JSON object"},
        {"quiet", nullptr, "print nothing on success"},
    },
    2,
    run_repair,
};

}  // namespace vnx::tool
