// varnex info: one report of what the inspection calls know about a file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cli.h"
#include "mp4_shape.h"
#include "varnex/varnex.h"

namespace vnx::tool {

// Gathers what several calls can tell about one file into a Report, then prints it as aligned text
// or as a single JSON object. run_info reads the box layout first, then opens the file through the
// playback calls and hands that handle to inspect_open; further queries take the path instead of
// the handle. A query that fails leaves its flag false or its field at a value such as -1, and the
// two printers use these to skip a part or call it unknown, so one failure does not end the
// report. The printers work from the filled Report alone. Errors and the exit status come after
// the report, so a file that cannot be played is still described.
extern const Command kInfoCommand;  // named by main.cpp

namespace {

// 2u << 20 is 2097152 bytes (2 MiB), the floor for the frame buffer in inspect_open when the
// library names a smaller maximum.
constexpr uint32_t kMinBuffer = 2u << 20;
constexpr int kFramesForAudioType = 100;  // frames read to find one that carries audio

const char* audio_name(uint32_t coder) {
  switch (coder) {
    case MP4_ACODER_ALAW: return "G.711 A-law";
    case MP4_ACODER_ULAW: return "G.711 mu-law";
    case MP4_ACODER_ADPCM: return "ADPCM";
    case MP4_ACODER_AAC: return "AAC";
    default: return "unknown";
  }
}

// Gives "?" when the C library cannot break the time down. For t = 0 with utc set the result is
// "1970-01-01 00:00:00 UTC"; without it the zone comes from the environment and is shown as an
// offset such as +0100.
std::string time_text(uint32_t t, bool utc) {
  const std::time_t tt = t;
  std::tm tm{};
  if ((utc ? gmtime_r(&tt, &tm) : localtime_r(&tt, &tm)) == nullptr) return "?";
  char buf[64];
  std::strftime(buf, sizeof buf, utc ? "%Y-%m-%d %H:%M:%S UTC" : "%Y-%m-%d %H:%M:%S %z", &tm);
  return buf;
}

// The separator goes before each id except the first, so {3, 7} with "," gives "3,7" and an empty
// list gives an empty string. ids_json relies on that to get "[]".
std::string ids_text(const std::vector<uint32_t>& ids, const char* sep) {
  std::string s;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) s += sep;
    s += std::to_string(ids[i]);
  }
  return s;
}

std::string ids_json(const std::vector<uint32_t>& ids) {
  std::string s = "[";
  s += ids_text(ids, ",");
  s += ']';
  return s;
}

// Starts out as "nothing known": the defaults must stay distinguishable from real answers, since
// the printers decide by them what to show. The has_ flags guard the structures and times next to
// them, which hold no usable data while their flag is false.
struct Report {
  bool mp4 = false;
  bool ftyp = true;           // false: a movie box without ftyp, which MP4_IsMP4Format does not take for MP4
  std::string brand;          // major brand, as read from the file
  bool private_kind = false;  // the file shows a recorder's layout or this library's boxes
  bool opened = false;
  std::string unplayable;  // why the playback calls refuse it
  S_MP4FileInfo info{};
  bool has_info = false;
  SDVFileHead head{};
  bool has_head = false;
  // Three states: both printers leave the encryption line out at -1, so test for >= 0 before
  // treating the value as a yes or no.
  int encrypted = -1;    // -1 unknown
  int audio_coder = -1;  // -1 none found
  bool has_times = false;
  uint64_t first_ms = 0, last_ms = 0;
  bool has_segments = false;
  // Start and end of each segment in seconds since 1970. A start of 0 marks an unknown start, and
  // the second number is then a length instead of an end.
  std::vector<std::pair<uint32_t, uint32_t>> segments;
  bool has_index = false;  // a sample index the signature query can read
  std::vector<uint32_t> sign1, sign8;
  std::string md5;           // empty: not asked or not available
  int64_t unlisted_ms = -1;  // of samples after the last movie box, -1 unknown (a closed file: 0)
  bool fragmented = false;   // movie fragments (moof) at the top level
  std::vector<TrackShape> tracks;
  uint32_t played = 0;  // id of the track playback plays, 0: none
};

