/*
 * Passes library loading and frame decryption on to the loaders and returns their result codes
 * unchanged.
 */
#include "record/os_service.h"

#include "loaders/CLS_TrelmApi.h"

namespace vnx::record {

int load_os_service() { return LoadOSSDK(); }

int decrypt_one_frame(uint8_t* frame, int32_t len, const uint8_t* key, int32_t key_len) {
  return CLS_TrelmApi::Instance().inner_SA_DecryptOneFrame(frame, len, key, key_len);
}

}  // namespace vnx::record
