#include "degenerate_files.h"

#include <cstdio>
#include <cstring>

#include <array>
#include <initializer_list>
#include <utility>

#include "varnex/varnex.h"

namespace vnx::test {

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }

Bytes box(const char* type, const Bytes& body) {
  Bytes b;
  put32(b, uint32_t(8 + body.size()));
  b.insert(b.end(), type, type + 4);
  put(b, body);
  return b;
}
Bytes boxes(const char* type, std::initializer_list<Bytes> children) {
  Bytes body;
  for (const Bytes& c : children) put(body, c);
  return box(type, body);
}
// version and flags 0, then the words
Bytes full(const char* type, std::initializer_list<uint32_t> words) {
  Bytes b;
  put32(b, 0);
  for (uint32_t w : words) put32(b, w);
  return box(type, b);
}

Bytes avc1() {
  Bytes avcc = {1, 0x42, 0, 0x1E, 0xFF, 0xE1};
  const Bytes sps = {0x67, 0x42, 0x00, 0x1E, 0x8D, 0x68, 0x14, 0x1F, 0x20};
  put16(avcc, uint16_t(sps.size()));
  put(avcc, sps);
  avcc.push_back(1);
  put16(avcc, 4);
  put(avcc, {0x68, 0xCE, 0x3C, 0x80});
  Bytes e;
  zeros(e, 6);
  put16(e, 1);
  zeros(e, 16);
  put16(e, 320);
  put16(e, 240);
  put32(e, 0x00480000);
  put32(e, 0x00480000);
  put32(e, 0);
  put16(e, 1);
  zeros(e, 32);
  put16(e, 24);
  put16(e, 0xFFFF);
  put(e, box("avcC", avcc));
  return box("avc1", e);
}

// One track of count samples of one size and duration, all in one chunk at data_at.
struct TrackSpec {
  uint32_t count = 0;
  uint32_t size = 0;           // every sample's size (a uniform stsz)
  uint32_t delta = 3600;       // every sample's duration
  std::vector<uint32_t> keys;  // stss; empty: no stss (every sample a key frame)
};

TrackSpec samples(uint32_t count, uint32_t size, uint32_t delta = 3600, std::vector<uint32_t> keys = {}) {
  return {count, size, delta, std::move(keys)};
}

// A per-sample record of our own: sample id, encrypted, audio inside, audio frames and their size.
using Record = std::array<uint32_t, 5>;

struct Spec {
  TrackSpec video;
  TrackSpec audio;              // A-law at 8 kHz; no track when it has no samples
  size_t tiny_boxes = 0;        // empty free boxes before the movie box
  std::vector<Record> records;  // of the video track, in moov/udta
};

Bytes alaw() {
  Bytes e;
  zeros(e, 6);
  put16(e, 1);
  zeros(e, 8);
  put16(e, 1);   // channels
  put16(e, 16);  // bits
  zeros(e, 4);
  put32(e, 8000u << 16);
  return box("alaw", e);
}

Bytes trak(uint32_t id, const TrackSpec& t, bool video, uint32_t data_at) {
  Bytes tkhd;
  put32(tkhd, 7);
  zeros(tkhd, 8);
  put32(tkhd, id);
  zeros(tkhd, 68);
  Bytes mdhd;
  put32(mdhd, 0);
  zeros(mdhd, 8);
  put32(mdhd, video ? 90000 : 8000);
  put32(mdhd, 0);
  put32(mdhd, 0x55C40000);
  Bytes hdlr;
  zeros(hdlr, 8);
  hdlr.insert(hdlr.end(), video ? std::initializer_list<uint8_t>{'v', 'i', 'd', 'e'}
                                : std::initializer_list<uint8_t>{'s', 'o', 'u', 'n'});
  zeros(hdlr, 13);
  Bytes stsd;
  put32(stsd, 0);
  put32(stsd, 1);
  put(stsd, video ? avc1() : alaw());
  Bytes stss;
  put32(stss, 0);
  put32(stss, uint32_t(t.keys.size()));
  for (uint32_t k : t.keys) put32(stss, k);
  Bytes stbl = boxes(
      "stbl", {box("stsd", stsd), full("stts", {1, t.count, t.delta}), t.keys.empty() ? Bytes{} : box("stss", stss),
               full("stsc", {1, 1, t.count, 1}), full("stsz", {t.size, t.count}), full("stco", {1, data_at})});
  Bytes media_header;  // vmhd or smhd
  put32(media_header, video ? 1 : 0);
  zeros(media_header, video ? 8 : 4);
  Bytes dref_body;
  put32(dref_body, 0);
  put32(dref_body, 1);
  put(dref_body, box("url ", {0, 0, 0, 1}));  // flag 1: the data is in this file
  const Bytes dref = box("dref", dref_body);
  return boxes("trak", {box("tkhd", tkhd), boxes("mdia", {box("mdhd", mdhd), box("hdlr", hdlr),
                                                          boxes("minf", {box(video ? "vmhd" : "smhd", media_header),
                                                                         boxes("dinf", {dref}), stbl})})});
}