// Returns null for a handler it does not know, which lets kind_text fall back to the raw four
// characters.
const char* kind_name(const std::string& handler) {
  if (handler == "vide") return "video";
  if (handler == "soun") return "audio";
  if (handler == "text" || handler == "sbtl" || handler == "subt") return "text";
  if (handler == "hint") return "hint";
  if (handler == "meta") return "metadata";
  return nullptr;
}

// "vide" becomes "video", an unlisted "abcd" stays "abcd", and an empty handler becomes "unknown".
// The raw text comes from the file, so print_json escapes the result.
std::string kind_text(const TrackShape& t) {
  const char* k = kind_name(t.handler);
  return k != nullptr ? k : t.handler.empty() ? "unknown" : t.handler;
}

std::string entries_text(const TrackShape& t, const char* sep) {
  std::string s;
  for (size_t i = 0; i < t.entries.size(); ++i) s += (i != 0 ? sep : "") + t.entries[i];
  return s.empty() ? "none" : s;
}

// A closed file of ours ends with its movie box and a 136-byte zero free box.
bool ends_closed(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  unsigned char b[136] = {};
  // Seeking to 136 bytes before the end fails for a shorter file, which therefore counts as not
  // closed.
  const bool read = std::fseek(f, -136, SEEK_END) == 0 && std::fread(b, 1, sizeof b, f) == sizeof b;
  std::fclose(f);
  // A box starts with its size as a big-endian 32-bit number, so 136 is stored as 0, 0, 0, 136,
  // followed by the four letters of its type. The 128 bytes after this header are tested next.
  if (!read || b[0] != 0 || b[1] != 0 || b[2] != 0 || b[3] != 136 || std::memcmp(b + 4, "free", 4) != 0) return false;
  return std::all_of(b + 8, b + sizeof b, [](unsigned char c) { return c == 0; });
}

// How much of an unfinished recording plays only after a repair.
int64_t unlisted_ms(const std::string& path) {
  // The closing box settles the answer at the cost of one small read, and the repair check below
  // is then not needed.
  if (ends_closed(path)) return 0;
  TRepairInfo ri{};
  // Check-only mode with no output path: the call is asked for its findings per track, not for a
  // repaired file. A failure gives -1, which stays apart from 0, nothing unlisted.
  if (MP4_RepairFileEx(path.c_str(), nullptr, MP4_REPAIR_CHECK_ONLY, &ri) != 0) return -1;
  uint64_t most = 0;
  for (uint32_t i = 0; i < ri.uiTrackCount && i < MP4_REPAIR_MAX_TRACKS; ++i) {
    const TRepairTrack& t = ri.astTracks[i];
    // The comparison comes first because the difference is unsigned and would wrap when the listed
    // time is the longer one. The largest gap counts, not the sum, as tracks run side by side:
    // video 10000 against 8000 ms and audio 9500 against 8000 ms give 2000.
    if (t.ulDurationMs > t.ulListedMs) most = std::max<uint64_t>(most, t.ulDurationMs - t.ulListedMs);
  }
  return static_cast<int64_t>(most);
}

// Copies the library's buffer into a vector and releases it with MP4_Free, so callers have nothing
// to free. A failed query and a file without such ids both come back as an empty vector; has_index
// tells them whether the index could be read at all.
std::vector<uint32_t> sign_ids(void* h, uint32_t kind) {
  uint32_t* ids = nullptr;
  uint32_t len = 0;
  std::vector<uint32_t> out;
  // The length is in bytes and each id takes four: 12 bytes make 3 ids.
  if (MP4_GetSignInfo(h, kind, &ids, &len) == 0 && ids != nullptr) out.assign(ids, ids + len / 4);
  MP4_Free(ids);
  return out;
}

