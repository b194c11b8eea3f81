// The box model of the writing side: a box knows its type, computes its size
// before anything is written, and writes itself into a buffer sized from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "be_bytes.h"

namespace vnx::mp4 {

// Writes big-endian fields into a buffer of known size; a write past the end
// sets failed() and is dropped (sizes are computed first, so it means a bug).
class ByteWriter {
 public:
  ByteWriter(uint8_t* p, size_t n) : p_(p), n_(n) {}
  void u8(uint8_t v) {
    if (room(1)) p_[pos_++] = v;
  }
  void u16(uint16_t v) {
    if (room(2)) put_be16(p_ + pos_, v), pos_ += 2;
  }
  void u24(uint32_t v) {
    if (room(3)) put_be24(p_ + pos_, v), pos_ += 3;
  }
  void u32(uint32_t v) {
    if (room(4)) put_be32(p_ + pos_, v), pos_ += 4;
  }
  void u64(uint64_t v) {
    if (room(8)) put_be64(p_ + pos_, v), pos_ += 8;
  }
  void code(FourCC c) { u32(c); }
  void bytes(const void* src, size_t n);
  void zeros(size_t n);
  size_t pos() const { return pos_; }
  bool failed() const { return failed_; }

 private:
  bool room(size_t k) {
    if (n_ - pos_ < k) {
      failed_ = true;
      return false;
    }
    return true;
  }
  uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool failed_ = false;
};

class Box {
 public:
  explicit Box(FourCC type) : type_(type) {}
  virtual ~Box() = default;
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  FourCC type() const { return type_; }
  // Header (8 bytes, or 16 with a 64-bit size) plus payload.
  uint64_t size() const;
  void write(ByteWriter& w) const;

  virtual uint64_t payload_size() const = 0;
  virtual void write_payload(ByteWriter& w) const = 0;

 private:
  FourCC type_;
};

// A box with version and flags in front of its body.
class FullBox : public Box {
 public:
  FullBox(FourCC type, uint8_t version, uint32_t flags) : Box(type), version_(version), flags_(flags) {}
  uint64_t payload_size() const final { return 4 + body_size(); }
  void write_payload(ByteWriter& w) const final;
  uint8_t version() const { return version_; }

 protected:
  virtual uint64_t body_size() const = 0;
  virtual void write_body(ByteWriter& w) const = 0;

 private:
  uint8_t version_;
  uint32_t flags_;
};

// Children written in order after an optional fixed prefix.
class Children {
 public:
  template <class T, class... A>
  T* add(A&&... args) {
    auto b = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = b.get();
    boxes_.push_back(std::move(b));
    return raw;
  }
  void add_box(std::unique_ptr<Box> b) { boxes_.push_back(std::move(b)); }
  uint64_t size() const;
  void write(ByteWriter& w) const;
  size_t count() const { return boxes_.size(); }

 private:
  std::vector<std::unique_ptr<Box>> boxes_;
};

class ContainerBox : public Box, public Children {
 public:
  explicit ContainerBox(FourCC type) : Box(type) {}
  uint64_t payload_size() const override { return Children::size(); }
  void write_payload(ByteWriter& w) const override { Children::write(w); }
};

// A box serialised on its own (sample entries for the set-up records, the movie box).
std::vector<uint8_t> serialize(const Box& b);
// Boxes back to back, then `room` zero bytes for the caller: one buffer, written once.
std::vector<uint8_t> serialize(std::initializer_list<const Box*> boxes, size_t room);

}  // namespace vnx::mp4