// ftyp, mdat of 64 bytes of 1-byte "pictures", the movie box with one video track (and one
// audio track whose samples start at the same bytes).
Bytes make(const Spec& s) {
  Bytes ftyp;
  ftyp.insert(ftyp.end(), {'i', 's', 'o', 'm'});
  put32(ftyp, 0);
  ftyp.insert(ftyp.end(), {'i', 's', 'o', 'm', 'm', 'p', '4', '2'});
  Bytes file = box("ftyp", ftyp);
  Bytes payload(64, 0x65);
  const uint32_t data_at = uint32_t(file.size() + 8);
  put(file, box("mdat", payload));
  for (size_t i = 0; i < s.tiny_boxes; ++i) put(file, box("free", {}));
  Bytes mvhd;
  put32(mvhd, 0);
  zeros(mvhd, 8);
  put32(mvhd, 90000);
  put32(mvhd, 0);
  zeros(mvhd, 80);
  Bytes moov_body = box("mvhd", mvhd);
  put(moov_body, trak(1, s.video, true, data_at));
  if (s.audio.count != 0) put(moov_body, trak(2, s.audio, false, data_at));
  if (!s.records.empty()) {
    Bytes vxsr;
    put32(vxsr, 1);
    put32(vxsr, uint32_t(s.records.size()));
    for (const Record& r : s.records)
      for (uint32_t v : r) put32(vxsr, v);
    put(moov_body, boxes("udta", {boxes("vnxe", {box("vxsr", vxsr)})}));
  }
  put(file, box("moov", moov_body));
  return file;
}

}  // namespace

std::vector<DegenerateFile> degenerate_files() {
  std::vector<DegenerateFile> out;
  Spec s;
  s.video = samples(0xFFFFFFFFu, 1);
  out.push_back({"huge_sample_count", make(s)});
  s = Spec{};
  s.video = samples(1, 0xFFFFF000u);
  out.push_back({"huge_sample_size", make(s)});
  s = Spec{};
  s.video = samples(0xFFFFFFFFu, 1, 0);
  out.push_back({"all_samples_at_one_time", make(s)});
  s = Spec{};
  s.video = samples(64, 1);
  s.audio = samples(0xFFFFFFFEu, 1, 0);  // A-law
  out.push_back({"all_audio_at_one_time", make(s)});
  s = Spec{};
  s.video = samples(0xFFFFFFFEu, 1, 3600, {1});
  out.push_back({"one_key_frame", make(s)});
  s = Spec{};
  s.video = samples(64, 1);
  // encrypted frames with their audio inside, for samples the track does not hold
  for (uint32_t i = 0; i < 64; ++i) s.records.push_back({0x80000000u + i * 0x1000000u, 1, 1, 0xFFFF, 0xFFFF});
  out.push_back({"records_match_nothing", make(s)});
  s.records.clear();
  // records of every sample that claim more audio inside than any frame holds
  for (uint32_t i = 1; i <= 64; ++i) s.records.push_back({i, 1, 1, 0xFFFE, 0xFFFE});
  out.push_back({"records_claim_too_much", make(s)});
  s = Spec{};
  s.video = samples(64, 1);
  s.tiny_boxes = 1000000;  // 8 MB of empty boxes
  out.push_back({"many_tiny_boxes", make(s)});
  return out;
}

}  // namespace vnx::test

namespace vnx::test {

namespace {

// Reads until the first failure; how many frames came before it (-1: a read that never fails,
// within the cap, is a fault).
int frames_before_failure(void* h, std::vector<uint8_t>& buf, S_FrameHeader* last) {
  for (int frames = 0; frames < 100000; ++frames) {
    if (MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size())) != 0) return frames;
    std::memcpy(last, buf.data(), sizeof *last);
  }
  return -1;
}

}  // namespace

