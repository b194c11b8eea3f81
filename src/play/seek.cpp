// Seeking: every move lands on a sync sample, re-bases the frame number on
// that sample's time and brings the audio position along.
#include "play/seek.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "base/log.h"
#include "play/frame_common.h"
#include "play/open.h"
#include "play/timeline.h"

namespace {

enum class Move { kForward, kBackward, kAbsolute };

// a * b / c in 64 bits without wrapping; nullopt when a * b does not fit
// (such a target lies beyond any track).
std::optional<uint64_t> mul_div(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t p = 0;
  if (c == 0 || __builtin_mul_overflow(a, b, &p)) return std::nullopt;
  return p / c;
}

// Frames of 1/25 s as ticks of the video track.
std::optional<uint64_t> frames_to_ticks(TMP4DecVideo* v, uint64_t frames) {
  return mul_div(Inner_GetVideoTimeScale(v), frames, 25);
}

// Milliseconds as ticks. The scale multiplies before the division, so that
// scales that are no multiple of 1000 (12800, 600) move by the right time.
std::optional<uint64_t> ms_to_ticks(TMP4DecVideo* v, uint64_t ms) {
  return mul_div(ms, Inner_GetVideoTimeScale(v), 1000);
}

// The last tick of millisecond ms: a frame stamped ms or earlier starts at
// or before it, one whose span ends after it is still shown in ms.
std::optional<uint64_t> last_tick_of_ms(TMP4DecVideo* v, uint64_t ms) {
  const uint64_t scale = Inner_GetVideoTimeScale(v);
  uint64_t p = 0;
  if (ms == UINT64_MAX || __builtin_mul_overflow(ms + 1, scale, &p)) return std::nullopt;
  return (p + 999) / 1000 - 1;
}

// Samples looked at around one for the pictures shown next to it (pictures
// are reordered over a few frames only).
constexpr uint32_t kReorderWindow = 16;

// The video track on the movie timeline, as its frames are stamped.
struct Timeline {
  MP4FileHandle h;
  TMP4DecVideo* v;

