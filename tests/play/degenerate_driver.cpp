// The degenerate files one by one in a process of their own, for scripts/check_degenerate.sh:
//   play_degenerate_driver DIR        writes each file into DIR, runs every call on it in a child
//                                     process and prints "NAME CPU_MS MAX_RSS_KIB OUTCOME" per file
//   play_degenerate_driver --run FILE runs every call on FILE and prints what each gave
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "degenerate_files.h"
#include "files.h"

namespace fs = std::filesystem;

namespace {

int run_one(const fs::path& file) {
  const vnx::test::DegenerateOutcome o = vnx::test::exercise(file, fs::path(file).replace_extension(".repaired.mp4"));
  std::printf("%s\n", o.text().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--run") == 0) return run_one(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR | --run FILE\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  std::error_code ec;
  fs::create_directories(dir, ec);
  int failed = 0;
  for (const vnx::test::DegenerateFile& f : vnx::test::degenerate_files()) {
    const fs::path file = dir / (f.name + ".mp4");
    if (!vnx::test::write_file(file, f.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
    std::fflush(stdout);
    int out[2];
    if (pipe(out) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl("/proc/self/exe", argv[0], "--run", file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string said;
    char chunk[512];
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    rusage use{};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid) return 1;
    const long cpu_ms =
        (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000L + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000L;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      said = "the child ended with status " + std::to_string(status);
      ++failed;
    }
    std::printf("%s %ld %ld %s\n", f.name.c_str(), cpu_ms, use.ru_maxrss, said.c_str());
  }
  return failed == 0 ? 0 : 1;
}
