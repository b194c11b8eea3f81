// varnex repair: rebuilds a recording whose recorder died before closing it, through
// MP4_RepairFile, into a new file; the damaged file is left as it is.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "cli.h"
#include "varnex/varnex.h"

namespace vnx::tool {

extern const Command kRepairCommand;  // named by main.cpp

namespace {

int run_repair(const Args& args) {
  const std::string& damaged = args.positional[0];
  const std::string& out = args.positional[1];
  struct stat in_st, out_st;
  if (::stat(damaged.c_str(), &in_st) != 0) {
    error(args, damaged + ": no such file");
    return kExitFailed;
  }
  if (::stat(out.c_str(), &out_st) == 0 && out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino) {
    return usage_error(args, "OUTPUT must be another file than DAMAGED");
  }
  if (MP4_RepairFile(damaged.c_str(), out.c_str()) != 0) {
    error(args, damaged + ": not a recording that can be repaired, or " + out + " cannot be written");
    return kExitFailed;
  }
  ::stat(out.c_str(), &out_st);
  if (args.has("json")) {
    std::printf("{\"input\":\"%s\",\"output\":\"%s\",\"input_bytes\":%lld,\"output_bytes\":%lld}\n",
                json_text(damaged).c_str(), json_text(out).c_str(), static_cast<long long>(in_st.st_size),
                static_cast<long long>(out_st.st_size));
  } else if (!args.has("quiet")) {
    std::printf("%s: repaired into %s (%lld of %lld bytes)\n", damaged.c_str(), out.c_str(),
                static_cast<long long>(out_st.st_size), static_cast<long long>(in_st.st_size));
  }
  return kExitOk;
}

}  // namespace

const Command kRepairCommand = {
    "repair",
    "rebuild an unfinished recording into a playable MP4 file",
    "[options] DAMAGED OUTPUT",
    "Rebuilds a recording whose recorder was killed or lost power before it closed the file\n"
    "(MP4_RepairFile) into OUTPUT: every sample the recorder wrote whole, with its track, timing,\n"
    "key-frame flag and per-sample record. DAMAGED is never changed. Exit status 1 when DAMAGED\n"
    "is no recording of this library or OUTPUT cannot be written.",
    {
        {"json", nullptr, "print the result as one JSON object"},
        {"quiet", nullptr, "print nothing on success"},
    },
    2,
    run_repair,
};

}  // namespace vnx::tool