  uint32_t count() const { return v->m_uiVNumberOfSamples; }
  // Where sample id starts to be shown, in track ticks, as it is stamped:
  // what lies before the start counts as 0. INT64_MAX for none.
  int64_t start(uint32_t id) const {
    return std::max<int64_t>(vnx::play::movie_ticks(h, v->m_uiVTrackId, id, v->m_llVTimeOffset).value_or(INT64_MAX), 0);
  }
  // Where it stops: the next later start of the pictures around it, or the
  // start of the next sample decoded.
  int64_t end(uint32_t id) const {
    const int64_t from = start(id);
    int64_t next = INT64_MAX;
    const uint32_t first = id > kReorderWindow ? id - kReorderWindow : 1;
    const uint32_t last = count() - id > kReorderWindow ? id + kReorderWindow : count();
    for (uint64_t k = first; k <= last; ++k) {
      const int64_t t = start(static_cast<uint32_t>(k));
      if (t > from && t < next) next = t;
    }
    if (next != INT64_MAX) return next;
    // Its own duration.
    const MP4Timestamp dts = MP4GetSampleTime(h, v->m_uiVTrackId, id);
    const MP4Timestamp after =
        id < count() ? MP4GetSampleTime(h, v->m_uiVTrackId, id + 1) : MP4GetTrackDuration(h, v->m_uiVTrackId);
    if (dts == MP4_INVALID_TIMESTAMP || after == MP4_INVALID_TIMESTAMP || after <= dts || from == INT64_MAX) {
      return from == INT64_MAX ? INT64_MAX : from + 1;
    }
    return from + static_cast<int64_t>(std::min<uint64_t>(after - dts, INT64_MAX / 4));
  }
  // The key frame at or before id; 0 when there is none.
  uint32_t sync_at_or_before(uint32_t id) const { return MP4GetSyncSampleAtOrBefore(h, v->m_uiVTrackId, id); }
  // The key frame at or after id; 0 when there is none.
  uint32_t sync_at_or_after(uint32_t id) const {
    if (id < 1 || id > count()) return 0;
    const MP4Timestamp t = MP4GetSampleTime(h, v->m_uiVTrackId, id);
    const uint32_t s = t == MP4_INVALID_TIMESTAMP ? 0 : MP4GetSampleIdFromTime(h, v->m_uiVTrackId, t, true);
    return s >= id && s <= count() ? s : 0;
  }
  // The sample decoded at media time t (ticks, before the movie offset), the
  // last one past the end; 0 for an empty track.
  uint32_t decoded_at(int64_t t) const {
    if (t < 0) t = 0;
    const uint32_t id = MP4GetSampleIdFromTime(h, v->m_uiVTrackId, static_cast<uint64_t>(t), false);
    return id == 0 || id > count() ? count() : id;
  }
  int64_t media(int64_t movie) const { return movie > INT64_MAX / 2 ? INT64_MAX / 4 : movie - v->m_llVTimeOffset; }
  // First key frame in decode order still shown after tick x of the movie:
  // the one covering x, or the next.
  uint32_t key_shown_after(int64_t x) const {
    uint32_t id = sync_at_or_after(decoded_at(media(x)));
    if (id == 0) id = sync_at_or_before(count());
    // Earlier key frames whose pictures are shown after x too, and later ones
    // when this one is not (reordering, negative offsets): a few at most.
    uint32_t before = id > 1 ? sync_at_or_before(id - 1) : 0;
    for (uint32_t steps = 0; before != 0 && steps < kReorderWindow && end(before) > x; ++steps) {
      id = before;
      before = before > 1 ? sync_at_or_before(before - 1) : 0;
    }
    for (uint32_t steps = 0; id != 0 && end(id) <= x; ++steps) {
      id = id < count() && steps < kReorderWindow ? sync_at_or_after(id + 1) : 0;
    }
    return id;
  }
  // Last key frame shown at or before tick x of the movie, decoded no later than sample most.
  uint32_t key_shown_by(int64_t x, uint32_t most) const {
    uint32_t id = sync_at_or_before(std::min(decoded_at(media(x)), most));
    for (uint32_t steps = 0; id != 0 && start(id) > x; ++steps) {
      id = id > 1 && steps < kReorderWindow ? sync_at_or_before(id - 1) : 0;
    }
    return id;
  }
};

// The shared body of the six moves. amount is frames of 1/25 s (bMs false)
// or ms, from the current frame's time (forward, backward) or from the start
// of the movie (absolute). Times are those the frames are stamped with.
// The error callbacks log the texts of each move; the position changes only
// when the move succeeds.
template <typename RangeError, typename LookupError, typename SyncError>
int run_move(MP4FileHandle h, TMP4DecVideo* v, Move move, uint64_t amount, bool bMs, RangeError range_error,
             LookupError lookup_error, SyncError sync_error) {
  if (h == nullptr || v == nullptr) {
    VNX_ERROR("ERROR");
    return -1;
  }
  const uint32_t n = v->m_uiVNumberOfSamples;
  const uint32_t cur = v->m_uiVCurrSampleId;
  if (cur < 1 || cur > n) {
    range_error();
    return -1;
  }
  const Timeline line{h, v};
  // The target on the movie timeline, in ticks.
  std::optional<uint64_t> target;
  if (bMs) {
    const uint64_t now = move == Move::kAbsolute ? 0 : vnx::play::video_frame_ms(v, h, cur);
    if (move == Move::kBackward) {
      if (amount <= now) target = last_tick_of_ms(v, now - amount);  // else before the start
    } else if (amount <= UINT64_MAX - now) {
      target = last_tick_of_ms(v, now + amount);
    }
  } else if (const std::optional<uint64_t> ticks = frames_to_ticks(v, amount)) {
    const int64_t at = move == Move::kAbsolute ? 0 : std::max<int64_t>(line.start(cur), 0);
    const uint64_t now = at == INT64_MAX ? UINT64_MAX : static_cast<uint64_t>(at);
    if (move == Move::kBackward) {
      if (*ticks <= now) target = now - *ticks;
    } else if (now != UINT64_MAX && *ticks <= UINT64_MAX - now) {
      target = now + *ticks;
    }
  }
  if (target && *target > static_cast<uint64_t>(INT64_MAX / 4)) target.reset();  // beyond any track
  VNX_DEBUG(" before startSampleId=%d", static_cast<int>(cur));
  if (move == Move::kForward) VNX_DEBUG(" when=%llu", static_cast<unsigned long long>(target.value_or(0)));
  uint32_t id = 0;
  if (target) {
    const int64_t x = static_cast<int64_t>(*target);
    // Samples of no duration at the target pass the lookup; a backward move
    // still never lands after the current sample.
    id = move == Move::kBackward ? line.key_shown_by(x, cur) : line.key_shown_after(x);
  }
  if (move == Move::kBackward && target && id == 0) {
    sync_error();
    return -1;
  }
  if (id == 0 || id > n) {
    lookup_error(id);
    return -1;
  }
  if (move == Move::kBackward) VNX_DEBUG(" find sample(%lld) sync successful!", static_cast<long long>(id));
  const uint32_t beforeId = v->m_uiVCurrSampleId;
  const uint32_t beforeSdv = v->m_uiVCurrSdvId;
  const uint32_t beforeSei = v->m_uiVCurrSEICount;
  v->m_uiVCurrSampleId = id;
  if (Inner_UpdateVideoID(h, v) != 0) {
    v->m_uiVCurrSampleId = beforeId;
    v->m_uiVCurrSdvId = beforeSdv;
    v->m_uiVCurrSEICount = beforeSei;
    VNX_ERROR(" Inner_UpdateVideoID failed!");
    return -1;
  }
  VNX_DEBUG(" after startSampleId=%d", static_cast<int>(id));
  return 0;
}

// Time stamp of the current video sample in ms; UINT64_MAX when the position
// is past the track (the audio then goes past its end too).
uint64_t current_video_ms(MP4FileHandle h, TMP4DecVideo* v) {
  if (v->m_uiVCurrSampleId < 1 || v->m_uiVCurrSampleId > v->m_uiVNumberOfSamples) return UINT64_MAX;
  return vnx::play::video_frame_ms(v, h, v->m_uiVCurrSampleId);
}

uint32_t count_empty(MP4FileHandle h, uint32_t track, uint32_t from, uint32_t to) {
  uint32_t empty = 0;
  for (uint32_t id = from; id < to; ++id) empty += MP4GetSampleSize(h, track, id) == 0;
  return empty;
}

// Empty video samples before sample id (1 <= id <= number of samples). A track
// whose smallest sample is not empty holds none, one whose largest is empty
// nothing else (neither is walked); otherwise the counts every kEmptyCountStep
// samples are made as far as id needs, once, and only the rest is walked.
// Empty samples are table entries of the file, so that walk is bounded by it.
uint32_t empty_samples_before(MP4FileHandle h, TMP4DecVideo* v, uint32_t id) {
  const uint32_t track = v->m_uiVTrackId;
  if (v->m_iVEmptyKind < 0) {
    v->m_iVEmptyKind = MP4GetTrackMinSampleSize(h, track) != 0 ? 0 : MP4GetTrackMaxSampleSize(h, track) == 0 ? 1 : 2;
  }
  if (v->m_iVEmptyKind == 0) return 0;
  if (v->m_iVEmptyKind == 1) return id - 1;
  std::vector<uint32_t>& counts = v->m_vecVEmptyBefore;
  const size_t need = (id - 1) / kEmptyCountStep + 1;
  if (counts.size() < need) {
    try {
      counts.reserve(need);
    } catch (const std::bad_alloc&) {
      return count_empty(h, track, 1, id);  // without room, the walk from the start
    }
    if (counts.empty()) counts.push_back(0);
    while (counts.size() < need) {
      const uint32_t from = static_cast<uint32_t>((counts.size() - 1) * kEmptyCountStep + 1);
      counts.push_back(counts.back() + count_empty(h, track, from, from + kEmptyCountStep));
    }
  }
  const uint32_t from = static_cast<uint32_t>((need - 1) * kEmptyCountStep + 1);
  return counts[need - 1] + count_empty(h, track, from, id);
}

}  // namespace

