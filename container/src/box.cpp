/*
 * Serialises a tree of boxes in two passes: sizes are added up first, then one buffer is filled
 * from front to back. Box::size and Box::write pick the header width by the same test on
 * payload_size, so the two passes agree. If they still differ, serialize returns an empty vector,
 * which callers have to treat as failure.
 */
#include "box.h"

#include <cstring>

namespace vnx::mp4 {

void ByteWriter::bytes(const void* src, size_t n) {
  // An empty vector may have a null data pointer, which must not reach memcpy.
  if (n == 0) return;
  if (!room(n)) return;
  std::memcpy(p_ + pos_, src, n);
  pos_ += n;
}

void ByteWriter::zeros(size_t n) {
  if (n == 0) return;
  if (!room(n)) return;
  std::memset(p_ + pos_, 0, n);
  pos_ += n;
}

uint64_t Box::size() const {
  uint64_t p = payload_size();
  return p + (p + 8 > UINT32_MAX ? 16 : 8);
}

void Box::write(ByteWriter& w) const {
  uint64_t p = payload_size();
  if (p + 8 > UINT32_MAX) {
    w.u32(1);
    w.code(type_);
    w.u64(p + 16);
  } else {
    w.u32(static_cast<uint32_t>(p + 8));
    w.code(type_);
  }
  write_payload(w);
}

void FullBox::write_payload(ByteWriter& w) const {
  w.u8(version_);
  w.u24(flags_);
  write_body(w);
}

uint64_t Children::size() const {
  uint64_t n = 0;
  for (const auto& b : boxes_) n += b->size();
  return n;
}

void Children::write(ByteWriter& w) const {
  for (const auto& b : boxes_) b->write(w);
}

std::vector<uint8_t> serialize(const Box& b) { return serialize({&b}, 0); }

std::vector<uint8_t> serialize(std::initializer_list<const Box*> boxes, size_t room) {
  uint64_t n = 0;
  for (const Box* b : boxes) n += b->size();
  std::vector<uint8_t> out(static_cast<size_t>(n) + room);
  ByteWriter w(out.data(), static_cast<size_t>(n));
  for (const Box* b : boxes) b->write(w);
  if (w.failed() || w.pos() != n) out.clear();
  return out;
}

}  // namespace vnx::mp4
