// Bounded reading of boxes held in memory: a box view knows where it lies in
// the file, its children are walked inside it, and a cursor reads fields only
// within its box. Every refusal records its reason (box, offset, what).
#pragma once

#include <cstdint>
#include <span>

#include "be_bytes.h"
#include "failure.h"

namespace vnx::mp4 {

using ull = unsigned long long;  // for %llu in failure texts

// One box of a buffer read from the file.
struct BoxView {
  FourCC type = 0;
  std::span<const uint8_t> body;  // what follows the header
  uint64_t at = 0;                // file offset of the header
  uint64_t body_at = 0;           // file offset of the body
};

// Children of a box (or of any run of boxes). Fewer than 8 bytes left over are
// ignored (QuickTime ends some lists with a 32-bit zero); a header whose size
// does not fit makes bad() true, with the reason recorded.
class ChildBoxes {
 public:
  ChildBoxes(std::span<const uint8_t> s, uint64_t at) : rest_(s), at_(at) {}
  explicit ChildBoxes(const BoxView& parent) : ChildBoxes(parent.body, parent.body_at) {}
  bool next(BoxView& b) {
    if (rest_.size() < 8) return false;
    uint64_t size = get_be32(rest_.data());
    uint64_t hdr = 8;
    b.type = get_be32(rest_.data() + 4);
    b.at = at_;
    if (size == 1) {
      if (rest_.size() < 16)
        return fail(failed(MP4_FAIL_TRUNCATED, "%s at %llu: 64-bit size cut off", code_text(b.type).s, ull(at_)));
      size = get_be64(rest_.data() + 8);
      hdr = 16;
    } else if (size == 0) {
      size = rest_.size();
    }
    if (size < hdr || size > rest_.size())
      return fail(failed(size < hdr ? MP4_FAIL_MALFORMED_BOX : MP4_FAIL_TRUNCATED,
                         "%s at %llu: size %llu does not fit its parent (%llu bytes left)", code_text(b.type).s,
                         ull(at_), ull(size), ull(rest_.size())));
    b.body = rest_.subspan(hdr, size - hdr);
    b.body_at = at_ + hdr;
    rest_ = rest_.subspan(size);
    at_ += size;
    return true;
  }
  bool bad() const { return bad_; }

 private:
  bool fail(bool) {
    bad_ = true;
    return false;
  }
  std::span<const uint8_t> rest_;
  uint64_t at_;
  bool bad_ = false;
};

// Sequential big-endian reads within one box; a read past its end yields 0
// and clears ok() for good. check() turns that into a recorded reason.
class Cursor {
 public:
  explicit Cursor(const BoxView& b) : s_(b.body), type_(b.type), at_(b.at) {}
  // A part of a box (a descriptor, an entry) read on the box's behalf.
  Cursor(std::span<const uint8_t> s, const Cursor& owner) : s_(s), type_(owner.type_), at_(owner.at_) {}
  bool ok() const { return ok_; }
  uint64_t left() const { return s_.size() - pos_; }
  uint64_t pos() const { return pos_; }
  [[nodiscard]] bool need(uint64_t n) {
    if (!ok_ || n > left()) ok_ = false;
    return ok_;
  }
  uint8_t u8() { return need(1) ? s_[pos_++] : 0; }
  uint16_t u16() { return take<uint16_t, 2, get_be16>(); }
  uint32_t u24() { return take<uint32_t, 3, get_be24>(); }
  uint32_t u32() { return take<uint32_t, 4, get_be32>(); }
  uint64_t u64() { return take<uint64_t, 8, get_be64>(); }
  void skip(uint64_t n) {
    if (need(n)) pos_ += n;
  }
  std::span<const uint8_t> bytes(uint64_t n) {
    if (!need(n)) return {};
    auto r = s_.subspan(pos_, n);
    pos_ += n;
    return r;
  }
  std::span<const uint8_t> rest() { return bytes(left()); }

  // ok(), or false with "<box> at <offset>: cut off ..." recorded.
  [[nodiscard]] bool check() {
    if (ok_) return true;
    return failed(MP4_FAIL_TRUNCATED, "%s at %llu: fields run past the end of the box (%llu bytes)", what(), ull(at_),
                  ull(s_.size()));
  }
  // Records a reason about this box: "<box> at <offset>: <text>".
  bool fail(MP4FailKind kind, const char* text) { return failed(kind, "%s at %llu: %s", what(), ull(at_), text); }
  // Entries of entry_size bytes that must fit what is left.
  [[nodiscard]] bool entries_fit(uint32_t entries, uint64_t entry_size) {
    if (!check()) return false;
    if (uint64_t(entries) * entry_size <= left()) return true;
    return failed(MP4_FAIL_TRUNCATED, "%s at %llu: %u entries exceed the box (%llu bytes)", what(), ull(at_), entries,
                  ull(s_.size()));
  }
  const char* what() {
    text_ = code_text(type_);
    return text_.s;
  }
  FourCC type() const { return type_; }
  uint64_t at() const { return at_; }

 private:
  template <typename T, uint64_t N, T (*Get)(const uint8_t*)>
  T take() {
    if (!need(N)) return 0;
    T v = Get(&s_[pos_]);
    pos_ += N;
    return v;
  }

  std::span<const uint8_t> s_;
  uint64_t pos_ = 0;
  bool ok_ = true;
  FourCC type_;
  uint64_t at_;
  CodeText text_{};
};

}  // namespace vnx::mp4
