// The file behind a handle from MP4CreateWE: streams every sample to the
// file as it comes (with its recovery record, see recovery.h), keeps the
// tables in its tracks, and writes the movie box at MP4WriteFinish and
// MP4Close.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "box.h"
#include "file.h"
#include "items.h"
#include "output_file.h"
#include "recovery.h"
#include "writer_track.h"

namespace vnx::mp4 {

struct CreateOptions {
  uint32_t flags = 0;  // MP4_CREATE_64BIT_*
  bool add_ftyp = true;
  bool add_iods = true;
  FourCC major = 0;  // 0: "mp42" with "mp42", "isom"
  uint32_t minor = 0;
  std::vector<FourCC> compatible;
  bool recovery_records = true;
  // G.711 written one sample per write, as older recorders stored it.
  bool g711_sample_per_write = false;
};

class WriterFile final : public File {
 public:
  // Null when the file cannot be created or its first bytes cannot be written.
  static std::unique_ptr<WriterFile> create(const std::string& path, const CreateOptions& opt);
  ~WriterFile() override;

  void close(uint32_t flags) override { (void)complete(flags); }
  // Closes the file; true when its movie box was written and all of it is on the disk.
  [[nodiscard]] bool complete(uint32_t flags);
  MP4ItmfItemList* get_items() override;
  bool add_item(const MP4ItmfItem& item) override;
  int get_extra_info(MP4TrackId track, int kind, uint8_t* out, uint32_t out_size) override;
  uint32_t movie_time_scale() const override { return time_scale_; }

  [[nodiscard]] bool set_time_scale(uint32_t ts);
  void set_creation_time(uint64_t unix_seconds);
  void set_video_profile_level(uint8_t v) {
    visual_pl_ = v;
    (void)record_movie();  // see set_creation_time
  }
  void set_audio_profile_level(uint8_t v) {
    audio_pl_ = v;
    (void)record_movie();  // see set_creation_time
  }

  MP4TrackId add_avc_track(uint32_t ts, MP4Duration dur, uint16_t w, uint16_t h, uint8_t profile, uint8_t compat,
                           uint8_t level, uint8_t len_minus1);
  MP4TrackId add_hevc_track(uint32_t ts, MP4Duration dur, uint16_t w, uint16_t h, uint8_t profile, uint8_t compat,
                            uint8_t level, uint8_t len_minus1, bool hvc1);
  MP4TrackId add_audio_track(EntryKind entry, uint32_t ts, MP4Duration dur, uint8_t object_type);

  enum class ParamSet { kAvcSps, kAvcPps, kHevcVps, kHevcSps, kHevcPps };
  [[nodiscard]] bool add_parameter_set(MP4TrackId id, ParamSet kind, const uint8_t* p, uint16_t n);
  [[nodiscard]] bool set_hevc_tag(MP4TrackId id, bool hvc1);
  [[nodiscard]] bool set_es_configuration(MP4TrackId id, const uint8_t* p, uint32_t n);
  [[nodiscard]] bool set_language(MP4TrackId id, const char* code);
  [[nodiscard]] bool set_duration_per_chunk(MP4TrackId id, MP4Duration d);

  [[nodiscard]] bool write_sample(MP4TrackId id, const uint8_t* bytes, uint32_t n, MP4Duration duration,
                                  MP4Duration rendering_offset, bool sync, bool record, uint32_t a, uint32_t b,
                                  const uint32_t* pair) {
    const Slice part{bytes, n};
    return write_sample(id, &part, 1, duration, rendering_offset, sync, record, a, b, pair);
  }
  // One sample made of the parts one after the other (at most 2; their sizes
  // add up to 32 bits).
  [[nodiscard]] bool write_sample(MP4TrackId id, const Slice* parts, int count, MP4Duration duration,
                                  MP4Duration rendering_offset, bool sync, bool record, uint32_t a, uint32_t b,
                                  const uint32_t* pair);
  [[nodiscard]] bool finish();
  [[nodiscard]] bool set_bulk_write(bool on) { return !closed_ && out_.set_staging(on); }
  [[nodiscard]] bool set_write_back_starter(OutputFile::WriteBackStarter starter) {
    if (closed_) return false;
    out_.set_write_back_starter(starter);
    return true;
  }
  [[nodiscard]] bool set_write_queue(const MP4WriteQueueCalls* calls) { return !closed_ && out_.set_write_queue(calls); }

  [[nodiscard]] bool set_extra_info(MP4TrackId id, int kind, const uint8_t* p, uint32_t n);
  [[nodiscard]] bool set_frame_rate(MP4TrackId id, uint16_t fps);

  // For tests of large files: leaves n bytes unwritten (a hole) inside the
  // current mdat, as if a sample of that size had been stored.
  [[nodiscard]] bool leave_gap(uint64_t n);

 private:
  // Repair fills a writer's state from the recovery records and asks it for
  // the movie box, so the tables are built by the same code as at close.
  friend class RebuiltMovie;

  WriterFile(std::string path, const CreateOptions& opt);
  [[nodiscard]] bool start();
  WriterTrack* track(MP4TrackId id);
  WriterTrack* new_track(FourCC handler, uint32_t ts, MP4Duration dur);
  [[nodiscard]] bool append(const void* p, size_t n);
  [[nodiscard]] bool append_block(uint8_t type, uint16_t track, const std::vector<uint8_t>& body);
  [[nodiscard]] bool record_movie();
  [[nodiscard]] bool record_track(const WriterTrack& t);
  [[nodiscard]] bool record_box(uint16_t track, const Box& b);
  [[nodiscard]] bool open_segment();
  [[nodiscard]] bool write_movie_box(bool compute_bitrates, bool reopen);
  [[nodiscard]] bool free_stale_movie_boxes();
  // The sample's recovery record (when kept) and bytes, at end_; *rec_len
  // is the record's length.
  [[nodiscard]] bool put_sample(uint16_t track, const Slice* parts, int count, uint32_t n, uint64_t duration,
                                uint64_t rendering_offset, bool sync, const uint32_t* record4, bool byte_samples,
                                size_t* rec_len);
  void update_reserve_step(const WriterTrack& t);
  std::unique_ptr<Box> build_moov() const;
  void compute_bitrates();

  CreateOptions opt_;
  OutputFile out_;
  uint64_t end_ = 0;            // where the next byte goes
  uint64_t segment_start_ = 0;  // the open segment's 16-byte header
  uint64_t moov_pos_ = 0;       // the movie box written last, 0 = none
  uint32_t samples_at_moov_ = 0;
  uint32_t total_samples_ = 0;
  std::vector<uint64_t> stale_moov_;  // written before moov_pos_, still to be freed
  bool closed_ = false;
  bool close_ok_ = false;

  uint32_t time_scale_ = 1000;
  uint64_t creation_ = 0;  // ISO epoch seconds
  uint8_t visual_pl_ = 0xFF, audio_pl_ = 0xFF;

  std::vector<std::unique_ptr<WriterTrack>> tracks_;
  std::vector<StoredItem> items_;
  std::map<int, std::vector<uint8_t>> file_extra_;  // track 0 records

  std::array<uint8_t, recovery::kMaxSampleRecord> rec_{};
};

}  // namespace vnx::mp4