int Inner_UpdateVideoID(MP4FileHandle hFile, TMP4DecVideo* pstVideo) {
  if (hFile == nullptr || pstVideo == nullptr) {
    VNX_ERROR("ERROR");
    return -1;
  }
  TMP4DecVideo* v = pstVideo;
  const uint32_t cur = v->m_uiVCurrSampleId;
  const MP4Timestamp t = cur >= 1 && cur <= v->m_uiVNumberOfSamples ? MP4GetSampleTime(hFile, v->m_uiVTrackId, cur)
                                                                    : MP4_INVALID_TIMESTAMP;
  if (t == MP4_INVALID_TIMESTAMP) {
    VNX_ERROR(" currSampleId=%d invalid!", static_cast<int>(cur));
    return -1;
  }
  if (v->m_uiVersion == 0 && v->m_iSeiSampleMode == 1) {
    // Private SEI units as samples of their own: which samples they are is
    // known only by reading them, so the number comes from the time.
    const uint64_t est = mul_div(t, v->m_usFrameRate, Inner_GetVideoTimeScale(v)).value_or(UINT32_MAX);
    v->m_uiVCurrSdvId = est > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(est);
    v->m_uiVCurrSEICount = cur - v->m_uiVCurrSdvId - v->m_uiVSkipCount;
    return 0;
  }
  // The number sequential reading gives this sample: its id less the empty
  // samples before it, which reading passes over uncounted.
  const uint32_t empty = empty_samples_before(hFile, v, cur);
  v->m_uiVSkipCount = empty;
  v->m_uiVCurrSEICount = 0;
  v->m_uiVCurrSdvId = cur - empty;
  return 0;
}