DegenerateOutcome exercise(const std::filesystem::path& path, const std::filesystem::path& repaired) {
  DegenerateOutcome o;
  const std::string name = path.string();
  o.is_mp4 = MP4_IsMP4Format(name.c_str());
  TLogicSdvInfo info{};
  o.logic_info = MP4_GetLogicSdvInfo(name.c_str(), &info);
  if (o.logic_info == 0) MP4_Free(info._pcInfoBuf);
  S_MP4FileMD5 md5{};
  std::snprintf(md5.cFilePath, sizeof md5.cFilePath, "%s", name.c_str());
  o.digest = MP4_SetFunctionConfig(nullptr, MP4_CMD_GET_FILE_MD5, &md5, sizeof md5);
  TRepairInfo report{};
  o.repair = MP4_RepairFileEx(name.c_str(), repaired.string().c_str(), 0, &report);
  void* h = MP4_Open(name.c_str());
  o.opened = h != nullptr;
  if (h == nullptr) return o;  // refused, with the reason in the log
  o.max_frame_size = MP4_GetMaxPrivateFrameSize(h);
  // the buffer the file asks for, when that is a sane size
  std::vector<uint8_t> buf(o.max_frame_size > 0 && o.max_frame_size <= (80u << 20) ? o.max_frame_size : 1u << 20);
  S_FrameHeader last{};
  o.frames = frames_before_failure(h, buf, &last);
  o.last_frame_ms = last.u32TimeStamp;
  // where the reading stopped: a move fails only once the last frame has been read
  o.stopped_inside = MP4_SeekByTime(h, 0, MP4_SEEK_BACKWARD) == 0;
  uint64_t end = 0;
  o.start_time = MP4_GetStartSampleTime(h, &o.start_ms);
  o.end_time = MP4_GetEndSampleTime(h, &end);
  o.end_ms = end;
  o.number_at_end = MP4_GetVideoSampleIdByTime(h, end);  // the last sample, key frame or not
  o.back_from_end = MP4_SeekByTime(h, 1000, MP4_SEEK_BACKWARD);
  o.number_at_1s = MP4_GetVideoSampleIdByTime(h, 1000);
  o.absolute = MP4_SeekByTime(h, 3000, MP4_SEEK_ABSOLUTE);
  o.back_by_time = MP4_SeekByTime(h, 1000, MP4_SEEK_BACKWARD);
  o.forward = MP4_Seek(h, 50, MP4_SEEK_FORWARD);
  o.back = MP4_Seek(h, 25, MP4_SEEK_BACKWARD);
  o.read_after = MP4_Read(h, buf.data(), static_cast<uint32_t>(buf.size()));
  S_MP4FileInfo file_info{};
  o.file_info = MP4_SetFunctionConfig(h, MP4_CMD_GET_FILE_INFO, &file_info, sizeof file_info);
  uint32_t state = 0;
  o.encrypt = MP4_GetEncryptStat(h, &state);
  o.encrypt_state = state;
  SDVFileHead head{};
  o.head = MP4_GetFileHead(h, &head);
  uint32_t* ids = nullptr;
  uint32_t len = 0;
  o.sign = MP4_GetSignInfo(h, 1, &ids, &len);
  if (o.sign == 0) MP4_Free(ids);
  o.close = MP4_Close(h);
  return o;
}

std::string DegenerateOutcome::text() const {
  char line[512];
  std::snprintf(line, sizeof line,
                "format %d, logic info %d, digest %d, repair %d, %s; buffer %u, %d frames to %u ms then stopped %s; "
                "start %d (%llu ms), end %d (%llu ms), number at end %u, back from end %d, number at 1 s %u, "
                "absolute %d, back by time %d, forward %d, back %d, read %d; info %d, encryption %d (%u), head %d, "
                "signs %d, close %d",
                is_mp4, logic_info, digest, repair, opened ? "opened" : "refused", max_frame_size, frames,
                last_frame_ms, stopped_inside ? "inside" : "at the end", start_time,
                static_cast<unsigned long long>(start_ms), end_time, static_cast<unsigned long long>(end_ms),
                number_at_end, back_from_end, number_at_1s, absolute, back_by_time, forward, back, read_after,
                file_info, encrypt, encrypt_state, head, sign, close);
  return line;
}

}  // namespace vnx::test
