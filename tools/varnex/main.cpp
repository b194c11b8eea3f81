// varnex: the command-line tool over libvarnex. `varnex COMMAND [options] INPUT OUTPUT`.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "varnex/varnex.h"

namespace vnx::tool {
// Dispatches on the first argument: the version and help words are answered here, and any other
// word is looked up by name in one table of commands. That table also feeds the printed command
// list and `help COMMAND`, so an entry added to it shows up in all three. The chosen command has
// its arguments parsed against its own description, and its run function then supplies the exit
// status.
extern const Command kPlayCommand;
extern const Command kConvertCommand;
extern const Command kInfoCommand;
extern const Command kMd5Command;
extern const Command kRepairCommand;
}  // namespace vnx::tool

namespace {

const vnx::tool::Command* const kCommands[] = {
    &vnx::tool::kPackCommand, &vnx::tool::kRecordCommand, &vnx::tool::kPlayCommand,  &vnx::tool::kConvertCommand,
    &vnx::tool::kInfoCommand, &vnx::tool::kMd5Command,    &vnx::tool::kRepairCommand};

void print_overview(std::FILE* out) {
  std::fprintf(out,
               "usage: varnex COMMAND [options] INPUT OUTPUT\n"
               "       varnex COMMAND --help (or varnex help COMMAND)\n"
               "       varnex --version\n\ncommands:\n");
  for (const auto* c : kCommands) std::fprintf(out, "  %-10s %s\n", c->name, c->summary);
  std::fprintf(out,
               "\nINPUT '-' reads standard input. Exit status: 0 done, 1 the job failed or produced\n"
               "nothing, 2 bad usage.\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vnx::tool;
  if (argc < 2) {
    std::fprintf(stderr, "varnex: no command given\n");
    print_overview(stderr);
    return kExitUsage;
  }
  const char* word = argv[1];
  if (std::strcmp(word, "--version") == 0 || std::strcmp(word, "-V") == 0) {
    std::printf("varnex %s\n", VARNEX_VERSION_STRING);
    return kExitOk;
  }
  // A bare `help` fails this test and gets the general overview further down.
  if (std::strcmp(word, "help") == 0 && argc > 2) {
    for (const auto* c : kCommands) {
      if (std::strcmp(argv[2], c->name) != 0) continue;
      print_help(*c);
      return kExitOk;
    }
    std::fprintf(stderr, "varnex: unknown command '%s'\n", argv[2]);
    print_overview(stderr);
    return kExitUsage;
  }
  if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0 || std::strcmp(word, "help") == 0) {
    print_overview(stdout);
    return kExitOk;
  }
  for (const auto* c : kCommands) {
    if (std::strcmp(word, c->name) != 0) continue;
    Args args;
    bool help = false;
    // Skips the program name and the command word: `varnex pack a b` has argc 4, so two arguments
    // starting at "a" are parsed.
    const int rc = parse_args(*c, argc - 2, argv + 2, &args, &help);
    // A request for help ends here too, so run() only sees arguments that were parsed in full.
    if (rc != kExitOk || help) return rc;
    return c->run(args);
  }
  std::fprintf(stderr, "varnex: unknown command '%s'\n", word);
  print_overview(stderr);
  return kExitUsage;
}
