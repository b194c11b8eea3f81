// SDV to MP4 conversion entry point.
#include "convert/convert.h"
#include "varnex/varnex.h"

extern "C" {

VARNEX_API int32_t MP4_ConvertSdvToMp4(const char* pcSdvFilePath, const char* pcMp4FilePath) {
  return vnx::convert::convert_sdv_to_mp4(pcSdvFilePath, pcMp4FilePath);
}

}  // extern "C"
