// Option parsing, messages and the progress bar of the varnex tool.
#include "cli.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vnx::tool {

std::string Args::get(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

void print_help(const Command& cmd) {
  std::printf("usage: varnex %s %s\n\n%s\n", cmd.name, cmd.usage, cmd.summary);
  if (cmd.details != nullptr && cmd.details[0] != '\0') std::printf("\n%s\n", cmd.details);
  std::printf("\noptions:\n");
  for (const auto& o : cmd.options) {
    std::string left = std::string("--") + o.name;
    if (o.value != nullptr) left += std::string(" ") + o.value;
    std::printf("  %-26s %s\n", left.c_str(), o.help);
  }
  std::printf("  %-26s %s\n", "-v, --verbose", "turn the library's log on (on stderr); twice for debug lines");
  std::printf("  %-26s %s\n", "--log FILE", "turn the library's log on, appended to FILE");
  std::printf("  %-26s %s\n", "-h, --help", "show this help and exit");
}

int parse_args(const Command& cmd, int argc, char** argv, Args* out, bool* help_shown) {
  out->command = &cmd;
  *help_shown = false;
  bool only_positional = false;
  for (int i = 0; i < argc; ++i) {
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
        value = argv[++i];
      } else if (spec->value == nullptr && inline_value) {
        return usage_error(*out, "--" + name + " takes no value");
      }
      out->values[name] = value;
      continue;
    }
    if (!only_positional && a.size() > 1 && a[0] == '-') {
      return usage_error(*out, "unknown option " + a);
    }
    out->positional.push_back(a);
  }
  apply_log_settings(*out);
  if (out->positional.size() != cmd.positionals) {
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

int usage_error(const Args& args, const std::string& text) {
  error(args, text);
  if (args.command != nullptr) {
    std::fprintf(stderr, "usage: varnex %s %s (see varnex %s --help)\n", args.command->name,
                 args.command->usage, args.command->name);
  }
  return kExitUsage;
}

bool get_uint(const Args& args, const std::string& name, std::uint64_t lo, std::uint64_t hi,
              std::uint64_t fallback, std::uint64_t* out) {
  if (!args.has(name)) {
    *out = fallback;
    return true;
  }
  const std::string v = args.get(name);
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
  if (v.empty() || v[0] == '-' || *end != '\0' || errno != 0 || n < lo || n > hi) {
    usage_error(args, "--" + name + " wants a whole number from " + std::to_string(lo) + " to " +
                          std::to_string(hi) + ", not '" + v + "'");
    return false;
  }
  *out = n;
  return true;
}

bool get_double(const Args& args, const std::string& name, double lo, double hi, double fallback,
                double* out) {
  if (!args.has(name)) {
    *out = fallback;
    return true;
  }
  const std::string v = args.get(name);
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(v.c_str(), &end);
  if (v.empty() || *end != '\0' || errno != 0 || !std::isfinite(d) || d < lo || d > hi) {
    usage_error(args, "--" + name + " wants a number from " + std::to_string(lo) + " to " +
                          std::to_string(hi) + ", not '" + v + "'");
    return false;
  }
  *out = d;
  return true;
}

int get_key(const Args& args, std::string* key) {
  key->clear();
  if (args.has("key") && args.has("key-file")) return usage_error(args, "give --key or --key-file, not both");
  if (args.has("key")) {
    *key = args.get("key");
  } else if (args.has("key-file")) {
    std::FILE* f = std::fopen(args.get("key-file").c_str(), "rb");
    if (f == nullptr) {
      error(args, "cannot read the key file " + args.get("key-file"));
      return kExitFailed;
    }
    char buf[256];
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    key->assign(buf, n);
    if (auto eol = key->find_first_of("\r\n"); eol != std::string::npos) key->resize(eol);
  } else {
    return kExitOk;
  }
  if (key->empty()) return usage_error(args, "the key is empty");
  return kExitOk;
}

Progress::Progress(const Args& args, const char* label, std::uint64_t total)
    : label_(label), total_(total), enabled_(::isatty(STDERR_FILENO) == 1 && !args.has("quiet")) {}

Progress::Progress(const char* label, std::uint64_t total)
    : label_(label), total_(total), enabled_(::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { finish(); }

void Progress::update(std::uint64_t done) {
  if (!enabled_ || total_ == 0) return;
  const int permille = static_cast<int>(std::min<std::uint64_t>(done, total_) * 1000 / total_);
  if (permille == last_permille_) return;
  last_permille_ = permille;
  constexpr int kWidth = 40;
  const int fill = permille * kWidth / 1000;
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < fill ? '#' : '-';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r%s [%s] %3d%%", label_, bar, permille / 10);
  std::fflush(stderr);
}

void Progress::finish() {
  if (!enabled_ || finished_) return;
  finished_ = true;
  if (last_permille_ >= 0) std::fprintf(stderr, "\n");
}

}  // namespace vnx::tool
