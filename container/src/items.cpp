/*
 * Converts metadata items between the C structs, whose parts are separate malloc blocks, and
 * StoredItem, which owns its bytes in strings and vectors. Both directions copy deeply, so neither
 * side keeps pointers into the other. Structs and element arrays start zeroed, which lets
 * item_clear release an item that was only partly filled.
 */
#include "items.h"

#include <cstdlib>
#include <cstring>

namespace vnx::mp4 {

namespace {

char* dup_text(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

}  // namespace

MP4ItmfItem* item_alloc(const char* code, uint32_t num_data) {
  auto* item = static_cast<MP4ItmfItem*>(std::calloc(1, sizeof(MP4ItmfItem)));
  if (item == nullptr) return nullptr;
  item->code = dup_text(code != nullptr ? code : "");
  if (item->code == nullptr) {
    std::free(item);
    return nullptr;
  }
  if (num_data > 0) {
    item->dataList.elements = static_cast<MP4ItmfData*>(std::calloc(num_data, sizeof(MP4ItmfData)));
    if (item->dataList.elements == nullptr) {
      std::free(item->code);
      std::free(item);
      return nullptr;
    }
    // Set only once the array exists, so a nonzero size here implies valid elements.
    item->dataList.size = num_data;
  }
  return item;
}

void item_clear(MP4ItmfItem& item) {
  std::free(item.code);
  std::free(item.mean);
  std::free(item.name);
  if (item.dataList.elements != nullptr) {
    for (uint32_t i = 0; i < item.dataList.size; ++i) std::free(item.dataList.elements[i].value);
    std::free(item.dataList.elements);
  }
  // Leaves null pointers and a zero size, so clearing the same item twice frees nothing twice.
  std::memset(&item, 0, sizeof(item));
}

bool item_to_stored(const MP4ItmfItem& in, StoredItem* out) {
  // Filled locally and moved out at the end, so *out stays untouched when false is returned.
  StoredItem s;
  char code[4] = {0, 0, 0, 0};
  if (in.code != nullptr) {
    // Shorter codes are padded with zero bytes and longer ones cut: "ab" is stored as 'a', 'b', 0,
    // 0.
    for (int i = 0; i < 4 && in.code[i] != '\0'; ++i) code[i] = in.code[i];
  }
  s.code.assign(code, 4);
  // Mean and name are taken over for this code only; on other items they are ignored.
  if (s.code == "----") {
    if (in.mean == nullptr) return false;  // a freeform item needs its mean
    s.has_mean = true;
    s.mean = in.mean;
    if (in.name != nullptr) {
      s.has_name = true;
      s.name = in.name;
    }
  }
  if (in.dataList.size > 0 && in.dataList.elements == nullptr) return false;
  for (uint32_t i = 0; i < in.dataList.size; ++i) {
    const MP4ItmfData& d = in.dataList.elements[i];
    if (d.valueSize > 0 && d.value == nullptr) return false;
    StoredItem::Data sd;
    sd.type_set = d.typeSetIdentifier;
    // Keeps the low 24 bits: 0x01000015 becomes 0x15.
    sd.type_code = static_cast<uint32_t>(d.typeCode) & 0xFFFFFFu;
    sd.locale = d.locale;
    if (d.valueSize > 0) sd.value.assign(d.value, d.value + d.valueSize);
    s.data.push_back(std::move(sd));
  }
  *out = std::move(s);
  return true;
}

MP4ItmfItemList* items_to_list(const std::vector<StoredItem>& items, void* handle) {
  auto* list = static_cast<MP4ItmfItemList*>(std::calloc(1, sizeof(MP4ItmfItemList)));
  if (list == nullptr) return nullptr;
  // No items gives an allocated list of size 0, distinct from the null that reports failed
  // allocation.
  if (items.empty()) return list;
  list->elements = static_cast<MP4ItmfItem*>(std::calloc(items.size(), sizeof(MP4ItmfItem)));
  if (list->elements == nullptr) {
    std::free(list);
    return nullptr;
  }
  // Set before the elements are filled: the cleanup below then walks all of them, and those not
  // reached are still zero, so freeing their null pointers does nothing.
  list->size = static_cast<uint32_t>(items.size());
  bool ok = true;
  for (size_t i = 0; i < items.size() && ok; ++i) {
    const StoredItem& s = items[i];
    MP4ItmfItem& it = list->elements[i];
    it.__handle = handle;
    // The code keeps its four bytes; a code of zero bytes reads as "".
    it.code = static_cast<char*>(std::calloc(5, 1));
    ok = it.code != nullptr;
    if (!ok) break;
    std::memcpy(it.code, s.code.data(), s.code.size() < 4 ? s.code.size() : 4);
    if (s.has_mean) ok = ok && (it.mean = dup_text(s.mean)) != nullptr;
    if (s.has_name) ok = ok && (it.name = dup_text(s.name)) != nullptr;
    if (!ok) break;
    if (!s.data.empty()) {
      it.dataList.elements = static_cast<MP4ItmfData*>(std::calloc(s.data.size(), sizeof(MP4ItmfData)));
      if (it.dataList.elements == nullptr) {
        ok = false;
        break;
      }
      it.dataList.size = static_cast<uint32_t>(s.data.size());
      for (size_t j = 0; j < s.data.size(); ++j) {
        const auto& sd = s.data[j];
        MP4ItmfData& d = it.dataList.elements[j];
        d.typeSetIdentifier = sd.type_set;
        d.typeCode = static_cast<MP4ItmfBasicType>(sd.type_code);
        d.locale = sd.locale;
        d.valueSize = static_cast<uint32_t>(sd.value.size());
        // An empty value keeps a null pointer with size 0, a pair item_to_stored accepts.
        if (!sd.value.empty()) {
          d.value = static_cast<uint8_t*>(std::malloc(sd.value.size()));
          if (d.value == nullptr) {
            ok = false;
            // Leaves only the inner loop; the outer one stops because its condition tests ok.
            break;
          }
          std::memcpy(d.value, sd.value.data(), sd.value.size());
        }
      }
    }
  }
  if (!ok) {
    for (uint32_t i = 0; i < list->size; ++i) item_clear(list->elements[i]);
    std::free(list->elements);
    std::free(list);
    return nullptr;
  }
  return list;
}

}  // namespace vnx::mp4
