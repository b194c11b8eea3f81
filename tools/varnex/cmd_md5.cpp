// varnex md5: the MD5 digest of a whole file, computed by the library
// (MP4_CMD_GET_FILE_MD5, or MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE through file
// operations of this tool).
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "varnex/varnex.h"

namespace vnx::tool {

// Computes MD5 digests through one library call and either prints them or compares them with
// digest lists. run_md5 picks the mode from the options; digest_of does the work for a single file
// in both, and check_lists calls it for each well-formed list line. With --file-ops,
// register_file_ops has to succeed before the first digest_of, since the file-operate command
// reads through the callbacks set there. A file whose digest fails does not stop the ones after
// it; it turns the exit status into kExitFailed.
extern const Command kMd5Command;  // named by main.cpp

namespace {

// The tool's own file operations, over stdio, for --file-ops.
void* ops_open(const char* path, const char* mode) { return std::fopen(path, mode); }
// Gives back whole items, not bytes, as fread does: the two agree only when size is 1.
size_t ops_read(void* buf, size_t size, size_t count, void* h) {
  return std::fread(buf, size, count, static_cast<std::FILE*>(h));
}
int64_t ops_tell(void* h) { return ftello(static_cast<std::FILE*>(h)); }
// ftello and fseeko carry the position as off_t, where the plain ftell and fseek are bound to the
// width of long.
int ops_seek(void* h, int64_t off, int origin) {
  return fseeko(static_cast<std::FILE*>(h), static_cast<off_t>(off), origin);
}
int ops_close(void* h) { return std::fclose(static_cast<std::FILE*>(h)); }
int ops_eof(void* h) { return std::feof(static_cast<std::FILE*>(h)); }

// Two lowercase digits a byte, high half first: 0x3F becomes "3f", so 16 bytes give 32 characters.
std::string hex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 0x0F];
  }
  return s;
}

// The digest of one file in *digest (hexadecimal), through the library; false with *why.
bool digest_of(const Args& args, const std::string& name, std::string* digest, uint8_t raw_out[16], std::string* why) {
  Input input;
  if (!input.open(name, true, why, true)) return false;
  const std::string& path = input.path();
  const bool raw = args.has("raw");
  S_MP4FileMD5 req{};
  // A name of exactly the field's size is refused too, because the copy below takes the
  // terminating zero along with it.
  if (path.size() >= sizeof req.cFilePath) {
    *why = "the name is too long for the digest request (2047 bytes at most)";
    return false;
  }
  std::memcpy(req.cFilePath, path.c_str(), path.size() + 1);
  // The form decides how ucDigest is read after the call: 16 bytes for raw, 32 hexadecimal
  // characters for text.
  req.uiForm = raw ? MP4_MD5_FORM_RAW : MP4_MD5_FORM_TEXT;
  const int cmd = args.has("file-ops") ? MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE : MP4_CMD_GET_FILE_MD5;
  // The request carries both ways: the path and form go in, and the digest comes back in the same
  // struct. No file handle is involved, hence the null first argument.
  if (MP4_SetFunctionConfig(nullptr, cmd, &req, sizeof req) != 0) {
    *why = "the library could not compute the digest (-v shows its log)";
    return false;
  }
  if (raw) {
    *digest = hex(req.ucDigest, 16);
    // raw_out is written in the raw form only; in the text form the caller's array stays as it
    // was.
    std::memcpy(raw_out, req.ucDigest, 16);
  } else {
    // Ends the text after its 32 digits, so that the assignment below stops there.
    req.ucDigest[32] = 0;
    *digest = reinterpret_cast<const char*>(req.ucDigest);
  }
  return true;
}

bool register_file_ops(const Args& args) {
  S_FileOperate ops{};
  ops.pfnOpen = ops_open;
  ops.pfnRead = ops_read;
  ops.pfnTell = ops_tell;
  ops.pfnSeek = ops_seek;
  ops.pfnClose = ops_close;
  ops.pfnEof = ops_eof;
  if (MP4_SetFunctionConfig(nullptr, MP4_CMD_REG_FILE_OPERATE, &ops, sizeof ops) != 0) {
    error(args, "the library refused the file operations");
    return false;
  }
  return true;
}

