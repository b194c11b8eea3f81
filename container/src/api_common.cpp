// C entry points shared by both handle kinds: closing, freeing, metadata
// items and per-track records. They dispatch through File.
#include <cstdlib>
#include <cstring>
#include <new>

#include "file.h"
#include "items.h"

using vnx::mp4::File;
using vnx::mp4::file_from_handle;

extern "C" {

// Exceptions from close are swallowed so that none crosses into C callers. The delete runs either
// way, so the handle is gone afterwards even if closing failed, and the caller gets no sign of
// that failure.
void MP4Close(MP4FileHandle hFile, uint32_t flags) {
  File* f = file_from_handle(hFile);
  if (f == nullptr) return;
  try {
    f->close(flags);
  } catch (...) {
  }
  delete f;
}

void MP4Free(void* p) { std::free(p); }

uint32_t MP4GetTimeScale(MP4FileHandle hFile) {
  File* f = file_from_handle(hFile);
  return f != nullptr ? f->movie_time_scale() : 0;
}

MP4ItmfItem* MP4ItmfItemAlloc(const char* code, uint32_t numData) { return vnx::mp4::item_alloc(code, numData); }

// For a single item in its own malloc block; the entries of a list share one array and go through
// MP4ItmfItemListFree instead.
void MP4ItmfItemFree(MP4ItmfItem* item) {
  if (item == nullptr) return;
  vnx::mp4::item_clear(*item);
  std::free(item);
}

void MP4ItmfItemListFree(MP4ItmfItemList* itemList) {
  if (itemList == nullptr) return;
  // Each element's contents must be cleared before the array that holds the elements is freed.
  for (uint32_t i = 0; i < itemList->size; ++i) vnx::mp4::item_clear(itemList->elements[i]);
  std::free(itemList->elements);
  std::free(itemList);
}

MP4ItmfItemList* MP4ItmfGetItems(MP4FileHandle hFile) {
  File* f = file_from_handle(hFile);
  if (f == nullptr) return nullptr;
  try {
    return f->get_items();
  } catch (...) {
    return nullptr;
  }
}

bool MP4ItmfAddItem(MP4FileHandle hFile, const MP4ItmfItem* item) {
  File* f = file_from_handle(hFile);
  if (f == nullptr || item == nullptr) return false;
  try {
    return f->add_item(*item);
  } catch (...) {
    return false;
  }
}

// Returns -1 for a bad handle, a null buffer or an exception; any other result is the File's own.
int Mp4GetExtraInfo(MP4FileHandle hFile, MP4TrackId trackId, int kind, uint8_t* pOut, uint32_t uiOutSize) {
  File* f = file_from_handle(hFile);
  if (f == nullptr || pOut == nullptr) return -1;
  try {
    return f->get_extra_info(trackId, kind, pOut, uiOutSize);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