// Needs an open handle and leaves closing it to the caller. The frame reading comes last because
// it moves through the file, after the queries about the file as a whole.
void inspect_open(void* h, Report* r) {
  r->has_info = MP4_SetFunctionConfig(h, MP4_CMD_GET_FILE_INFO, &r->info, sizeof r->info) == 0;
  r->has_head = MP4_GetFileHead(h, &r->head) == 0;
  uint32_t enc = 0;
  if (MP4_GetEncryptStat(h, &enc) == 0) r->encrypted = enc != 0 ? 1 : 0;
  // Both times must be had: with only the first one read, has_times stays false and neither is
  // printed.
  r->has_times = MP4_GetStartSampleTime(h, &r->first_ms) == 0 && MP4_GetEndSampleTime(h, &r->last_ms) == 0;
  // The index query with a kind that selects nothing answers only whether
  // the index can be read.
  uint32_t* none = nullptr;
  uint32_t none_len = 0;
  r->has_index = MP4_GetSignInfo(h, 2, &none, &none_len) == 0;
  if (r->has_index) {
    r->sign1 = sign_ids(h, 1);
    r->sign8 = sign_ids(h, 8);
  }
  // The audio coder travels in the frame headers.
  const uint32_t cap = std::max(MP4_GetMaxPrivateFrameSize(h), kMinBuffer);
  std::vector<uint8_t> buf(cap);
  // Ends at the first frame with audio, after 100 frames, or when a read fails or reaches the end.
  // Without a hit audio_coder stays -1, so audio that begins later than that is reported as not
  // read.
  for (int i = 0; i < kFramesForAudioType && MP4_Read(h, buf.data(), cap) == 0; ++i) {
    S_FrameHeader fh;
    // Copied out instead of cast, since the byte buffer is not an S_FrameHeader object and reading
    // it through such a pointer is undefined in C++.
    std::memcpy(&fh, buf.data(), sizeof fh);
    if (fh.u16AFrames != 0 && fh.u16AFrameSize != 0) {
      r->audio_coder = fh.u8ACoder;
      break;
    }
  }
}

// A file that is not MP4 gets two lines and nothing more; run_info adds the error message
// afterwards.
void print_text(const std::string& path, const Report& r) {
  std::printf("file:        %s\n", path.c_str());
  if (!r.mp4) {
    std::printf("format:      not an MP4 file\n");
    return;
  }
  if (r.ftyp) {
    std::printf("format:      MP4, major brand %s (%s)\n", r.brand.c_str(),
                r.private_kind ? "the recorders' private kind" : "another MP4");
  } else {
    std::printf("format:      MP4 without an ftyp box (the format check MP4_IsMP4Format says no), another MP4\n");
  }
  if (!r.opened) std::printf("playback:    cannot be opened: %s\n", r.unplayable.c_str());
  if (r.has_info) {
    const S_MP4FileInfo& i = r.info;
    std::printf("size:        %llu bytes\n", static_cast<unsigned long long>(i.ulFileSize));
    // Encrypted frames cannot be parsed: the size is whatever the recording was told (or its
    // stand-in when it was told nothing), not what the stream holds.
    std::printf("video:       %ux%u%s, %s fps, %llu ms, %u kbit/s\n", i.uiWidth, i.uiHeight,
                r.encrypted == 1 ? " (as the file states: its frames are encrypted, their own size is unknown)" : "",
                number_text(i.dFrameRate).c_str(), static_cast<unsigned long long>(i.ulDuration), i.uiVBitRate);
    // The sample rate decides whether there is an audio track to speak of. The coder is found
    // separately from the frames, so a track can have a rate and still show "no audio read".
    if (i.uiASampleRate != 0) {
      std::printf("audio:       %u Hz, %u kbit/s, %s\n", i.uiASampleRate, i.uiABitRate,
                  r.audio_coder >= 0 ? audio_name(static_cast<uint32_t>(r.audio_coder)) : "no audio read");
    } else {
      std::printf("audio:       none\n");
    }
  }
  if (r.has_times) {
    std::printf("samples:     first at %llu ms, last at %llu ms\n", static_cast<unsigned long long>(r.first_ms),
                static_cast<unsigned long long>(r.last_ms));
  }
  if (r.has_head) {
    const SDVFileHead& h = r.head;
    // Any mode other than MP4_MODE_H265 is shown as H.264.
    std::printf("file head:   %s, %u fps, %ux%u, %u frames, audio %s", h.Mode == MP4_MODE_H265 ? "H.265" : "H.264",
                h.FrameRate, h.Width, h.Height, h.FrameCount, h.bAudio ? "yes" : "no");
    if (h.bAudio) std::printf(" (%u ch, %u Hz, %u bits)", h.AChannels, h.AudioSample, h.BitsPerSample);
    std::printf("\n");
  }
  if (r.encrypted >= 0) std::printf("encrypted:   %s\n", r.encrypted ? "yes" : "no");
  std::printf("fragmented:  %s\n", r.fragmented ? "yes (movie fragments)" : "no");
  std::printf("tracks:      %zu\n", r.tracks.size());
  for (const TrackShape& t : r.tracks) {
    std::string edits = "no edit list";
    if (t.edits != 0) edits = "edit list of " + std::to_string(t.edits) + (t.edits == 1 ? " entry" : " entries");
    // Id 0 stands for "no track played", so the second test keeps a track whose own id is 0 from
    // being marked.
    std::printf("  track %u:  %s, %s, %s%s\n", t.id, kind_text(t).c_str(), entries_text(t, " + ").c_str(),
                edits.c_str(), t.id == r.played && r.played != 0 ? " (played)" : "");
  }
  // A successful query with no segments prints a count of 0; "unknown" is kept for a query that
  // failed.
  if (r.has_segments) {
    std::printf("segments:    %zu\n", r.segments.size());
    for (const auto& s : r.segments) {
      if (s.first == 0) {
        // The file name held no start time: only the length is known.
        std::printf("  start unknown, %u s long\n", s.second);
        continue;
      }
      std::printf("  %s .. %s  (%s .. %s)\n", time_text(s.first, true).c_str(), time_text(s.second, true).c_str(),
                  time_text(s.first, false).c_str(), time_text(s.second, false).c_str());
    }
  } else {
    std::printf("segments:    unknown\n");
  }
  if (r.opened) {
    std::printf("sample index: %s\n", r.has_index ? "yes" : "no");
    if (r.has_index) {
      std::printf("signs 1:     %s\n", r.sign1.empty() ? "none" : ids_text(r.sign1, " ").c_str());
      std::printf("signs 8:     %s\n", r.sign8.empty() ? "none" : ids_text(r.sign8, " ").c_str());
    }
  }
  // Both 0 (nothing missing) and -1 (not known) stay silent here. 2500 ms is printed as 2.5 s.
  if (r.unlisted_ms > 0) {
    std::printf("unfinished:  %.1f s after the last movie box need `varnex repair`\n", double(r.unlisted_ms) / 1000);
  }
  if (!r.md5.empty()) std::printf("md5:         %s\n", r.md5.c_str());
}

