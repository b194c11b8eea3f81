// Stand-ins for the common container functions, used only while the common
// part is not linked in; any real definition takes precedence.
#include <cstdlib>

#include "file.h"

extern "C" {

// Forwards the common C calls to the File behind a handle, which file_from_handle looks up; a null
// result ends in a no-op, -1, null or false. Closing also deletes the File, so the handle must not
// be used afterwards. The item functions allocate and free with the C allocator, matching MP4Free.
__attribute__((weak)) void MP4Close(MP4FileHandle hFile, uint32_t flags) {
  vnx::mp4::File* f = vnx::mp4::file_from_handle(hFile);
  if (f == nullptr) return;
  f->close(flags);
  delete f;
}

__attribute__((weak)) void MP4Free(void* p) { free(p); }

__attribute__((weak)) int Mp4GetExtraInfo(MP4FileHandle hFile, MP4TrackId trackId, int kind, uint8_t* pOut,
                                          uint32_t uiOutSize) {
  vnx::mp4::File* f = vnx::mp4::file_from_handle(hFile);
  return f ? f->get_extra_info(trackId, kind, pOut, uiOutSize) : -1;
}

__attribute__((weak)) MP4ItmfItemList* MP4ItmfGetItems(MP4FileHandle hFile) {
  vnx::mp4::File* f = vnx::mp4::file_from_handle(hFile);
  return f ? f->get_items() : nullptr;
}

__attribute__((weak)) bool MP4ItmfAddItem(MP4FileHandle hFile, const MP4ItmfItem* item) {
  vnx::mp4::File* f = vnx::mp4::file_from_handle(hFile);
  return f && item && f->add_item(*item);
}

__attribute__((weak)) MP4ItmfItem* MP4ItmfItemAlloc(const char* code, uint32_t numData) {
  auto* it = static_cast<MP4ItmfItem*>(calloc(1, sizeof(MP4ItmfItem)));
  return it;
}

__attribute__((weak)) void MP4ItmfItemFree(MP4ItmfItem* item) { free(item); }

// Frees from the inside out, because each array holds the pointers to what lies below it: strings
// and data values first, then the data array, then the items and the list. An absent mean or name
// may be null, which free accepts.
__attribute__((weak)) void MP4ItmfItemListFree(MP4ItmfItemList* list) {
  if (list == nullptr) return;
  for (uint32_t i = 0; i < list->size; ++i) {
    MP4ItmfItem& it = list->elements[i];
    free(it.code);
    free(it.mean);
    free(it.name);
    for (uint32_t k = 0; k < it.dataList.size; ++k) free(it.dataList.elements[k].value);
    free(it.dataList.elements);
  }
  free(list->elements);
  free(list);
}
}
