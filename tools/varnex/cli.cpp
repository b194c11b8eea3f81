// Option parsing, messages and the progress bar of the varnex tool.
#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vnx::tool {

// A flag that was given yields its stored empty string and not the fallback, so presence has to be
// tested with has().
std::string Args::get(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

void print_help(const Command& cmd, std::FILE* out) {
  std::fprintf(out, "usage: varnex %s %s\n\n%s\n", cmd.name, cmd.usage, cmd.summary);
  if (cmd.details != nullptr && cmd.details[0] != '\0') std::fprintf(out, "\n%s\n", cmd.details);
  std::fprintf(out, "\noptions:\n");
  for (const auto& o : cmd.options) {
    std::string left = std::string("--") + o.name;
    if (o.value != nullptr) left += std::string(" ") + o.value;
    std::fprintf(out, "  %-26s %s\n", left.c_str(), o.help);
  }
  std::fprintf(out, "  %-26s %s\n", "-v, --verbose", "turn the library's log on (on stderr); twice for debug lines");
  std::fprintf(out, "  %-26s %s\n", "--log FILE", "turn the library's log on, appended to FILE");
  std::fprintf(out, "  %-26s %s\n", "-h, --help", "show this help and exit");
}

namespace {

// --key VALUE: kept in *key and wiped from argv, so no copy stays in a string or in
// /proc/PID/cmdline.
void take_key(char* value, vnx::SecretBytes* key) {
  // The length is measured and the bytes are taken before the wipe, which zeroes that same argv
  // memory.
  const std::size_t n = std::strlen(value);
  key->assign(value, n);
  vnx::secure_zero(value, n);
}

}  // namespace

// Goes through argv once and stops at the first mistake; the number of positionals is checked only
// after the last argument. An option given twice keeps its last value, while positionals keep
// their order.
int parse_args(const Command& cmd, int argc, char** argv, Args* out, bool* help_shown) {
  out->command = &cmd;
  *help_shown = false;
  bool only_positional = false;
  for (int i = 0; i < argc; ++i) {
    // Must run before argv[i] is copied into a std::string below, or the key would stay behind in
    // that copy. Only "--key" and "--key=..." match: "--key-file" has a '-' at index 5 and goes on
    // to the general option code.
    if (!only_positional && std::strncmp(argv[i], "--key", 5) == 0 && (argv[i][5] == '\0' || argv[i][5] == '=')) {
      bool known = false;
      for (const auto& o : cmd.options) known |= std::strcmp(o.name, "key") == 0;
      if (!known) return usage_error(*out, "unknown option --key");
      if (argv[i][5] == '=') {
        take_key(argv[i] + 6, &out->key_text);
      } else {
        if (i + 1 >= argc) return usage_error(*out, "--key needs a value (TEXT)");
        take_key(argv[++i], &out->key_text);
      }
      // The empty entry makes has("key") true, while the text itself is kept only in key_text.
      out->values["key"] = "";
      continue;
    }
    std::string a = argv[i];
    if (!only_positional && a == "--") {
      only_positional = true;
      continue;
    }
    if (!only_positional && (a == "-h" || a == "--help")) {
      print_help(cmd);
      *help_shown = true;
      return kExitOk;
    }
    if (!only_positional && (a == "-v" || a == "--verbose" || a == "-vv")) {
      out->verbosity += a == "-vv" ? 2 : 1;
      continue;
    }
    if (!only_positional && a == "--log") {
      if (i + 1 >= argc) return usage_error(*out, "--log needs a value (FILE)");
      out->log_file = argv[++i];
      continue;
    }
    if (!only_positional && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string name = a.substr(2), value;
      bool inline_value = false;
      // Splits at the first '=', so a value may contain more of them: "--name=a=b" gives the value
      // "a=b".
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        inline_value = true;
      }
      const OptionSpec* spec = nullptr;
      for (const auto& o : cmd.options) {
        if (name == o.name) spec = &o;
      }
      if (spec == nullptr) return usage_error(*out, "unknown option --" + name);
      if (spec->value != nullptr && !inline_value) {
        if (i + 1 >= argc) return usage_error(*out, "--" + name + " needs a value (" + spec->value + ")");
        // The next argument is taken as it is, even when it starts with a dash.
        value = argv[++i];
      } else if (spec->value == nullptr && inline_value) {
        return usage_error(*out, "--" + name + " takes no value");
      }
      out->values[name] = value;
      continue;
    }
    // A lone "-" is too short for this test and becomes a positional, which Input::open reads as
    // standard input.
    if (!only_positional && a.size() > 1 && a[0] == '-') {
      return usage_error(*out, "unknown option " + a);
    }
    out->positional.push_back(a);
  }
  // Done here, before the command runs, because the library reads these variables only once. An
  // earlier return for help or a usage error leaves the environment untouched.
  apply_log_settings(*out);
  if (cmd.positionals == kOneOrMore) {
    if (out->positional.empty()) return usage_error(*out, "missing FILE");
  } else if (out->positional.size() != cmd.positionals) {
    const char* missing = cmd.positionals == 1 ? "missing FILE" : "missing INPUT or OUTPUT";
    return usage_error(*out, out->positional.size() < cmd.positionals ? missing : "too many arguments");
  }
  return kExitOk;
}