int Inner_SeekForward(MP4FileHandle hFile, TMP4DecVideo* pstVideo, uint64_t ulFrames) {
  const char* fn = __func__;  // the lambdas log as this function
  const long long f = static_cast<long long>(ulFrames);
  return run_move(
      hFile, pstVideo, Move::kForward, ulFrames, false, [&] { VNX_ERROR_IN(fn, " _frameOffset=%lld invalid!", f); },
      [&](uint32_t id) {
        VNX_ERROR_IN(fn, " _frameOffset=%lld invalid!", f);
        VNX_ERROR_IN(fn, " startSampleId=%lld invalid!", static_cast<long long>(id));
      },
      [] {});
}

int Inner_SeekBackward(MP4FileHandle hFile, TMP4DecVideo* pstVideo, uint64_t ulFrames) {
  const char* fn = __func__;  // the lambdas log as this function
  const long long f = static_cast<long long>(ulFrames);
  auto err = [&] { VNX_ERROR_IN(fn, " _frameOffset=%lld invalid!", f); };
  return run_move(
      hFile, pstVideo, Move::kBackward, ulFrames, false, err, [&](uint32_t) { err(); }, err);
}

int Inner_SeekAbsolute(MP4FileHandle hFile, TMP4DecVideo* pstVideo, uint64_t ulFrames) {
  const char* fn = __func__;  // the lambdas log as this function
  const long long f = static_cast<long long>(ulFrames);
  return run_move(
      hFile, pstVideo, Move::kAbsolute, ulFrames, false, [&] { VNX_ERROR_IN(fn, " _frameOffset=%lld invalid!", f); },
      [&](uint32_t id) {
        VNX_ERROR_IN(fn, " startSampleId(%lld) > numberOfSamples(%llu) invalid!", static_cast<long long>(id),
                     static_cast<unsigned long long>(pstVideo->m_uiVNumberOfSamples));
      },
      [] {});
}

int Inner_SeekForwardByTime(MP4FileHandle hFile, TMP4DecVideo* pstVideo, uint64_t ulMs) {
  const char* fn = __func__;  // the lambdas log as this function
  const unsigned long long ms = ulMs;
  return run_move(
      hFile, pstVideo, Move::kForward, ulMs, true, [&] { VNX_ERROR_IN(fn, " _frameOffset=%llu invalid!", ms); },
      [&](uint32_t id) {
        VNX_ERROR_IN(fn, " _frameOffset=%llu invalid!", ms);
        VNX_ERROR_IN(fn, " startSampleId=%u invalid!", id);
      },
      [] {});
}

int Inner_SeekBackByTime(MP4FileHandle hFile, TMP4DecVideo* pstVideo, uint64_t ulMs) {
  const char* fn = __func__;  // the lambdas log as this function
  const unsigned long long ms = ulMs;
  auto err = [&] { VNX_ERROR_IN(fn, " _ullTimeOffset=%llu invalid!", ms); };
  return run_move(
      hFile, pstVideo, Move::kBackward, ulMs, true, err, [&](uint32_t) { err(); },
      [&] { VNX_ERROR_IN(fn, " _frameOffset=%llu invalid!", ms); });
}

