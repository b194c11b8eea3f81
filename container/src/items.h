// Helpers for the C metadata item structs (MP4ItmfItem and its lists). All
// memory is malloc'ed, so the C side frees it with MP4ItmfItemFree /
// MP4ItmfItemListFree (which free every value too).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp4v2/mp4v2.h"

namespace vnx::mp4 {

// One item as the container keeps it between open and close.
struct StoredItem {
  std::string code;  // four characters (zero bytes allowed)
  std::string mean;  // only "----" items
  std::string name;
  bool has_mean = false;
  bool has_name = false;
  struct Data {
    uint8_t type_set = 0;
    uint32_t type_code = 0;
    uint32_t locale = 0;
    std::vector<uint8_t> value;
  };
  std::vector<Data> data;
};

// MP4ItmfItemAlloc: a zeroed item with numData zeroed data elements.
MP4ItmfItem* item_alloc(const char* code, uint32_t num_data);
// Frees what an item points to (not the item itself) and zeroes it.
void item_clear(MP4ItmfItem& item);
// Copies a caller's item; false when it is malformed (e.g. values of size > 0 without bytes).
[[nodiscard]] bool item_to_stored(const MP4ItmfItem& in, StoredItem* out);
// A malloc'ed list holding copies of the items, tagged with the handle; null on no memory.
MP4ItmfItemList* items_to_list(const std::vector<StoredItem>& items, void* handle);

}  // namespace vnx::mp4
