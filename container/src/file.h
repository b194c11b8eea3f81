// Common base of the container's file handles. A handle given to the C API
// is a File*; the magic tells a live handle of ours from anything else.
#pragma once

#include <cstdint>
#include <string>

#include "mp4v2/mp4v2.h"

namespace vnx::mp4 {

class WriterFile;
class ReaderFile;

class File {
 public:
  static constexpr uint32_t kMagic = 0x4D503446u;  // "MP4F"
  enum class Kind : uint32_t { kWriter = 1, kReader = 2 };

  explicit File(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  virtual ~File() { magic_ = 0; }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }

  // Completes the file (writer) or releases it (reader); called once by MP4Close.
  virtual void close(uint32_t flags) = 0;

  // Shared by both kinds: metadata items and per-track records.
  virtual MP4ItmfItemList* get_items() = 0;
  virtual bool add_item(const MP4ItmfItem& item) = 0;
  virtual int get_extra_info(MP4TrackId track, int kind, uint8_t* out, uint32_t out_size) = 0;
  // Movie time scale (MP4GetTimeScale); 0 when the kind does not know it.
  virtual uint32_t movie_time_scale() const { return 0; }

  bool valid() const { return magic_ == kMagic; }

 private:
  uint32_t magic_ = kMagic;
  Kind kind_;
  std::string name_;
};

// The File behind a handle, or null for null, closed or foreign handles.
inline File* file_from_handle(MP4FileHandle h) {
  auto* f = static_cast<File*>(h);
  return (f != nullptr && f->valid()) ? f : nullptr;
}

WriterFile* writer_from_handle(MP4FileHandle h);  // null unless a writer
// reader_from_handle (reader.h): null unless a reader

}  // namespace vnx::mp4
