// File names: completion, the UTF-8 test and conversions between the system
// ANSI code page (the charset of the current locale) and UTF-8.
//
// A Linux file name is a byte string: whatever is converted here for messages
// or for the container's interface, the bytes that name a file when it is
// opened or created are the caller's own.
#pragma once

#include <cstddef>

// Names longer than this are refused, never cut (a cut name is another file).
inline constexpr int kMaxFileNameChars = 511;
// A buffer for a completed name and its terminator.
inline constexpr int kPathSize = kMaxFileNameChars + 1;
// The buffer of a name handed to the container library.
inline constexpr size_t kContainerNameSize = 1024;

// Loads libTrelm.so when not loaded yet (message line "LoadOSSDK Faild!" on
// failure), then copies the name into pcFullPath (iSize bytes). -1 with the
// error " error!" for a null name or buffer, or a name that does not fit both
// 511 characters and iSize - 1; else 0.
int Inner_CompleteFileName(const char* pcFileName, char* pcFullPath, int iSize);

// 1 when the bytes are well-formed UTF-8 with at least one byte >= 0x80.
int Inner_IsUtf8String(const char* pcStr, int iLen);

// Converts iSrcLen bytes from one code page to another (0 system ANSI, 65001
// UTF-8) into pcOut, which is cleared first. Whole names up to the buffer size
// convert; a source that does not convert completely, or does not fit with a
// terminator, gives -1. Result: the bytes written, or -1.
int Inner_ConvertCodePage(unsigned int uiSrcCodePage, unsigned int uiDstCodePage, const char* pcSrc, int iSrcLen,
                          char* pcOut, int iOutSize);
int Inner_AnsiToUtf8(const char* pcSrc, int iSrcLen, char* pcOut, int iOutSize);
int Inner_Utf8ToAnsi(const char* pcSrc, int iSrcLen, char* pcOut, int iOutSize);

namespace vnx {

// Inner_CompleteFileName into a path buffer for an entry point: when it fails,
// that entry point's own " error!" (logged under func) and false.
[[nodiscard]] bool complete_file_name(const char* func, const char* name, char (&path)[kPathSize]);

// A name as handed to the container library.
struct ContainerName {
  // The bytes that name the file: the caller's own, for the container's open
  // and create (the container opens the bytes it is given).
  char path[kContainerNameSize];
  // The same name in UTF-8, for messages and text: the name itself when it is
  // UTF-8 already, else converted from the ANSI code page; a name that does not
  // convert keeps its own bytes here too.
  char utf8[kContainerNameSize];
};

// Fills out from a name; -1 for a null name or one that does not fit the
// buffers (nothing is cut), else 0.
int make_container_name(const char* name, ContainerName* out);

}  // namespace vnx
