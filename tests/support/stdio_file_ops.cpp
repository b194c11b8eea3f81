/*
 * Each callback counts itself in the shared g_file_op_calls before it calls the C runtime, so
 * failed calls count too. Nothing here resets the counts, so they run on from test to test in one
 * process.
 */
#include "stdio_file_ops.h"

#include <cstdio>

namespace vnx::test {

FileOpCalls g_file_op_calls;

namespace {

FILE* as_file(void* h) { return static_cast<FILE*>(h); }

void* op_open(const char* p, const char* m) {
  ++g_file_op_calls.open;
  g_file_op_calls.mode = m;
  return std::fopen(p, m);
}
size_t op_read(void* b, size_t s, size_t c, void* h) {
  ++g_file_op_calls.read;
  return std::fread(b, s, c, as_file(h));
}
int64_t op_tell(void* h) {
  ++g_file_op_calls.tell;
  return std::ftell(as_file(h));
}
int op_seek(void* h, int64_t o, int w) {
  ++g_file_op_calls.seek;
  return std::fseek(as_file(h), static_cast<long>(o), w);
}
int op_close(void* h) {
  ++g_file_op_calls.close;
  return std::fclose(as_file(h));
}
int op_eof(void* h) {
  ++g_file_op_calls.eof;
  return std::feof(as_file(h));
}

}  // namespace

S_FileOperate stdio_file_ops() {
  // Zeroed first, so a member not assigned below is no stray pointer.
  S_FileOperate t{};
  t.pfnOpen = op_open;
  t.pfnRead = op_read;
  t.pfnTell = op_tell;
  t.pfnSeek = op_seek;
  t.pfnClose = op_close;
  t.pfnEof = op_eof;
  return t;
}

}  // namespace vnx::test
