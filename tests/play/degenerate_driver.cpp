// The degenerate files one by one in processes of their own, for scripts/check_degenerate.sh:
//   play_degenerate_driver DIR [VARNEX]
//     writes each file into DIR, runs every call on it in a child process and prints
//     "calls NAME CPU_MS MAX_RSS_KIB EXIT OUTCOME"; with the tool's path also runs
//     "VARNEX play FILE OUT" and prints "play NAME CPU_MS MAX_RSS_KIB EXIT"
//   play_degenerate_driver --run FILE
//     runs every call on FILE and prints what each gave
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "degenerate_files.h"
#include "files.h"

namespace fs = std::filesystem;

namespace {

struct Child {
  long cpu_ms = 0;
  long max_rss_kib = 0;
  int exit = -1;       // -1: it did not end by itself
  std::string output;  // its standard output
};

// Runs argv with standard error into err_path; what it cost and said.
Child run_child(const std::vector<std::string>& args, const fs::path& err_path) {
  Child c;
  int out[2];
  if (pipe(out) != 0) return c;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  char chunk[512];
  for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) c.output.append(chunk, static_cast<size_t>(got));
  close(out[0]);
  int status = 0;
  rusage use{};
  if (pid < 0 || wait4(pid, &status, 0, &use) != pid) return c;
  c.cpu_ms = (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000L + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000L;
  c.max_rss_kib = use.ru_maxrss;
  c.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!c.output.empty() && c.output.back() == '\n') c.output.pop_back();
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--run") == 0) {
    const fs::path file = argv[2];
    std::printf("%s\n", vnx::test::exercise(file, fs::path(file).replace_extension(".repaired.mp4")).text().c_str());
    return 0;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s DIR [VARNEX] | --run FILE\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  for (const vnx::test::DegenerateFile& f : vnx::test::degenerate_files()) {
    const fs::path file = dir / (f.name + ".mp4");
    if (!vnx::test::write_file(file, f.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
    const Child calls = run_child({self, "--run", file.string()}, dir / (f.name + ".calls.log"));
    std::printf("calls %s %ld %ld %d %s\n", f.name.c_str(), calls.cpu_ms, calls.max_rss_kib, calls.exit,
                calls.output.c_str());
    if (argc == 3) {
      const Child play = run_child({argv[2], "play", file.string(), (dir / (f.name + ".sdv")).string()},
                                   dir / (f.name + ".play.log"));
      std::printf("play %s %ld %ld %d\n", f.name.c_str(), play.cpu_ms, play.max_rss_kib, play.exit);
    }
    std::fflush(stdout);
  }
  return 0;
}