std::string json_text(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o;
}

// The options win over the environment. -v without --log writes to "-", and --log without -v gets
// level 200. With neither, a TRELM_LOG_FILE that is already set is left alone.
void apply_log_settings(const Args& args) {
  // libTrelm reads these once, when the library first logs. The tool stays quiet unless asked,
  // or unless the caller's environment already chose a log.
  if (args.verbosity > 0 || !args.log_file.empty()) {
    ::setenv("TRELM_LOG_FILE", args.log_file.empty() ? "-" : args.log_file.c_str(), 1);
    ::setenv("TRELM_LOG_LEVEL", args.verbosity >= 2 ? "300" : "200", 1);
  } else if (std::getenv("TRELM_LOG_FILE") == nullptr) {
    ::setenv("TRELM_LOG_FILE", "off", 1);
  }
}

void error(const Args& args, const std::string& text) {
  std::fprintf(stderr, "varnex %s: %s\n", args.command ? args.command->name : "", text.c_str());
}

void warn(const Args& args, const std::string& text) {
  std::fprintf(stderr, "varnex %s: warning: %s\n", args.command ? args.command->name : "", text.c_str());
}

// Callers can return this directly as their exit status. The file is a separate JSON field, so a
// script need not pick it out of the message.
int fail(const Args& args, const std::string& file, const std::string& text) {
  error(args, text);
  if (args.has("json")) {
    std::printf("{\"error\":\"%s\",\"file\":\"%s\"}\n", json_text(text).c_str(), json_text(file).c_str());
    std::fflush(stdout);
  }
  return kExitFailed;
}

// Pass errno before any other call, such as close(), can change it.
std::string reason(int err) { return std::strerror(err); }