// Builds the whole object in one string and prints it at the end on one line. Each later part
// brings its own leading comma, which works because "file" and "mp4" are there in every case; a
// new part must do the same.
void print_json(const std::string& path, const Report& r) {
  std::string j = "{\"file\":\"" + json_text(path) + "\",\"mp4\":" + (r.mp4 ? "true" : "false");
  if (r.mp4) {
    j += ",\"brand\":\"" + json_text(r.brand) + "\",\"private_kind\":" + (r.private_kind ? "true" : "false");
    j += std::string(",\"ftyp\":") + (r.ftyp ? "true" : "false");
    j += std::string(",\"opened\":") + (r.opened ? "true" : "false");
    if (!r.opened) j += ",\"error\":\"" + json_text(r.unplayable) + "\"";
  } else {
    j += ",\"error\":\"not an MP4 file\"";
  }
  // Shared by the two snprintf calls below, each of which is appended before the next reuses it.
  // Text beyond 511 characters would be cut and leave broken JSON, so fields added to either
  // format must fit.
  char num[512];
  if (r.has_info) {
    const S_MP4FileInfo& i = r.info;
    std::snprintf(num, sizeof num,
                  ",\"size\":%llu,\"duration_ms\":%llu,\"width\":%u,\"height\":%u,\"frame_rate\":%.3f,"
                  "\"video_kbps\":%u,\"audio_rate\":%u,\"audio_kbps\":%u",
                  static_cast<unsigned long long>(i.ulFileSize), static_cast<unsigned long long>(i.ulDuration),
                  i.uiWidth, i.uiHeight, i.dFrameRate, i.uiVBitRate, i.uiASampleRate, i.uiABitRate);
    j += num;
  }
  if (r.opened) {
    // For an opened file the key is present even without a result, as null; for one that could not
    // be opened it is left out.
    if (r.audio_coder >= 0) {
      j += ",\"audio_type\":" + std::to_string(r.audio_coder) + ",\"audio_name\":\"" +
           audio_name(static_cast<uint32_t>(r.audio_coder)) + "\"";
    } else {
      j += ",\"audio_type\":null";
    }
  }
  if (r.has_times) {
    j += ",\"first_ms\":" + std::to_string(r.first_ms) + ",\"last_ms\":" + std::to_string(r.last_ms);
  }
  if (r.has_head) {
    const SDVFileHead& h = r.head;
    std::snprintf(num, sizeof num,
                  ",\"head\":{\"mode\":%u,\"frame_rate\":%u,\"width\":%u,\"height\":%u,\"frame_count\":%u,"
                  "\"audio\":%u,\"channels\":%u,\"sample_rate\":%u,\"bits\":%u}",
                  h.Mode, h.FrameRate, h.Width, h.Height, h.FrameCount, h.bAudio, h.bAudio ? h.AChannels : 0,
                  h.bAudio ? h.AudioSample : 0, h.bAudio ? h.BitsPerSample : 0);
    j += num;
  }
  if (r.encrypted >= 0) j += std::string(",\"encrypted\":") + (r.encrypted ? "true" : "false");
  if (r.mp4) {
    j += std::string(",\"fragmented\":") + (r.fragmented ? "true" : "false");
    j += ",\"played_track\":" + (r.played != 0 ? std::to_string(r.played) : "null") + ",\"tracks\":[";
    for (size_t i = 0; i < r.tracks.size(); ++i) {
      const TrackShape& t = r.tracks[i];
      // Starting with a std::string makes the following + join text; two plain literals cannot be
      // added.
      j += std::string(i != 0 ? "," : "") + "{\"id\":" + std::to_string(t.id) + ",\"kind\":\"" +
           json_text(kind_text(t)) + "\",\"codec\":";
      // appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on a literal + temporary here
      if (t.entries.empty()) {
        j += "null";
      } else {
        j += '"';
        j += json_text(t.entries[0]);
        j += '"';
      }
      // Lists every sample entry, while "codec" above repeats the first one for readers that want
      // a single value. A track with no entries has null there and an empty list here.
      j += ",\"descriptions\":[";
      for (size_t k = 0; k < t.entries.size(); ++k) {
        j += k != 0 ? ",\"" : "\"";
        j += json_text(t.entries[k]);
        j += '"';
      }
      j += "],\"edits\":" + std::to_string(t.edits) + "}";
    }
    j += "]";
  }
  // False only when the frames are known to be encrypted; an unknown state (-1) counts as true
  // here.
  if (r.has_info) j += std::string(",\"size_from_stream\":") + (r.encrypted == 1 ? "false" : "true");
  if (r.mp4) {
    if (r.has_segments) {
      j += ",\"segments\":[";
      for (size_t i = 0; i < r.segments.size(); ++i) {
        const auto& s = r.segments[i];
        if (i != 0) j += ",";
        j += "{\"start\":" + std::to_string(s.first) + ",\"end\":" + std::to_string(s.second);
        // The numbers stay as stored, so a segment of 60 s with no known start reads
        // "start":0,"end":60 with the four time texts null.
        if (s.first == 0) {
          j += ",\"start_utc\":null,\"end_utc\":null,\"start_local\":null,\"end_local\":null}";
          continue;
        }
        j += ",\"start_utc\":\"" + time_text(s.first, true) + "\",\"end_utc\":\"" + time_text(s.second, true) +
             "\",\"start_local\":\"" + time_text(s.first, false) + "\",\"end_local\":\"" + time_text(s.second, false) +
             "\"}";
      }
      j += "]";
    } else {
      j += ",\"segments\":null";
    }
  }
  if (r.opened) {
    j += std::string(",\"sample_index\":") + (r.has_index ? "true" : "false");
    j += ",\"signs\":{\"1\":" + ids_json(r.sign1) + ",\"8\":" + ids_json(r.sign8) + "}";
  }
  if (!r.md5.empty()) j += ",\"md5\":\"" + r.md5 + "\"";
  // Unlike the text report this also prints 0, so a reader can tell "nothing missing" from "not
  // known", where the key is absent.
  if (r.unlisted_ms >= 0) j += ",\"unlisted_ms\":" + std::to_string(r.unlisted_ms);
  j += "}";
  std::printf("%s\n", j.c_str());
}

