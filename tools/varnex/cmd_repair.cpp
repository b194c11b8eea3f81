// varnex repair: rebuilds a recording whose recorder died before closing it, through
// MP4_RepairFile, into a new file; the damaged file is left as it is.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli.h"
#include "varnex/varnex.h"

namespace vnx::tool {

extern const Command kRepairCommand;  // named by main.cpp

namespace {

int run_repair(const Args& args) {
  const std::string& out = args.positional[1];
  if (const int rc = refuse_same_file(args, {args.positional[0]}, {out}); rc != kExitOk) return rc;
  Input input;
  std::string why;
  if (!input.open(args.positional[0], true, &why)) return fail(args, input.name(), "cannot read " + input.name() + ": " + why);
  const std::string& damaged = input.name();
  struct stat in_st {}, out_st {};
  ::stat(input.path().c_str(), &in_st);
  if (MP4_RepairFile(input.path().c_str(), out.c_str()) != 0) {
    // Tell a folder that cannot take the output from an input that is no recording.
    const std::string dir = out.find('/') == std::string::npos ? "." : out.substr(0, out.find_last_of('/') + 1);
    if (::access(dir.c_str(), W_OK) != 0) {
      return fail(args, out, "cannot create " + out + ": " + reason(errno));
    }
    return fail(args, damaged, damaged + ": not a recording that can be repaired (-v shows the library's log)");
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
