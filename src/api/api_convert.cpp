// SDV to MP4 conversion entry point.
#include "varnex/varnex.h"

extern "C" {

VARNEX_API int32_t MP4_ConvertSdvToMp4(const char* pcSdvFilePath, const char* pcMp4FilePath) { return -1; }

}  // extern "C"