int run_info(const Args& args) {
  Input input;
  if (const int rc = open_input(args, true, &input); rc != kExitOk) return rc;
  // A reference into input, which must therefore stay alive until the last use. The path is for
  // opening the file; messages and reports use input.name().
  const std::string& path = input.path();
  Report r;
  Mp4Shape shape;
  std::string why;
  if (!read_mp4_shape(path, &shape, &why)) return fail(args, input.name(), "cannot read " + input.name() + ": " + why);
  // A movie without ftyp fails the format check but plays: what it holds is reported too.
  r.mp4 = MP4_IsMP4Format(path.c_str()) == 1 || (shape.moov && !shape.ftyp);
  r.ftyp = shape.ftyp;
  if (r.mp4) {
    r.brand = shape.major_brand;
    r.private_kind = shape.private_kind;
    r.fragmented = shape.moof;
    r.tracks = shape.tracks;
    void* h = MP4_Open(path.c_str());
    r.opened = h != nullptr;
    if (h == nullptr) r.unplayable = unplayable_reason(shape, input.name());
    if (h != nullptr) {
      // Asked only once the file has opened, so a file that playback refuses never shows a track
      // as played.
      const TrackShape* played = played_track(shape);
      if (played != nullptr) r.played = played->id;
      inspect_open(h, &r);
      MP4_Close(h);
    }
    // For other brands no check is run and the value stays -1.
    if (r.brand == "mp42") r.unlisted_ms = unlisted_ms(path);
    TLogicSdvInfo seg{};
    if (MP4_GetLogicSdvInfo(path.c_str(), &seg) == 0) {
      r.has_segments = true;
      for (uint32_t i = 0; i < seg._piCounts && seg._pcInfoBuf != nullptr; ++i) {
        // The buffer holds start and end by turns, and the count is of pairs: 2 segments are 4
        // numbers, at indexes 0, 1 and 2, 3.
        r.segments.emplace_back(seg._pcInfoBuf[2 * i], seg._pcInfoBuf[2 * i + 1]);
      }
      MP4_Free(seg._pcInfoBuf);
    }
  }
  // Stands outside the MP4 branch and needs no handle, so the digest is also computed for a file
  // that is no MP4. A failure gives a warning and leaves the exit status alone.
  if (args.has("md5")) {
    S_MP4FileMD5 req{};
    // The name must leave room for its terminating zero, which the copy below includes; a name
    // exactly as long as the field is refused.
    if (path.size() >= sizeof req.cFilePath) {
      warn(args, "the name is too long for the digest request");
    } else {
      std::memcpy(req.cFilePath, path.c_str(), path.size() + 1);
      req.uiForm = MP4_MD5_FORM_TEXT;
      if (MP4_SetFunctionConfig(nullptr, MP4_CMD_GET_FILE_MD5, &req, sizeof req) == 0) {
        // An MD5 digest in text form is 32 hex digits; the zero after them ends the string that
        // the next line reads.
        req.ucDigest[32] = 0;
        r.md5 = reinterpret_cast<const char*>(req.ucDigest);
      } else {
        warn(args, "no MD5 digest: the library could not compute one");
      }
    }
  }
  // A file the playback calls can open may still be a recorder's layout the index
  // query reads: that is the private kind too.
  if (r.has_index && r.brand == "mp42") r.private_kind = true;
  if (args.has("json")) {
    print_json(input.name(), r);
  } else {
    print_text(input.name(), r);
  }
  // Comes after the report, so the details are printed even when the command then fails.
  if (!r.mp4)
    error(args, input.name() + " is not an MP4 file");
  else if (!r.opened)
    error(args, "cannot play " + input.name() + ": " + r.unplayable);
  return r.mp4 && r.opened ? kExitOk : kExitFailed;
}

}  // namespace

// The option names here are the ones run_info asks for with args.has, so the two must be changed
// together. The 1 matches the single FILE argument.
const Command kInfoCommand = {
    "info",
    "report what the inspection calls know about a file",
    "[options] FILE",
    "Reports whether FILE is an MP4 file and of which kind, its tracks (MP4_CMD_GET_FILE_INFO; and as\n"
    "its boxes show them: kind, sample entries, edit list, the one playback plays), whether it is\n"
    "fragmented, the stream head made up for it, its encryption state and audio type, the recorded\n"
    "segments (in UTC and in local time; TZ chooses the zone) and the frame ids of signed index units.\n"
    "Exit status 1 when FILE is no MP4 file or the playback calls cannot open it (the report says\n"
    "why: an unfinished recording, no H.264/H.265 track, a damaged file).",
    {
        {"md5", nullptr, "also compute the MD5 digest of the whole file"},
        {"json", nullptr, "print the report as one JSON object"},
    },
    1,
    run_info,
};

}  // namespace vnx::tool
