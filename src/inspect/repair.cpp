/*
 * Runs the container's repair and reports the outcome both as numbers and as one log line.
 * repair_file converts the names, maps the option bits, calls Mp4RepairFileEx and copies its
 * report into the caller's TRepairInfo; summary then turns the same report into text for the log.
 */
#include "inspect/repair.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/file_names.h"
#include "base/log.h"
#include "loaders/CLS_TrelmApi.h"
#include "mp4v2/mp4v2.h"

namespace vnx::inspect {

namespace {

constexpr uint32_t kVideo = 0x76696465u;  // "vide"

// "500 of 500 video samples, 1000 audio samples, 0 bytes left unused"
std::string summary(const MP4RepairReport& r) {
  std::string text;
  char part[96];
  // The count may be larger than the array, so both limits are needed; further tracks are left out
  // of the text.
  for (uint32_t i = 0; i < r.trackCount && i < MP4_REPAIR_MAX_TRACKS; ++i) {
    const MP4RepairTrack& t = r.tracks[i];
    const bool video = t.handler == kVideo;
    // Audio gets the "of" form only when something is damaged: 490 samples and 10 damaged give
    // "490 of 500 audio samples".
    if (video || t.damaged != 0) {
      std::snprintf(part, sizeof part, "%u of %u %s samples, ", t.samples, t.samples + t.damaged,
                    video ? "video" : "audio");
    } else {
      std::snprintf(part, sizeof part, "%u audio samples, ", t.samples);
    }
    text += part;
  }
  std::snprintf(part, sizeof part, "%" PRIu64 " bytes left unused", r.unusedBytes);
  return text + part;
}

}  // namespace

int32_t repair_file(const char* src, const char* dst, uint32_t options, TRepairInfo* info) {
  // The log goes through the OS service library: load it before the first line.
  if (LoadOSSDK() != 0) VNX_MESSAGE("LoadOSSDK Faild!");
  // Worked out before the argument test, since only a check may come without a destination.
  const bool check_only = (options & MP4_REPAIR_CHECK_ONLY) != 0;
  if (src == nullptr || (dst == nullptr && !check_only)) return -1;
  // A name the container cannot take goes over as an empty name, which it refuses.
  ContainerName in{}, out{};
  if (make_container_name(src, &in) != 0) in.path[0] = '\0';
  if (dst != nullptr && make_container_name(dst, &out) != 0) out.path[0] = '\0';
  uint32_t opt = 0;
  if (options & MP4_REPAIR_GIVE_BACK_SPACE) opt |= MP4_REPAIR_RELEASE_RESERVED;
  if (check_only) opt |= MP4_REPAIR_CHECK_ONLY;
  MP4RepairReport r{};
  const bool ok = Mp4RepairFileEx(in.path, dst != nullptr ? out.path : nullptr, opt, &r);
  // Filled before ok is looked at, so a failed repair still tells the caller what was found. A
  // refused null name returns earlier and leaves info untouched.
  if (info != nullptr) {
    *info = TRepairInfo{};
    info->uiTrackCount = r.trackCount;
    info->ulSourceBytes = r.inputBytes;
    info->ulUnusedBytes = r.unusedBytes;
    for (uint32_t i = 0; i < r.trackCount && i < MP4_REPAIR_MAX_TRACKS; ++i) {
      info->astTracks[i] = {r.tracks[i].trackId, r.tracks[i].handler,    r.tracks[i].samples,
                            r.tracks[i].damaged, r.tracks[i].durationMs, r.tracks[i].listedMs};
    }
  }
  const std::string what = summary(r);
  if (!ok) {
    // Without tracks the summary would have no samples to list, so the log gives the likely causes
    // instead.
    if (r.trackCount == 0) {
      VNX_ERROR("repair of %s failed: no recording of this library, or the copy cannot be written", in.utf8);
    } else {
      VNX_ERROR("repair of %s failed: %s", in.utf8, what.c_str());
    }
    return -1;
  }
  VNX_MESSAGE("%s %s: %s", check_only ? "checked" : "repaired", in.utf8, what.c_str());
  return 0;
}

}  // namespace vnx::inspect
