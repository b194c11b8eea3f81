// Shared pieces of the varnex commands: option parsing, messages, progress.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vnx::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct OptionSpec {
  const char* name;      // long name without the dashes
  const char* value;     // name of its value in the help, or nullptr for a flag
  const char* help;
};

struct Command {
  const char* name;
  const char* summary;
  const char* usage;     // "[options] INPUT OUTPUT"
  const char* details;   // more lines for --help, may be empty
  std::vector<OptionSpec> options;
  std::size_t positionals;
  int (*run)(const struct Args& args);
};

struct Args {
  const Command* command = nullptr;
  std::map<std::string, std::string> values;  // option -> value ("" for flags)
  std::vector<std::string> positional;
  int verbosity = 0;     // -v: the library's messages, -vv (or -v -v): its debug lines too
  std::string log_file;  // --log FILE
  bool has(const std::string& name) const { return values.count(name) != 0; }
  std::string get(const std::string& name, const std::string& fallback = {}) const;
};

// Parses argv after the command word. Returns kExitOk, or kExitUsage after a message; sets
// *help_shown when --help was asked for (and printed).
int parse_args(const Command& cmd, int argc, char** argv, Args* out, bool* help_shown);
void print_help(const Command& cmd);
// Turns the library's log (written by libTrelm.so) on or off for this process.
void apply_log_settings(const Args& args);

// Error and warning lines on stderr: "varnex COMMAND: TEXT".
void error(const Args& args, const std::string& text);
void warn(const Args& args, const std::string& text);
int usage_error(const Args& args, const std::string& text);

// A string as a JSON string's contents.
std::string json_text(const std::string& s);

// Number options: false after a usage message when the value is not a number in range.
bool get_uint(const Args& args, const std::string& name, std::uint64_t lo, std::uint64_t hi,
              std::uint64_t fallback, std::uint64_t* out);
bool get_double(const Args& args, const std::string& name, double lo, double hi, double fallback,
                double* out);

// The key of --key TEXT or --key-file FILE (its first line), which keeps it out of the process
// list. Returns kExitOk (an empty *key when neither is given), or an exit status after a message.
int get_key(const Args& args, std::string* key);

// A progress bar on stderr, drawn only when stderr is a terminal and --quiet is not given.
class Progress {
 public:
  Progress(const Args& args, const char* label, std::uint64_t total);
  Progress(const char* label, std::uint64_t total);  // terminal test only
  ~Progress();
  void update(std::uint64_t done);
  void finish();

 private:
  const char* label_;
  std::uint64_t total_;
  bool enabled_;
  int last_permille_ = -1;
  bool finished_ = false;
};

// Commands.
int run_pack(const Args& args);
int run_record(const Args& args);
extern const Command kPackCommand;
extern const Command kRecordCommand;

}  // namespace vnx::tool
