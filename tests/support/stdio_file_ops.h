// File operations an application would register, over the C runtime, with
// every call counted.
#pragma once

#include <string>

#include "varnex/varnex.h"

namespace vnx::test {

struct FileOpCalls {
  int open = 0, read = 0, seek = 0, tell = 0, close = 0, eof = 0;
  std::string mode;  // of the last open
};
extern FileOpCalls g_file_op_calls;

// The table with all six functions set; a test clears the ones it leaves out.
S_FileOperate stdio_file_ops();

}  // namespace vnx::test
