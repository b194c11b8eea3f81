// MP4_SetFunctionConfig: settings of a recording, queries of a reader, and
// process-wide registrations.
#include "varnex/varnex.h"

extern "C" {

VARNEX_API int32_t MP4_SetFunctionConfig(void* pvFh, int32_t iCmd, void* pBuf, int32_t iBufLen) { return -1; }

}  // extern "C"