// --check: lines "DIGEST  NAME" as md5sum writes them; "NAME: OK" or "NAME: FAILED" each.
int check_lists(const Args& args) {
  // Cleared by anything that went wrong in any list, and never set again; it decides the exit
  // status at the end.
  bool all_ok = true;
  std::uint64_t bad = 0, unreadable = 0;
  for (const auto& list : args.positional) {
    Input input;
    std::string why;
    if (!input.open(list, true, &why)) {
      fail(args, list, "cannot read " + list + ": " + why);
      all_ok = false;
      continue;
    }
    std::FILE* f = std::fopen(input.path().c_str(), "r");
    if (f == nullptr) {
      fail(args, list, "cannot read " + list + ": " + reason(errno));
      all_ok = false;
      continue;
    }
    char line[4096];
    std::uint64_t checked = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      std::string l(line);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      if (l.empty()) continue;
      // 35 is the shortest line possible: 32 digits, two separator characters and a name of one.
      // The second separator may be '*', md5sum's mark for binary mode. The length is tested
      // first, so the indexing stays inside the string.
      if (l.size() < 35 || l[32] != ' ' || (l[33] != ' ' && l[33] != '*')) {
        warn(args, list + ": a line that is no \"DIGEST  FILE\" line: " + l.substr(0, 40));
        all_ok = false;
        continue;
      }
      const std::string want = l.substr(0, 32), name = l.substr(34);
      std::string got, why2;
      uint8_t raw[16];
      // Counted before the file is read, so a list whose files are all missing is not reported as
      // holding no digest line.
      ++checked;
      if (!digest_of(args, name, &got, raw, &why2)) {
        error(args, name + ": " + why2);
        std::printf("%s: FAILED open or read\n", name.c_str());
        ++unreadable;
        all_ok = false;
        continue;
      }
      // Case is ignored, so a list with uppercase digits matches the lowercase ones computed here.
      const bool same = strcasecmp(got.c_str(), want.c_str()) == 0;
      std::printf("%s: %s\n", name.c_str(), same ? "OK" : "FAILED");
      if (!same) {
        ++bad;
        all_ok = false;
      }
    }
    std::fclose(f);
    if (checked == 0) {
      error(args, list + ": no digest line found");
      all_ok = false;
    }
  }
  if (bad > 0) warn(args, std::to_string(bad) + " computed checksum(s) did NOT match");
  if (unreadable > 0) warn(args, std::to_string(unreadable) + " listed file(s) could not be read");
  // The flush comes first in the condition, so it runs even after a mismatch, and output that
  // could not be written also gives kExitFailed.
  return std::fflush(stdout) == 0 && all_ok ? kExitOk : kExitFailed;
}

int run_md5(const Args& args) {
  if (args.has("file-ops") && !register_file_ops(args)) return kExitFailed;
  if (args.has("check")) {
    if (args.has("raw")) return usage_error(args, "--check reads digest lists: no --raw");
    return check_lists(args);
  }
  const bool raw = args.has("raw");
  bool all_ok = true;
  for (const auto& name : args.positional) {
    std::string digest, why;
    uint8_t bytes[16];
    if (!digest_of(args, name, &digest, bytes, &why)) {
      fail(args, name, "cannot compute the MD5 digest of " + name + ": " + why);
      all_ok = false;
      continue;
    }
    // Tested before raw: with both options the 16 bytes appear as hexadecimal text inside the
    // object.
    if (args.has("json")) {
      std::printf("{\"file\":\"%s\",\"md5\":\"%s\",\"form\":\"%s\",\"file_ops\":%s}\n", json_text(name).c_str(),
                  digest.c_str(), raw ? "raw" : "text", args.has("file-ops") ? "true" : "false");
    } else if (raw) {
      // No name or separator goes between digests: two files give 32 bytes, in the order of the
      // arguments.
      if (std::fwrite(bytes, 1, 16, stdout) != 16) return kExitFailed;
    } else {
      std::printf("%s  %s\n", digest.c_str(), name.c_str());
    }
  }
  return std::fflush(stdout) == 0 && all_ok ? kExitOk : kExitFailed;
}

}  // namespace

const Command kMd5Command = {
    "md5",
    "the MD5 digest of a whole file, computed by the library",
    "[options] FILE...",
    "Prints one line per FILE as md5sum does (\"DIGEST  FILE\"; '-' reads standard input). --raw asks\n"
    "the library for the 16 raw bytes and writes them to standard output as they are (hexadecimal\n"
    "with --json). --file-ops reads FILE through file operations the tool registers with the\n"
    "library. --check reads lists of such lines and prints \"FILE: OK\" or \"FILE: FAILED\".\n"
    "Exit status 1 when a file could not be read or did not match.",
    {
        {"raw", nullptr, "ask for the raw form: 16 bytes on standard output"},
        {"file-ops", nullptr, "read through registered file operations (MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE)"},
        {"check", nullptr, "read DIGEST  FILE lines from the files given and check each"},
        {"json", nullptr, "print one JSON object per file"},
    },
    kOneOrMore,
    run_md5,
};

}  // namespace vnx::tool