// Six significant digits with trailing zeros dropped; large values turn to exponent form, so
// 1234567 prints as 1.23457e+06.
std::string number_text(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

// Prints no JSON object, even with --json; that is left to fail().
int usage_error(const Args& args, const std::string& text) {
  error(args, text);
  if (args.command != nullptr) {
    std::fprintf(stderr, "usage: varnex %s %s (see varnex %s --help)\n", args.command->name, args.command->usage,
                 args.command->name);
  }
  return kExitUsage;
}

bool get_uint(const Args& args, const std::string& name, std::uint64_t lo, std::uint64_t hi, std::uint64_t fallback,
              std::uint64_t* out) {
  if (!args.has(name)) {
    *out = fallback;
    return true;
  }
  const std::string v = args.get(name);
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
  // strtoull accepts a minus sign and wraps the value, so "-1" would become 2^64 - 1 without the
  // test for it. *end catches trailing text such as "12x", and errno catches numbers too large for
  // the type.
  if (v.empty() || v[0] == '-' || *end != '\0' || errno != 0 || n < lo || n > hi) {
    usage_error(args, "--" + name + " wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                          ", not '" + v + "'");
    return false;
  }
  *out = n;
  return true;
}

bool get_double(const Args& args, const std::string& name, double lo, double hi, double fallback, double* out) {
  if (!args.has(name)) {
    *out = fallback;
    return true;
  }
  const std::string v = args.get(name);
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(v.c_str(), &end);
  // strtod also accepts "inf" and "nan". NaN compares false with both limits, so the range tests
  // alone would let it through.
  if (v.empty() || *end != '\0' || errno != 0 || !std::isfinite(d) || d < lo || d > hi) {
    usage_error(
        args, "--" + name + " wants a number from " + number_text(lo) + " to " + number_text(hi) + ", not '" + v + "'");
    return false;
  }
  *out = d;
  return true;
}

// With neither option the result is kExitOk and an empty key, so a caller can tell "no key" by
// key->empty(). A key that was given but is empty is a usage error.
int get_key(const Args& args, vnx::SecretBytes* key) {
  key->clear();
  if (args.has("key") && args.has("key-file")) return usage_error(args, "give --key or --key-file, not both");
  if (args.has("key")) {
    key->assign(args.key_text.data(), args.key_text.size());
  } else if (args.has("key-file")) {
    const std::string path = args.get("key-file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(args, path, "cannot read the key file " + path + ": " + reason(errno));
    // Straight into a buffer of our own (no stdio buffer left behind in the heap), then wiped.
    unsigned char buf[256];
    std::size_t n = 0;
    // Holds the read error until the end, because close() may change errno before the message is
    // made.
    int err = 0;
    // A read may return fewer bytes than asked for, so this repeats until the buffer is full, the
    // file ends or an error occurs.
    while (n < sizeof buf) {
      const ssize_t got = ::read(fd, buf + n, sizeof buf - n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) err = errno;
      if (got <= 0) break;
      n += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // Stops at the first CR or LF, so Unix and Windows line ends both work: "secret\r\n" gives 6
    // bytes.
    std::size_t len = 0;
    while (len < n && buf[len] != '\r' && buf[len] != '\n') ++len;
    if (err == 0) key->assign(buf, len);
    // Placed before the error return below, so the buffer is wiped on failure too.
    vnx::secure_zero(buf, sizeof buf);
    if (err != 0) return fail(args, path, "cannot read the key file " + path + ": " + reason(err));
  } else {
    return kExitOk;
  }
  if (key->empty()) return usage_error(args, "the key is empty");
  return kExitOk;
}

// ---- inputs ----------------------------------------------------------------------------

Input::~Input() {
  // temp_ is set only for a file that open() made itself, so a file named by the user is not
  // removed here. A copy that failed halfway is removed as well.
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

// Works out a path for the reader to open later; no descriptor from here stays open. Regular files
// are used in place, pipes are kept or copied depending on need_file, and folders are refused.
bool Input::open(const std::string& name, bool need_file, std::string* why, bool allow_empty) {
  name_ = name;
  path_ = name;
  // A named FIFO is not opened here: a reader that came and went would let its writer start
  // and then fail on a FIFO nobody reads, while the real read waits for a writer for ever.
  struct stat named {};
  if (name != "-" && ::stat(name.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) {
    if (need_file) {
      *why = "not a regular file";
      return false;
    }
    // Tests the read permission without opening the FIFO, which would disturb its writer.
    if (::access(name.c_str(), R_OK) != 0) {
      *why = reason(errno);
      return false;
    }
    return true;
  }
  // The dup lets the close() calls below leave the real standard input open. O_NONBLOCK keeps this
  // probe from waiting on a special file.
  int fd = name == "-" ? ::dup(STDIN_FILENO) : ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = reason(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = reason(errno);
    ::close(fd);
    return false;
  }
  // Opening a folder read-only succeeds on Linux, so it has to be caught here and not by open().
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    *why = reason(EISDIR);
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    ::close(fd);
    // st_size can show emptiness only for regular files. The copied pipe is checked by its byte
    // count at the end, and a streamed one is not checked here.
    if (st.st_size == 0 && !allow_empty) {
      *why = "the file is empty";
      return false;
    }
    if (name == "-") path_ = "/dev/stdin";
    return true;
  }
  if (!need_file) {
    ::close(fd);
    if (name == "-") path_ = "/dev/stdin";
    return true;
  }
  if (name != "-") {
    ::close(fd);
    *why = "not a regular file";
    return false;
  }
  // A pipe on standard input: the library's calls read files, so it goes into one first.
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/varnex-stdin-XXXXXX";
  // mkstemp replaces the X characters inside tmpl, so the name is final only after this call.
  const int out = ::mkstemp(tmpl.data());
  if (out < 0) {
    *why = "cannot make a temporary file for standard input: " + reason(errno);
    ::close(fd);
    return false;
  }
  // Recorded before the copy starts, so the destructor removes the file even if the copy fails.
  temp_ = tmpl;
  path_ = tmpl;
  char buf[1 << 16];
  std::uint64_t total = 0;
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    // A stray EINTR is retried, but after a caught SIGINT or SIGTERM it counts as an error, so the
    // user can stop a copy that waits on a silent pipe.
    if (got < 0 && errno == EINTR && !interrupted()) continue;
    if (got < 0) {
      *why = reason(errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    // write() may take only part of the data: after 40000 of 65536 bytes, the next round writes
    // the other 25536.
    for (ssize_t put = 0; put < got && ok;) {
      const ssize_t w = ::write(out, buf + put, static_cast<std::size_t>(got - put));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        *why = "cannot copy standard input to " + tmpl + ": " + reason(errno);
        ok = false;
      }
      put += w > 0 ? w : 0;
    }
    if (!ok) break;
    total += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  // close() can report a write error that came late. The ok test keeps an earlier reason from
  // being overwritten.
  if (::close(out) != 0 && ok) {
    *why = "cannot copy standard input to " + tmpl + ": " + reason(errno);
    ok = false;
  }
  if (ok && total == 0 && !allow_empty) {
    *why = "the input is empty";
    ok = false;
  }
  return ok;
}

// Uses positional[0] unchecked, so the command must take at least one positional, which parse_args
// has then enforced.
int open_input(const Args& args, bool need_file, Input* input) {
  std::string why;
  if (input->open(args.positional[0], need_file, &why)) return kExitOk;
  return fail(args, input->name(), "cannot read " + input->name() + ": " + why);
}

// Compares device and inode, not names, so links and different spellings of one path are caught.
// Empty names are skipped, and so are names that cannot be looked up, such as an output that does
// not exist yet.
int refuse_same_file(const Args& args, const std::vector<std::string>& inputs,
                     const std::vector<std::string>& outputs) {
  // For "-" the open descriptor is examined, which finds the file behind a shell redirection.
  auto identify = [](const std::string& name, int std_fd, struct stat* st) {
    return name == "-" ? ::fstat(std_fd, st) == 0 : ::stat(name.c_str(), st) == 0;
  };
  for (const auto& out : outputs) {
    struct stat os {};
    if (out.empty() || !identify(out, STDOUT_FILENO, &os)) continue;
    // Standard output on a terminal or pipe is no file that could be an input.
    if (out == "-" && !S_ISREG(os.st_mode)) continue;
    for (const auto& in : inputs) {
      struct stat is {};
      if (in.empty() || !identify(in, STDIN_FILENO, &is)) continue;
      if (is.st_dev == os.st_dev && is.st_ino == os.st_ino) {
        const std::string o = out == "-" ? "standard output" : out;
        const std::string i = in == "-" ? "standard input" : in;
        return usage_error(
            args, o == i ? "the output " + o + " is the input: give another output file"
                         : "the output " + o + " is the input " + i + " (the same file): give another output file");
      }
    }
  }
  return kExitOk;
}

// ---- interruption ------------------------------------------------------------------------

namespace {

// Read by the progress watcher's thread too: an atomic, lock-free and so
// safe in the handler.
std::atomic<int> g_signals{0};
// An atomic built on a lock could deadlock if the signal arrived while the interrupted thread held
// that lock.
static_assert(std::atomic<int>::is_always_lock_free);
// Filled in advance, because a signal handler must not allocate memory or build strings.
char g_repair_hint[1024];
std::size_t g_repair_hint_len = 0;

extern "C" void on_interrupt(int sig) {
  // fetch_add returns the count before this signal, so the first one sees 0 and only leaves its
  // mark. Both signals share the counter: SIGINT followed by SIGTERM counts as a second signal.
  const int seen = g_signals.fetch_add(1);
  if (seen == 0) return;
  // A second signal: no time to finish the file.
  if (g_repair_hint_len > 0) {
    // write() and _exit() may be called from a signal handler, unlike stdio and exit(). The exit
    // status follows the shell's custom, 130 for SIGINT.
    const ssize_t ignored = ::write(STDERR_FILENO, g_repair_hint, g_repair_hint_len);
    (void)ignored;
  }
  ::_exit(128 + sig);
}

}  // namespace

// The hint is complete before the handlers are installed, so a signal cannot find it half written.
// Text beyond the buffer's 1024 bytes is cut off.
void catch_interrupts(const std::string& repair_hint) {
  const std::string text = "\nvarnex: stopped at once: " + repair_hint + "\n";
  g_repair_hint_len = std::min(text.size(), sizeof g_repair_hint);
  std::memcpy(g_repair_hint, text.data(), g_repair_hint_len);
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a read blocked on a pipe returns and the job sees the stop
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

// The count is not reset, so this stays true after release_interrupts(), and a job can still ask
// once its file is finished.
bool interrupted() { return g_signals.load() != 0; }

// From here on a single SIGINT or SIGTERM ends the process in the default way.
void release_interrupts() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void report_interrupted(const Args& args, std::uint64_t frames, const std::string& out) {
  error(args, "interrupted after " + std::to_string(frames) + " frames: " + out + " is complete up to there");
}

// Only the pointer to the label is kept, so the text must outlive the object; a string literal
// does.
Progress::Progress(const Args& args, const char* label, std::uint64_t total)
    : label_(label), total_(total), enabled_(::isatty(STDERR_FILENO) == 1 && !args.has("quiet")) {}

Progress::Progress(const char* label, std::uint64_t total)
    : label_(label), total_(total), enabled_(::isatty(STDERR_FILENO) == 1) {}

// Ends the bar's line on early returns too, so the next message starts on a line of its own.
Progress::~Progress() { finish(); }

void Progress::update(std::uint64_t done) {
  if (!enabled_ || total_ == 0) return;
  // Clamped to the total, so the result lies between 0 and 1000. 1 of 3 gives 333, which draws 13
  // of the 40 marks and prints 33%.
  const int permille = static_cast<int>(std::min<std::uint64_t>(done, total_) * 1000 / total_);
  // Skips the redraw until a tenth of a percent has changed, so update() can be called for every
  // frame. The starting value -1 lets the first call draw even at 0.
  if (permille == last_permille_) return;
  last_permille_ = permille;
  constexpr int kWidth = 40;
  const int fill = permille * kWidth / 1000;
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < fill ? '#' : '-';
  bar[kWidth] = '\0';
  // The carriage return draws each bar over the last one; the newline comes from finish().
  std::fprintf(stderr, "\r%s [%s] %3d%%", label_, bar, permille / 10);
  std::fflush(stderr);
}

void Progress::complete() {
  update(total_);
  finish();
}

// Leaves the bar where it stood, which suits a job that stopped early. finished_ keeps the
// destructor from printing a second newline after complete().
void Progress::finish() {
  if (!enabled_ || finished_) return;
  finished_ = true;
  // A negative value means that no bar was drawn, so there is no line to end.
  if (last_permille_ >= 0) std::fprintf(stderr, "\n");
}

}  // namespace vnx::tool
