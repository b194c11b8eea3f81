/*
 * Records an MP4 file as it happens: samples go into an mdat left open at the end of the file,
 * while their tables stay in memory until a movie box is written behind them. Samples and recovery
 * blocks go at end_, which moves past them only after the write succeeds, so a failed one can be
 * cut off and its place reused. When enough is new, finish() closes the segment, adds a movie box
 * and opens another segment; complete() does so for the last time, without reopening. Both free
 * the older movie boxes afterwards.
 */
#include "writer.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "boxes.h"
#include "codec_config.h"
#include "crc32c.h"

namespace vnx::mp4 {

namespace {

__extension__ typedef unsigned __int128 U128;

constexpr uint64_t kFreeZeros = 128;       // the 136-byte free boxes
constexpr uint16_t kLanguageUnd = 0x55C4;  // "und"
constexpr uint64_t kSegmentHeader = 16;

// An open segment: free (8) + mdat of size 0, which runs to the end of the file.
void open_segment_bytes(uint8_t* b) {
  // The 8-byte free box leaves room for a 64-bit mdat size: write_movie_box() later rewrites the
  // same 16 bytes, so no sample has to move.
  put_be32(b, 8);
  put_be32(b + 4, fourcc("free"));
  put_be32(b + 8, 0);
  put_be32(b + 12, fourcc("mdat"));
}

// Packs three letters at 5 bits each, with a = 1: "und" is 21, 14, 4, which gives 0x55C4. A null,
// short, long or non-lower-case code gives 0; a short one stops the loop at its terminator, so
// nothing behind it is read.
uint16_t pack_language(const char* code) {
  if (code == nullptr) return 0;
  uint16_t v = 0;
  for (int i = 0; i < 3; ++i) {
    char c = code[i];
    if (c < 'a' || c > 'z') return 0;
    v = static_cast<uint16_t>((v << 5) | (c - 0x60));
  }
  return code[3] == '\0' ? v : 0;
}

// Rounds down and saturates: 180000 ticks at 90000 become 2000 at 1000. The product needs 128
// bits, as a 64-bit duration times a 32-bit scale can exceed 64.
uint64_t rescale(uint64_t v, uint32_t from, uint32_t to) {
  if (from == 0) return 0;
  U128 r = static_cast<U128>(v) * to / from;
  return r > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(r);
}

}  // namespace

WriterFile* writer_from_handle(MP4FileHandle h) {
  File* f = file_from_handle(h);
  return (f != nullptr && f->kind() == File::Kind::kWriter) ? static_cast<WriterFile*>(f) : nullptr;
}

WriterFile::WriterFile(std::string path, const CreateOptions& opt) : File(Kind::kWriter, std::move(path)), opt_(opt) {
  creation_ = static_cast<uint64_t>(std::time(nullptr)) + kIsoEpochOffset;
}

WriterFile::~WriterFile() = default;

std::unique_ptr<WriterFile> WriterFile::create(const std::string& path, const CreateOptions& opt) {
  std::unique_ptr<WriterFile> f(new (std::nothrow) WriterFile(path, opt));
  if (f == nullptr || !f->out_.create(path) || !f->start()) return nullptr;
  return f;
}

bool WriterFile::start() {
  std::vector<uint8_t> head;
  if (opt_.add_ftyp) {
    FourCC major = opt_.major;
    uint32_t minor = opt_.minor;
    std::vector<FourCC> compat = opt_.compatible;
    if (major == 0) {
      major = fourcc("mp42");
      minor = 0;
      compat = {fourcc("mp42"), fourcc("isom")};
    }
    head = serialize(FtypBox(major, minor, compat));
  }
  auto free_box = serialize(FreeBox(kFreeZeros));
  head.insert(head.end(), free_box.begin(), free_box.end());
  if (!append(head.data(), head.size())) return false;
  // The movie block comes after the segment header so that it lies inside the mdat, where players
  // skip bytes that no chunk points at.
  return open_segment() && record_movie();
}

bool WriterFile::append(const void* p, size_t n) {
  if (!out_.write_at(end_, p, n)) {
    (void)out_.truncate(end_);  // best effort: the failed write is what is reported
    return false;
  }
  end_ += n;
  return true;
}

bool WriterFile::open_segment() {
  uint8_t b[kSegmentHeader];
  open_segment_bytes(b);
  uint64_t at = end_;
  if (!append(b, sizeof b)) return false;
  // Changes only after the header is written, so a failure leaves it on the previous segment.
  segment_start_ = at;
  return true;
}

// Without recovery records this succeeds and writes nothing, so callers need not test the option.
bool WriterFile::append_block(uint8_t type, uint16_t track, const std::vector<uint8_t>& body) {
  if (!opt_.recovery_records) return true;
  // Two copies in one write: a set-up record is rare and loses a whole track
  // when damaged.
  auto rec = recovery::encode_block(type, track, body.data(), body.size());
  Slice twice[2] = {{rec.data(), rec.size()}, {rec.data(), rec.size()}};
  if (!out_.write_at(end_, twice, 2)) {
    (void)out_.truncate(end_);  // best effort: the failed write is what is reported
    return false;
  }
  end_ += 2 * rec.size();
  return true;
}

bool WriterFile::record_movie() {
  std::vector<uint8_t> body(16);
  put_be32(body.data(), time_scale_);
  put_be64(body.data() + 4, creation_);
  body[12] = static_cast<uint8_t>(opt_.flags & 3);
  body[13] = opt_.add_iods ? 1 : 0;
  body[14] = audio_pl_;
  body[15] = visual_pl_;
  return append_block(recovery::kMovie, 0, body);
}

// Writes the whole track state each time, not just what changed: 18 fixed bytes (4 + 4 + 8 + 2)
// and then the serialized sample entry. The test up front saves building an entry that
// append_block() would drop.
bool WriterFile::record_track(const WriterTrack& t) {
  if (!opt_.recovery_records) return true;
  auto entry = make_sample_entry(t);
  auto entry_bytes = serialize(*entry);
  std::vector<uint8_t> body(18);
  put_be32(body.data(), t.handler);
  put_be32(body.data() + 4, t.time_scale);
  put_be64(body.data() + 8, t.fixed_duration);
  put_be16(body.data() + 16, t.language);
  body.insert(body.end(), entry_bytes.begin(), entry_bytes.end());
  return append_block(recovery::kTrack, static_cast<uint16_t>(t.id), body);
}

bool WriterFile::record_box(uint16_t track, const Box& b) {
  if (!opt_.recovery_records) return true;
  return append_block(recovery::kBox, track, serialize(b));
}

// Ids are 1-based positions in tracks_. The null after closing makes the setters that look up
// their track here fail from then on.
WriterTrack* WriterFile::track(MP4TrackId id) {
  if (closed_ || id == 0 || id > tracks_.size()) return nullptr;
  return tracks_[id - 1].get();
}

WriterTrack* WriterFile::new_track(FourCC handler, uint32_t ts, MP4Duration dur) {
  // At most 65535 tracks, because recovery records carry the id in 16 bits.
  if (closed_ || ts == 0 || tracks_.size() >= 0xFFFF) return nullptr;
  auto t = std::make_unique<WriterTrack>();
  t->id = static_cast<uint32_t>(tracks_.size() + 1);
  t->handler = handler;
  t->time_scale = ts;
  t->fixed_duration = dur;
  t->duration_per_chunk = ts;
  t->language = kLanguageUnd;
  tracks_.push_back(std::move(t));
  // The raw pointer survives later growth of tracks_, which moves only the unique_ptrs.
  return tracks_.back().get();
}

bool WriterFile::set_time_scale(uint32_t ts) {
  if (closed_ || ts == 0) return false;
  time_scale_ = ts;
  return record_movie();
}

void WriterFile::set_creation_time(uint64_t unix_seconds) {
  if (closed_) return;
  creation_ = unix_seconds > UINT64_MAX - kIsoEpochOffset ? UINT64_MAX : unix_seconds + kIsoEpochOffset;
  // The MP4v2 call has no result. A lost record costs only a recovered file this value: the
  // finished movie box is written from the members, and the failed write is the last failure.
  (void)record_movie();
}

MP4TrackId WriterFile::add_avc_track(uint32_t ts, MP4Duration dur, uint16_t w, uint16_t h, uint8_t profile,
                                     uint8_t compat, uint8_t level, uint8_t len_minus1) {
  WriterTrack* t = new_track(fourcc("vide"), ts, dur);
  if (t == nullptr) return MP4_INVALID_TRACK_ID;
  t->entry = EntryKind::kAvc1;
  t->width = w;
  t->height = h;
  t->avc.profile = profile;
  t->avc.compat = compat;
  t->avc.level = level;
  t->avc.length_size_minus_one = len_minus1 & 3;
  if (!record_track(*t)) {
    // The new track is still the last one, so removing it keeps ids equal to positions and leaves
    // the id free for the next try.
    tracks_.pop_back();
    return MP4_INVALID_TRACK_ID;
  }
  return t->id;
}

MP4TrackId WriterFile::add_hevc_track(uint32_t ts, MP4Duration dur, uint16_t w, uint16_t h, uint8_t profile,
                                      uint8_t compat, uint8_t level, uint8_t len_minus1, bool hvc1) {
  WriterTrack* t = new_track(fourcc("vide"), ts, dur);
  if (t == nullptr) return MP4_INVALID_TRACK_ID;
  t->entry = hvc1 ? EntryKind::kHvc1 : EntryKind::kHev1;
  t->width = w;
  t->height = h;
  t->hevc.arg_profile = profile;
  t->hevc.arg_compat = compat;
  t->hevc.arg_level = level;
  t->hevc.length_size_minus_one = len_minus1 & 3;
  if (!record_track(*t)) {
    tracks_.pop_back();
    return MP4_INVALID_TRACK_ID;
  }
  return t->id;
}

MP4TrackId WriterFile::add_audio_track(EntryKind entry, uint32_t ts, MP4Duration dur, uint8_t object_type) {
  // Overrides the caller's duration: at 8000 ticks a second, 8000 / 50 = 160. write_sample() falls
  // back on it only with g711_sample_per_write, as otherwise the byte count is the duration.
  if (entry == EntryKind::kAlaw || entry == EntryKind::kUlaw) dur = ts / 50;  // 20 ms
  WriterTrack* t = new_track(fourcc("soun"), ts, dur);
  if (t == nullptr) return MP4_INVALID_TRACK_ID;
  t->entry = entry;
  t->channels = 1;
  t->audio.object_type = object_type;
  if (!record_track(*t)) {
    tracks_.pop_back();
    return MP4_INVALID_TRACK_ID;
  }
  return t->id;
}

bool WriterFile::add_parameter_set(MP4TrackId id, ParamSet kind, const uint8_t* p, uint16_t n) {
  WriterTrack* t = track(id);
  if (t == nullptr || p == nullptr || n == 0) return false;
  bool avc = kind == ParamSet::kAvcSps || kind == ParamSet::kAvcPps;
  // AVC sets need an avc1 track and HEVC sets a hev1 or hvc1 one; these two tests keep the switch
  // from picking a list of the wrong codec.
  if (avc != (t->entry == EntryKind::kAvc1)) return false;
  if (!avc && t->entry != EntryKind::kHev1 && t->entry != EntryKind::kHvc1) return false;
  std::vector<Unit>* list = nullptr;
  switch (kind) {
    case ParamSet::kAvcSps: list = &t->avc.sps; break;
    case ParamSet::kAvcPps: list = &t->avc.pps; break;
    case ParamSet::kHevcVps: list = &t->hevc.vps; break;
    case ParamSet::kHevcSps: list = &t->hevc.sps; break;
    case ParamSet::kHevcPps: list = &t->hevc.pps; break;
  }
  // Recorders repeat their parameter sets at every key frame: a copy already
  // there is found without building one.
  for (const Unit& u : *list) {
    if (u.size() == n && std::equal(u.begin(), u.end(), p)) return true;
  }
  // avcC counts SPS in 5 bits; keep every list within what its count field holds.
  if ((kind == ParamSet::kAvcSps && list->size() >= 31) || list->size() >= 255) return false;
  list->emplace_back(p, p + n);
  // A track made without profile bytes takes them from its first SPS.
  if (kind == ParamSet::kAvcSps && t->avc.profile == 0 && n >= 4) {
    // Byte 0 is the NAL unit header; profile, compatibility flags and level follow it, hence the
    // minimum of 4 bytes.
    t->avc.profile = p[1];
    t->avc.compat = p[2];
    t->avc.level = p[3];
  }
  // A repeated set has returned earlier, so key frames that carry known sets append no block.
  return record_track(*t);
}

bool WriterFile::set_hevc_tag(MP4TrackId id, bool hvc1) {
  WriterTrack* t = track(id);
  if (t == nullptr || (t->entry != EntryKind::kHev1 && t->entry != EntryKind::kHvc1)) return false;
  EntryKind entry = hvc1 ? EntryKind::kHvc1 : EntryKind::kHev1;
  if (t->entry == entry) return true;
  t->entry = entry;
  return record_track(*t);
}

bool WriterFile::set_es_configuration(MP4TrackId id, const uint8_t* p, uint32_t n) {
  WriterTrack* t = track(id);
  if (t == nullptr || t->entry != EntryKind::kMp4a || (p == nullptr && n > 0)) return false;
  if (n > 0xFFFF) return false;
  t->audio.dsi.assign(p, p + n);
  // Only MPEG-4 audio takes its channel count from the configuration; when none above 0 is found
  // there, the track counts as mono.
  if (t->audio.object_type == MP4_MPEG4_AUDIO_TYPE) {
    int ch = aac_config_channels(p, n);
    t->channels = static_cast<uint16_t>(ch > 0 ? ch : 1);
  }
  return record_track(*t);
}

bool WriterFile::set_language(MP4TrackId id, const char* code) {
  WriterTrack* t = track(id);
  if (t == nullptr || code == nullptr) return false;
  t->language = pack_language(code);
  return record_track(*t);
}

bool WriterFile::set_duration_per_chunk(MP4TrackId id, MP4Duration d) {
  WriterTrack* t = track(id);
  if (t == nullptr || d == 0) return false;
  t->duration_per_chunk = d;
  return true;
}

// The order matters: check the arguments, take all the memory, write the file, then update the
// tables. Nothing may fail after the write, or the file would hold a sample that no table lists.
bool WriterFile::write_sample(MP4TrackId id, const Slice* parts, int count, MP4Duration duration,
                              MP4Duration rendering_offset, bool sync, bool record, uint32_t a, uint32_t b,
                              const uint32_t* pair) {
  WriterTrack* t = track(id);
  if (t == nullptr || count < 1 || count > 2) return false;
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (parts[i].data == nullptr && parts[i].size > 0) return false;
    total += parts[i].size;
  }
  if (total > UINT32_MAX) return false;
  const auto n = static_cast<uint32_t>(total);
  // G.711 is stored as FFmpeg and QuickTime lay it out: one-byte samples of
  // one tick, the bytes of one write making one chunk.
  const bool bytes_layout =
      (t->entry == EntryKind::kAlaw || t->entry == EntryKind::kUlaw) && !opt_.g711_sample_per_write;
  if (bytes_layout && n == 0) return true;
  // In the byte layout 160 bytes last 160 ticks, whatever duration was passed.
  uint64_t dur = bytes_layout ? n : duration == MP4_INVALID_DURATION ? t->fixed_duration : duration;
  if (dur > UINT32_MAX || rendering_offset > UINT32_MAX) return false;
  // Keeps the 32-bit sample count, and with it the run counts, from wrapping.
  if (t->table.count() > UINT32_MAX - (bytes_layout ? n : 1)) return false;
  try {
    if (bytes_layout)
      t->table.reserve_bytes(n);
    else
      t->table.reserve_one(n, static_cast<uint32_t>(rendering_offset), sync);
    // Grown by hand so that the push_back after the write needs no allocation; doubling keeps this
    // rare.
    if (record && t->records.size() == t->records.capacity()) t->records.reserve(t->records.size() * 2 + 16);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint32_t values[4] = {a, b, pair != nullptr ? pair[0] : 0, pair != nullptr ? pair[1] : 0};
  size_t rec_len = 0;
  if (!put_sample(static_cast<uint16_t>(id), parts, count, n, dur, rendering_offset, sync, record ? values : nullptr,
                  bytes_layout, &rec_len)) {
    (void)out_.truncate(end_);  // best effort, so nothing half-written stays behind; the write failed either way
    return false;
  }
  // Chunk offsets point behind the recovery record. Where rec_len is not 0, the sample cannot
  // directly follow the previous one, so add() starts a new chunk for it and the chunk cap has no
  // effect.
  uint64_t data_pos = end_ + rec_len;
  end_ = data_pos + n;
  if (bytes_layout)
    t->table.add_bytes(n, data_pos);
  else
    t->table.add(n, static_cast<uint32_t>(dur), static_cast<uint32_t>(rendering_offset), sync, data_pos,
                 t->duration_per_chunk);
  // The first field is the 1-based number of the sample just added; in the byte layout it is the
  // last byte's, so a first write of 160 bytes gives 160.
  if (record) t->records.push_back({t->table.count(), values[0], values[1], values[2], values[3]});
  // Counts writes, not table samples: in the byte layout, 160 bytes add 1 here and 160 to the
  // table.
  ++total_samples_;
  update_reserve_step(*t);
  return true;
}

// Leaves end_ alone; the caller moves it by *rec_len + n on success. The record lies in front of
// the data but needs its checksum, so the data is gone through before the record is encoded.
bool WriterFile::put_sample(uint16_t track, const Slice* parts, int count, uint32_t n, uint64_t duration,
                            uint64_t rendering_offset, bool sync, const uint32_t* record4, bool byte_samples,
                            size_t* rec_len) {
  *rec_len = 0;
  if (!opt_.recovery_records) return out_.write_at(end_, parts, count);
  const size_t len = recovery::sample_record_size(duration, rendering_offset, record4);
  uint32_t crc = 0;
  if (n > 0) {
    if (uint8_t* at = out_.stage_room(end_, len + n)) {
      // Staged output: the bytes are copied into place and checked in one pass.
      uint8_t* to = at + len;
      for (int i = 0; i < count; ++i) {
        crc = crc32c_copy(crc, to, parts[i].data, parts[i].size);
        to += parts[i].size;
      }
      (void)recovery::encode_checked_sample(at, track, n, crc, duration, rendering_offset, sync, record4, byte_samples);
      *rec_len = len;
      return out_.commit_staged(len + n);
    }
    // Both parts feed one running checksum, so it does not depend on how the sample was split.
    for (int i = 0; i < count; ++i) crc = crc32c(crc, parts[i].data, parts[i].size);
  }
  *rec_len = recovery::encode_checked_sample(rec_.data(), track, n, crc, duration, rendering_offset, sync, record4,
                                             byte_samples);
  Slice all[3] = {{rec_.data(), *rec_len}, parts[0], count > 1 ? parts[1] : Slice{nullptr, 0}};
  return out_.write_at(end_, all, 1 + count);
}

void WriterFile::update_reserve_step(const WriterTrack& t) {
  // Reserve about what one second of the stream needs: a killed recording
  // then leaves little allocated past its end. Staged output reserves in
  // its own steps.
  uint64_t d = t.table.duration();
  if (d == 0 || out_.staging()) return;
  // Bytes of all tracks over this track's time: 10,000,000 bytes after 900000 ticks at 90000 give
  // 1,000,000 a second.
  U128 per_second = static_cast<U128>(end_) * t.time_scale / d;
  out_.set_reserve_step(per_second > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(per_second));
}

bool WriterFile::leave_gap(uint64_t n) {
  if (closed_) return false;
  end_ += n;
  return true;
}

bool WriterFile::finish() {
  if (closed_) return false;
  // The samples reach the disk before a movie box that lists them.
  if (!out_.sync()) return false;
  // Some are left when an earlier call failed after writing its box; that box is synced by now, so
  // its predecessors can go.
  if (!free_stale_movie_boxes()) return false;
  uint32_t since = total_samples_ - samples_at_moov_;
  // Each box lists the whole recording, so a new one waits until a quarter of the writes are new:
  // after a box at 300, 99 more are too few (396 < 399) and 100 more are enough (400 >= 400). The
  // product is 64-bit so that it cannot wrap.
  bool due = moov_pos_ == 0 || (since > 0 && uint64_t{since} * 4 >= total_samples_);
  if (!due) return true;
  if (!write_movie_box(false, true)) return false;
  return out_.sync() && free_stale_movie_boxes();
}

bool WriterFile::free_stale_movie_boxes() {
  // Only movie boxes older than one already on the disk go: a power cut
  // always leaves one that lists what was synced.
  uint8_t free_code[4];
  put_be32(free_code, fourcc("free"));
  while (!stale_moov_.empty()) {
    // Only the type after the 4-byte size changes, so the box keeps its length and readers step
    // over it.
    if (!out_.write_at(stale_moov_.back() + 4, free_code, 4)) return false;
    // Removed only after its write succeeded, so a failed one is tried again on the next call.
    stale_moov_.pop_back();
  }
  return true;
}

void WriterFile::compute_bitrates() {
  for (auto& t : tracks_) {
    if (t->entry != EntryKind::kMp4a) continue;
    const SampleTable& tab = t->table;
    // Clamped to 24 bits, the width of the decoder buffer size field.
    t->audio.buffer_size = tab.max_size() > 0xFFFFFF ? 0xFFFFFF : tab.max_size();
    if (tab.duration() > 0) {
      U128 bits = static_cast<U128>(tab.total_bytes()) * 8 * t->time_scale;
      // Rounds up: 1001 bytes over 3000 ticks at 1000 are 2669.3 bits a second, stored as 2670.
      U128 avg = (bits + tab.duration() - 1) / tab.duration();
      t->audio.avg_bitrate = avg > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(avg);
    }
    t->audio.max_bitrate = tab.peak_bitrate(t->time_scale);
  }
}

std::unique_ptr<Box> WriterFile::build_moov() const {
  MovieTimes times{creation_, creation_, (opt_.flags & MP4_CREATE_64BIT_TIME) != 0};
  uint64_t movie_duration = 0;
  for (const auto& t : tracks_) {
    uint64_t d = rescale(t->table.duration(), t->time_scale, time_scale_);
    // The movie lasts as long as its longest track, measured in the movie time scale.
    if (d > movie_duration) movie_duration = d;
  }
  auto moov = std::make_unique<ContainerBox>(fourcc("moov"));
  moov->add<MvhdBox>(times, time_scale_, movie_duration, static_cast<uint32_t>(tracks_.size() + 1));
  if (opt_.add_iods) {
    std::vector<uint32_t> ids;
    for (const auto& t : tracks_) ids.push_back(t->id);
    moov->add<IodsBox>(audio_pl_, visual_pl_, std::move(ids));
  }
  for (const auto& tp : tracks_) {
    const WriterTrack& t = *tp;
    auto* trak = moov->add<ContainerBox>(fourcc("trak"));
    trak->add<TkhdBox>(times, t, rescale(t.table.duration(), t.time_scale, time_scale_));
    auto* mdia = trak->add<ContainerBox>(fourcc("mdia"));
    mdia->add<MdhdBox>(times, t);
    mdia->add<HdlrBox>(t.handler, t.is_video() ? "VideoHandler" : "SoundHandler");
    auto* minf = mdia->add<ContainerBox>(fourcc("minf"));
    if (t.is_video()) {
      minf->add<VmhdBox>();
    } else {
      minf->add<SmhdBox>();
    }
    minf->add<ContainerBox>(fourcc("dinf"))->add<DrefBox>();
    auto* stbl = minf->add<ContainerBox>(fourcc("stbl"));
    stbl->add<StsdBox>()->add_box(make_sample_entry(t));
    stbl->add<SttsBox>(t.table.stts());
    // To a reader, a missing ctts means no offsets and a missing stss means that every sample is a
    // sync sample, so both are left out until needed. ctts has the same run layout as stts, hence
    // the shared class.
    if (t.table.has_ctts()) stbl->add<SttsBox>(t.table.ctts(), fourcc("ctts"));
    if (t.table.has_stss()) stbl->add<StssBox>(t.table.stss());
    stbl->add<StscBox>(t.table.stsc());
    stbl->add<StszBox>(t.table);
    stbl->add<ChunkOffsetBox>(t.table.chunk_offsets());
  }
  bool any_records = !file_extra_.empty();
  for (const auto& t : tracks_) {
    any_records = any_records || !t->extra.empty() || t->has_frame_rate || !t->records.empty();
  }
  if (!items_.empty() || any_records) {
    auto* udta = moov->add<ContainerBox>(fourcc("udta"));
    if (!items_.empty()) {
      auto* meta = udta->add<MetaBox>();
      meta->add<HdlrBox>(fourcc("mdir"), "", fourcc("appl"));
      auto* ilst = meta->add<ContainerBox>(fourcc("ilst"));
      for (const auto& item : items_) ilst->add<IlstItemBox>(item);
    }
    if (any_records) {
      auto* vnxe = udta->add<ContainerBox>(fourcc("vnxe"));
      for (const auto& [kind, bytes] : file_extra_) vnxe->add<VxtiBox>(0, kind, bytes);
      for (const auto& t : tracks_) {
        for (const auto& [kind, bytes] : t->extra) vnxe->add<VxtiBox>(t->id, kind, bytes);
      }
      for (const auto& t : tracks_) {
        if (t->has_frame_rate) vnxe->add<VxfrBox>(t->id, t->frame_rate);
      }
      for (const auto& t : tracks_) {
        if (!t->records.empty()) vnxe->add<VxsrBox>(t->id, t->records);
      }
    }
  }
  return moov;
}

bool WriterFile::write_movie_box(bool bitrates, bool reopen) {
  if (bitrates) compute_bitrates();
  std::vector<uint8_t> tail;
  try {
    auto moov = build_moov();
    const FreeBox free_box(kFreeZeros);
    // The whole tail is built before the file is touched, so running out of memory leaves the open
    // segment as it was. Reopening adds 16 bytes for the next segment header, so box and header go
    // out in one write.
    tail = serialize({moov.get(), &free_box}, reopen ? kSegmentHeader : 0);
    if (tail.empty()) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (reopen) open_segment_bytes(tail.data() + tail.size() - kSegmentHeader);

  // Close the open segment: one mdat with its exact size.
  uint8_t head[kSegmentHeader];
  // Counts the 16-byte header too. With 1000 bytes of content it is 1016, and the mdat behind the
  // free box gets 1008; past 32 bits the free box gives way to one mdat header with a 64-bit size.
  // Both forms fill 16 bytes, so chunk offsets stay valid.
  uint64_t seg_size = end_ - segment_start_;
  if ((opt_.flags & MP4_CREATE_64BIT_DATA) || seg_size > UINT32_MAX) {
    put_be32(head, 1);
    put_be32(head + 4, fourcc("mdat"));
    put_be64(head + 8, seg_size);
  } else {
    put_be32(head, 8);
    put_be32(head + 4, fourcc("free"));
    put_be32(head + 8, static_cast<uint32_t>(seg_size - 8));
    put_be32(head + 12, fourcc("mdat"));
  }
  if (!out_.write_at(segment_start_, head, sizeof head)) return false;

  uint64_t moov_at = end_;
  if (!out_.write_at(end_, tail.data(), tail.size())) {
    // Leave the file as it was: the segment open again, nothing after it.
    uint8_t open[kSegmentHeader];
    open_segment_bytes(open);
    (void)out_.write_at(segment_start_, open, sizeof open);
    (void)out_.truncate(end_);  // best effort: the failed write is what is reported
    return false;
  }
  end_ += tail.size();
  // The new header is the last 16 bytes of the tail, and the next sample goes right behind it.
  if (reopen) segment_start_ = end_ - kSegmentHeader;
  // The old movie box goes once this one is known to be on the disk.
  if (moov_pos_ != 0) stale_moov_.push_back(moov_pos_);
  moov_pos_ = moov_at;
  samples_at_moov_ = total_samples_;
  return true;
}

bool WriterFile::complete(uint32_t flags) {
  // A second call returns the first result and writes nothing.
  if (closed_) return close_ok_;
  // Set before the work starts, so a failed close is not retried.
  closed_ = true;
  // Data first, then the movie box, then the old movie boxes go: at any
  // power cut the file holds one valid movie box (or is left for repair).
  bool ok = out_.sync() && write_movie_box((flags & MP4_CLOSE_DO_NOT_COMPUTE_BITRATE) == 0, false) && out_.sync() &&
            free_stale_movie_boxes() && out_.sync();
  // close() stands first in the expression so that it runs even when an earlier step failed.
  ok = out_.close() && ok;
  close_ok_ = ok;
  return ok;
}

MP4ItmfItemList* WriterFile::get_items() { return items_to_list(items_, this); }

bool WriterFile::add_item(const MP4ItmfItem& item) {
  if (closed_) return false;
  StoredItem s;
  if (!item_to_stored(item, &s)) return false;
  // Stored first because the block is built from the stored copy; if the block fails, the item is
  // taken out again.
  items_.push_back(std::move(s));
  if (!record_box(0, IlstItemBox(items_.back()))) {
    items_.pop_back();
    return false;
  }
  return true;
}

bool WriterFile::set_extra_info(MP4TrackId id, int kind, const uint8_t* p, uint32_t n) {
  // Tests closed_ itself, because id 0 never goes through track().
  if (closed_ || kind < MP4_EXTRA_INFO_VERSION || kind > MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE) return false;
  if (p == nullptr && n > 0) return false;
  std::map<int, std::vector<uint8_t>>* store = &file_extra_;
  if (id != 0) {
    WriterTrack* t = track(id);
    if (t == nullptr) return false;
    store = &t->extra;
  }
  std::vector<uint8_t> bytes(p, p + n);
  // The block is written before the value is kept, so a failure leaves the old value in force.
  if (!record_box(static_cast<uint16_t>(id), VxtiBox(id, kind, bytes))) return false;
  (*store)[kind] = std::move(bytes);
  return true;
}

bool WriterFile::set_frame_rate(MP4TrackId id, uint16_t fps) {
  WriterTrack* t = track(id);
  if (t == nullptr) return false;
  if (!record_box(static_cast<uint16_t>(id), VxfrBox(id, fps))) return false;
  t->has_frame_rate = true;
  t->frame_rate = fps;
  return true;
}

int WriterFile::get_extra_info(MP4TrackId id, int kind, uint8_t* out, uint32_t out_size) {
  if (out == nullptr || out_size == 0) return -1;
  if (kind == MP4_EXTRA_INFO_FILE_SIZE) {
    if (id != 0) return -1;
    uint64_t size = end_;
    std::memcpy(out, &size, out_size < 8 ? out_size : 8);
    return 0;
  }
  const std::map<int, std::vector<uint8_t>>* store = &file_extra_;
  if (id != 0) {
    if (id > tracks_.size()) return -1;
    // Indexes tracks_ directly, since track() returns null once the file is closed and this lookup
    // still works then.
    store = &tracks_[id - 1]->extra;
  }
  auto it = store->find(kind);
  if (it == store->end()) return -1;
  // A short buffer gets the first bytes and still a result of 0.
  size_t n = it->second.size() < out_size ? it->second.size() : out_size;
  if (n > 0) std::memcpy(out, it->second.data(), n);
  return 0;
}

}  // namespace vnx::mp4
