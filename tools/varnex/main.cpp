// varnex: the command-line tool over libvarnex.
#include <cstdio>
#include <cstring>

#include "varnex/varnex.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("varnex %s\n", VARNEX_VERSION_STRING);
    return 0;
  }
  std::fprintf(stderr, "usage: varnex COMMAND [options] INPUT OUTPUT\n");
  return 2;
}