int Inner_SeekAbsoluteByTime(MP4FileHandle hFile, TMP4DecVideo* pstVideo, uint64_t ulMs) {
  const char* fn = __func__;  // the lambdas log as this function
  const unsigned long long ms = ulMs;
  return run_move(
      hFile, pstVideo, Move::kAbsolute, ulMs, true, [&] { VNX_ERROR_IN(fn, " _ullTimeOffset=%llu invalid!", ms); },
      [&](uint32_t id) {
        VNX_ERROR_IN(fn, " startSampleId(%lld) > numberOfSamples(%llu) invalid!", static_cast<long long>(id),
                     static_cast<unsigned long long>(pstVideo->m_uiVNumberOfSamples));
      },
      [] {});
}

int Inner_SeekAudioSampleIdByTime(TMP4Dec* pstDec, uint64_t ulMs) {
  if (pstDec == nullptr || pstDec->m_pMP4Handle == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  TMP4DecAudio* a = &pstDec->m_stMP4DecAudio;
  const uint32_t n = a->m_uiANumberOfSamples;
  if (n == 0) {
    VNX_ERROR(" have no audio sample, m_uiANumberOfSamples=%d", static_cast<int>(n));
    return -1;
  }
  MP4FileHandle h = pstDec->m_pMP4Handle;
  const uint32_t scale = MP4GetTrackTimeScale(h, a->m_uiATrackId);
  // The audio on the movie timeline: what comes before its start goes with the first frame.
  std::optional<uint64_t> target = mul_div(ulMs, scale, 1000);
  if (target && *target <= static_cast<uint64_t>(INT64_MAX / 4)) {
    const int64_t media = static_cast<int64_t>(*target) - a->m_llATimeOffset;
    target = media > 0 ? static_cast<uint64_t>(media) : 0;
  }
  VNX_DEBUG(" uAudio_sample=%d", static_cast<int>(scale));
  VNX_DEBUG(" want to time=%llu", static_cast<unsigned long long>(target.value_or(UINT64_MAX)));
  VNX_DEBUG(" before m_uiACurrSampleId=%d", static_cast<int>(a->m_uiACurrSampleId));
  uint32_t id = target ? MP4GetSampleIdFromTime(h, a->m_uiATrackId, *target, false) : 0;
  if (id >= 1 && id <= n + 1) {
    // Samples of no duration that start at the target hold no time, so the
    // lookup passes them: they belong to the frame at this time too. Decode
    // times never fall, so the first of them is found by halving.
    uint32_t lo = 1;
    uint32_t hi = id;  // the first sample at the target lies in [lo, hi]
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (MP4GetSampleTime(h, a->m_uiATrackId, mid) < *target) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    id = lo;
  }
  // Any sample of the track will do, the last one too; a time beyond the
  // audio leaves nothing to give out.
  a->m_uiACurrSampleId = id >= 1 && id <= n ? id : n + 1;
  VNX_DEBUG(" after m_uiACurrSampleId=%d", static_cast<int>(a->m_uiACurrSampleId));
  return 0;
}

int Inner_Seek(TMP4Dec* pstDec, uint64_t ulAmount, int32_t iOps, bool bByTime) {
  if (pstDec == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  MP4FileHandle h = pstDec->m_pMP4Handle;
  TMP4DecVideo* v = &pstDec->m_stMP4DecVideo;
  TMP4DecAudio* a = &pstDec->m_stMP4DecAudio;
  const uint32_t beforeId = v->m_uiVCurrSampleId;
  const uint32_t beforeSdv = v->m_uiVCurrSdvId;
  const uint32_t beforeSei = v->m_uiVCurrSEICount;
  const uint32_t beforeSkip = v->m_uiVSkipCount;
  const uint32_t beforeAudio = a->m_uiACurrSampleId;
  auto restore = [&] {
    v->m_uiVCurrSampleId = beforeId;
    v->m_uiVCurrSdvId = beforeSdv;
    v->m_uiVCurrSEICount = beforeSei;
    v->m_uiVSkipCount = beforeSkip;
    a->m_uiACurrSampleId = beforeAudio;
  };
  // Reading stopped inside the audio after the last picture: a move goes from the last picture,
  // as it would before the end of the file.
  const bool tailCut =
      pstDec->m_bAudioTailCut && v->m_uiVNumberOfSamples != 0 && v->m_uiVCurrSampleId > v->m_uiVNumberOfSamples;
  if (tailCut) v->m_uiVCurrSampleId = v->m_uiVNumberOfSamples;
  int moved = -1;
  switch (iOps) {
    case MP4_SEEK_FORWARD:
      moved = bByTime ? Inner_SeekForwardByTime(h, v, ulAmount) : Inner_SeekForward(h, v, ulAmount);
      break;
    case MP4_SEEK_BACKWARD:
      moved = bByTime ? Inner_SeekBackByTime(h, v, ulAmount) : Inner_SeekBackward(h, v, ulAmount);
      break;
    case MP4_SEEK_ABSOLUTE:
      moved = bByTime ? Inner_SeekAbsoluteByTime(h, v, ulAmount) : Inner_SeekAbsolute(h, v, ulAmount);
      break;
    default: VNX_ERROR(" invalid ops!"); break;
  }
  // The audio follows the video wherever it is now, moved or not; a track
  // without samples has nothing to follow. When it cannot follow, nothing moves.
  if (a->m_uiATrackId != 0 && a->m_uiANumberOfSamples != 0 && h != nullptr &&
      Inner_SeekAudioSampleIdByTime(pstDec, current_video_ms(h, v)) != 0) {
    VNX_ERROR(" Inner_SeekAudioSampleIdByTime failed!");
    restore();
    return -1;
  }
  if (moved != 0) {
    VNX_ERROR(" seek failed!");
    if (tailCut) restore();
    return -1;
  }
  pstDec->m_bAudioTailCut = false;
  return 0;
}

uint32_t Inner_GetVideoSampleIdByTime(TMP4Dec* pstDec, uint64_t ulMs) {
  if (pstDec == nullptr || pstDec->m_pMP4Handle == nullptr) {
    VNX_ERROR(" error!");
    return 0;
  }
  MP4FileHandle h = pstDec->m_pMP4Handle;
  TMP4DecVideo* v = &pstDec->m_stMP4DecVideo;
  const std::optional<uint64_t> target = ms_to_ticks(v, ulMs);
  v->m_uiVCurrSampleId = 0;
  if (target && *target <= static_cast<uint64_t>(INT64_MAX / 4)) {
    // The picture shown at that time, among those decoded around it.
    const Timeline line{h, v};
    const int64_t x = static_cast<int64_t>(*target);
    const MP4Timestamp media = static_cast<MP4Timestamp>(std::max<int64_t>(line.media(x), 0));
    const uint32_t id = MP4GetSampleIdFromTime(h, v->m_uiVTrackId, media, false);
    v->m_uiVCurrSampleId = id <= v->m_uiVNumberOfSamples ? id : 0;
    if (id != 0 && id <= v->m_uiVNumberOfSamples) {
      const uint32_t first = id > kReorderWindow ? id - kReorderWindow : 1;
      const uint32_t last = std::min(v->m_uiVNumberOfSamples - id, kReorderWindow) + id;
      for (uint64_t k = first; k <= last; ++k) {
        if (line.start(static_cast<uint32_t>(k)) <= x && line.end(static_cast<uint32_t>(k)) > x) {
          v->m_uiVCurrSampleId = static_cast<uint32_t>(k);
          break;
        }
      }
    }
  }
  if (Inner_UpdateVideoID(h, v) != 0) {
    VNX_ERROR(" Inner_UpdateVideoID failed!");
    return 0;
  }
  VNX_DEBUG(" pTMP4DecVideo->m_stMP4DecVideo.m_uiVCurrSdvId=%u", v->m_uiVCurrSdvId);
  return v->m_uiVCurrSdvId;
}

int Inner_GetSampleTimeMs(TMP4Dec* pstDec, bool bLast, uint64_t* pulMs) {
  if (pstDec == nullptr || pstDec->m_pMP4Handle == nullptr || pulMs == nullptr) {
    VNX_ERROR(" error!");
    return -1;
  }
  TMP4DecVideo* v = &pstDec->m_stMP4DecVideo;
  const MP4SampleId id = bLast ? v->m_uiVNumberOfSamples : 1;
  const MP4Timestamp t = MP4GetSampleTime(pstDec->m_pMP4Handle, v->m_uiVTrackId, id);
  // A track without samples has no times to report.
  if (t == MP4_INVALID_TIMESTAMP) {
    VNX_ERROR(" error!");
    return -1;
  }
  if (bLast) {
    VNX_DEBUG(" end sampleTime=%llu\n", static_cast<unsigned long long>(t));
  } else {
    VNX_DEBUG(" start sampleTime=%llu\n", static_cast<unsigned long long>(t));
  }
  *pulMs = vnx::play::video_frame_ms(v, pstDec->m_pMP4Handle, id);
  return 0;
}
