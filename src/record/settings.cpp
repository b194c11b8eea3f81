/*
 * Stores the caller's choices in the manager's fields, unchecked, so callers must pass a valid
 * manager.
 */
#include "record/settings.h"

#include <cstring>

#include "record/mp4_manager.h"

namespace vnx::record {

void set_write_user_data(MP4Manager* mgr, uint32_t on) { mgr->bWirteUserData = on; }
void set_write_moov_box(MP4Manager* mgr, uint32_t on) { mgr->bWriteMoovBox = on; }
void set_write_audio(MP4Manager* mgr, uint32_t on) { mgr->bWriteAudio = on; }

// A 100-byte key is cut to 64 and 64 is returned. A shorter key leaves older bytes behind it, so
// iDecryptKeyLen alone says how many count.
int32_t set_decrypt_key(MP4Manager* mgr, const void* key, int32_t len) {
  int32_t n = len > kDecryptKeyMax ? kDecryptKeyMax : len;
  std::memcpy(mgr->ucDecryptKey, key, static_cast<size_t>(n));
  mgr->iDecryptKeyLen = n;
  return n;
}

void set_transe_aac(MP4Manager* mgr, uint32_t on) { mgr->m_bTranseAAC = on; }
void set_split_with_video_param(MP4Manager* mgr, uint32_t on) { mgr->m_bSplitWithVideoParam = on; }

// The whole key array goes over with its length. File handle, tracks and counters are not copied:
// they belong to each file.
void copy_settings(const MP4Manager& from, MP4Manager* to) {
  to->m_uiHevcCodecTag = from.m_uiHevcCodecTag;
  to->m_bSplitWithVideoParam = from.m_bSplitWithVideoParam;
  std::memcpy(to->ucDecryptKey, from.ucDecryptKey, sizeof to->ucDecryptKey);
  to->iDecryptKeyLen = from.iDecryptKeyLen;
  to->m_bTranseAAC = from.m_bTranseAAC;
  to->bWriteAudio = from.bWriteAudio;
  to->bWirteUserData = from.bWirteUserData;
  to->bWriteMoovBox = from.bWriteMoovBox;
  to->m_stSDVFileHead = from.m_stSDVFileHead;
}

}  // namespace vnx::record
