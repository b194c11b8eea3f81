/*
 * Copies file names into fixed buffers, refusing the ones that do not fit, and converts text
 * between the system code page and UTF-8. Entry points complete a name first, which also tries to
 * load the Trelm library. The container's interface gets a pair of names instead: the caller's
 * bytes for opening, and a UTF-8 form for text. That second form depends on the UTF-8 test, which
 * decides whether a conversion is tried at all.
 */
#include "base/file_names.h"

#include <cstring>

#include "base/log.h"
#include "loaders/CLS_TrelmApi.h"
#include "platform/codepage.h"

int Inner_CompleteFileName(const char* pcFileName, char* pcFullPath, int iSize) {
  if (LoadOSSDK() != 0) {
    // A failed load is logged and no more: the name is still checked and copied, and the result
    // can still be 0.
    VNX_MESSAGE("LoadOSSDK Faild!");
  }
  if (pcFileName == nullptr || pcFullPath == nullptr || iSize <= 0) {
    VNX_ERROR(" error!");
    return -1;
  }
  size_t len = std::strlen(pcFileName);
  // iSize is known to be positive here, so iSize - 1 cannot wrap. With a buffer of kPathSize, 512,
  // both limits are 511.
  if (len > static_cast<size_t>(kMaxFileNameChars) || len > static_cast<size_t>(iSize) - 1) {
    VNX_ERROR(" error!");
    return -1;
  }
  VNX_DEBUG("_pcFileName is [%s]", pcFileName);
  std::memcpy(pcFullPath, pcFileName, len + 1);
  VNX_DEBUG("_pcFullPath is [%s]", pcFullPath);
  return 0;
}

// Walks the bytes with a count of continuation bytes still due. For E4 B8 AD the lead byte sets
// the count to 2, the next two bring it to 0, and the result is 1.
int Inner_IsUtf8String(const char* pcStr, int iLen) {
  if (pcStr == nullptr || iLen <= 0) return 0;
  const auto* puc = reinterpret_cast<const unsigned char*>(pcStr);
  bool bAllAscii = true;
  int iExpected = 0;  // continuation bytes still expected
  for (int i = 0; i < iLen; ++i) {
    unsigned char uc = puc[i];
    if (uc & 0x80) bAllAscii = false;
    if (iExpected > 0) {
      if ((uc & 0xC0) != 0x80) return 0;
      --iExpected;
      continue;
    }
    if (uc < 0x80) continue;
    if (uc <= 0xBF) return 0;  // a continuation byte cannot lead
    if (uc <= 0xDF) {
      iExpected = 1;
    } else if (uc <= 0xEF) {
      iExpected = 2;
    } else if (uc <= 0xF7) {
      iExpected = 3;
    } else if (uc <= 0xFB || uc >= 0xFE) {
      iExpected = 4;
    } else {
      iExpected = 5;  // 0xFC-0xFD
    }
  }
  // A sequence cut off at the end fails. Pure ASCII gives 0 too, since it says nothing about which
  // encoding was meant.
  if (iExpected > 0 || bAllAscii) return 0;
  return 1;
}

int Inner_ConvertCodePage(unsigned int uiSrcCodePage, unsigned int uiDstCodePage, const char* pcSrc, int iSrcLen,
                          char* pcOut, int iOutSize) {
  if (pcSrc == nullptr || iSrcLen <= 0 || pcOut == nullptr || iOutSize <= 0) return -1;
  long n = vnx::platform::convert_code_page(uiSrcCodePage, uiDstCodePage, pcSrc, static_cast<size_t>(iSrcLen), pcOut,
                                            static_cast<size_t>(iOutSize));
  return n < 0 ? -1 : static_cast<int>(n);
}

int Inner_AnsiToUtf8(const char* pcSrc, int iSrcLen, char* pcOut, int iOutSize) {
  return Inner_ConvertCodePage(vnx::platform::kCodePageAnsi, vnx::platform::kCodePageUtf8, pcSrc, iSrcLen, pcOut,
                               iOutSize);
}

int Inner_Utf8ToAnsi(const char* pcSrc, int iSrcLen, char* pcOut, int iOutSize) {
  return Inner_ConvertCodePage(vnx::platform::kCodePageUtf8, vnx::platform::kCodePageAnsi, pcSrc, iSrcLen, pcOut,
                               iOutSize);
}

namespace vnx {

// Taking the array by reference makes sizeof path the full 512 bytes; with a pointer parameter it
// would be the size of a pointer.
bool complete_file_name(const char* func, const char* name, char (&path)[kPathSize]) {
  if (Inner_CompleteFileName(name, path, sizeof path) == 0) return true;
  VNX_ERROR_IN(func, " error!");
  return false;
}

int make_container_name(const char* name, ContainerName* out) {
  if (name == nullptr || out == nullptr) return -1;
  size_t len = std::strlen(name);
  if (len >= kContainerNameSize) return -1;
  std::memcpy(out->path, name, len + 1);
  int n = static_cast<int>(len);
  // The order of these tests matters. An empty name must skip the conversion, which refuses length
  // 0, and a name already in UTF-8 must not be converted twice. When the conversion fails, the
  // copy below replaces whatever it left in the buffer.
  if (len == 0 || Inner_IsUtf8String(name, n) == 1 ||
      Inner_AnsiToUtf8(name, n, out->utf8, static_cast<int>(sizeof out->utf8)) < 0) {
    std::memcpy(out->utf8, name, len + 1);
  }
  return 0;
}

}  // namespace vnx
