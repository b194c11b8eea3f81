// varnex md5: the MD5 digest of a whole file, computed by the library
// (MP4_CMD_GET_FILE_MD5, or MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE through file
// operations of this tool).
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "varnex/varnex.h"

namespace vnx::tool {

extern const Command kMd5Command;  // named by main.cpp

namespace {

// The tool's own file operations, over stdio, for --file-ops.
void* ops_open(const char* path, const char* mode) { return std::fopen(path, mode); }
size_t ops_read(void* buf, size_t size, size_t count, void* h) {
  return std::fread(buf, size, count, static_cast<std::FILE*>(h));
}
int64_t ops_tell(void* h) { return ftello(static_cast<std::FILE*>(h)); }
int ops_seek(void* h, int64_t off, int origin) {
  return fseeko(static_cast<std::FILE*>(h), static_cast<off_t>(off), origin);
}
int ops_close(void* h) { return std::fclose(static_cast<std::FILE*>(h)); }
int ops_eof(void* h) { return std::feof(static_cast<std::FILE*>(h)); }

std::string hex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 0x0F];
  }
  return s;
}

int run_md5(const Args& args) {
  const std::string& path = args.positional[0];
  const bool raw = args.has("raw");
  const bool file_ops = args.has("file-ops");
  S_MP4FileMD5 req{};
  if (path.size() >= sizeof req.cFilePath) {
    error(args, "the name is too long for the digest request (2047 bytes at most)");
    return kExitFailed;
  }
  std::memcpy(req.cFilePath, path.c_str(), path.size() + 1);
  req.uiForm = raw ? MP4_MD5_FORM_RAW : MP4_MD5_FORM_TEXT;
  int cmd = MP4_CMD_GET_FILE_MD5;
  if (file_ops) {
    S_FileOperate ops{};
    ops.pfnOpen = ops_open;
    ops.pfnRead = ops_read;
    ops.pfnTell = ops_tell;
    ops.pfnSeek = ops_seek;
    ops.pfnClose = ops_close;
    ops.pfnEof = ops_eof;
    if (MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &ops, sizeof ops) != 0) {
      error(args, "the library refused the file operations");
      return kExitFailed;
    }
    cmd = MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE;
  }
  if (MP4_SetFunctionConfig(nullptr, cmd, &req, sizeof req) != 0) {
    error(args, "cannot compute the MD5 digest of " + path);
    return kExitFailed;
  }
  std::string digest;
  if (raw) {
    digest = hex(req.ucDigest, 16);
  } else {
    req.ucDigest[32] = 0;
    digest = reinterpret_cast<const char*>(req.ucDigest);
  }
  if (args.has("json")) {
    std::printf("{\"file\":\"%s\",\"md5\":\"%s\",\"form\":\"%s\",\"file_ops\":%s}\n", json_text(path).c_str(),
                digest.c_str(), raw ? "raw" : "text", file_ops ? "true" : "false");
  } else if (raw) {
    if (std::fwrite(req.ucDigest, 1, 16, stdout) != 16) return kExitFailed;
  } else {
    std::printf("%s  %s\n", digest.c_str(), path.c_str());
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace

const Command kMd5Command = {
    "md5",
    "the MD5 digest of a whole file, computed by the library",
    "[options] FILE",
    "Prints the digest as md5sum does (\"DIGEST  FILE\"). --raw asks the library for the 16 raw\n"
    "bytes and writes them to standard output as they are (hexadecimal with --json).\n"
    "--file-ops reads FILE through file operations the tool registers with the library.",
    {
        {"raw", nullptr, "ask for the raw form: 16 bytes on standard output"},
        {"file-ops", nullptr, "read through registered file operations (MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE)"},
        {"json", nullptr, "print one JSON object"},
    },
    1,
    run_md5,
};

}  // namespace vnx::tool
