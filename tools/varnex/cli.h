// Shared pieces of the varnex commands: option parsing, messages, progress.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/secure_zero.h"

namespace vnx::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct OptionSpec {
  const char* name;   // long name without the dashes
  const char* value;  // name of its value in the help, or nullptr for a flag
  const char* help;
};

// Command::positionals for a command that takes one or more files.
inline constexpr std::size_t kOneOrMore = ~std::size_t{0};

struct Command {
  const char* name;
  const char* summary;
  const char* usage;    // "[options] INPUT OUTPUT"
  const char* details;  // more lines for --help, may be empty
  std::vector<OptionSpec> options;
  std::size_t positionals;
  int (*run)(const struct Args& args);
};

struct Args {
  const Command* command = nullptr;
  std::map<std::string, std::string> values;  // option -> value ("" for flags; "" for --key too)
  vnx::SecretBytes key_text;                  // the value of --key, wiped from argv
  std::vector<std::string> positional;
  int verbosity = 0;     // -v: the library's messages, -vv (or -v -v): its debug lines too
  std::string log_file;  // --log FILE
  bool has(const std::string& name) const { return values.count(name) != 0; }
  std::string get(const std::string& name, const std::string& fallback = {}) const;
};

// Parses argv after the command word. Returns kExitOk, or kExitUsage after a message; sets
// *help_shown when --help was asked for (and printed).
int parse_args(const Command& cmd, int argc, char** argv, Args* out, bool* help_shown);
void print_help(const Command& cmd, std::FILE* out = stdout);
// Turns the library's log (written by libTrelm.so) on or off for this process.
void apply_log_settings(const Args& args);

// Error and warning lines on stderr: "varnex COMMAND: TEXT".
void error(const Args& args, const std::string& text);
void warn(const Args& args, const std::string& text);
int usage_error(const Args& args, const std::string& text);
// A failed job: the error line, and with --json the object {"error": TEXT, "file": FILE} on
// standard output. Returns kExitFailed.
int fail(const Args& args, const std::string& file, const std::string& text);

// The system's reason for the last failed call on `path` (strerror of errno).
std::string reason(int err);

// Where an input can be read: FILE itself, or for "-" standard input (a regular file there is
// read in place; a pipe or terminal is copied to a temporary file first, which the object
// removes). `need_file` false keeps a pipe as it is (/dev/stdin), for readers that stream.
class Input {
 public:
  Input() = default;
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  // False with *why set (the system's reason) when the input cannot be read at all, is a
  // folder, or is empty (unless `allow_empty`).
  bool open(const std::string& name, bool need_file, std::string* why, bool allow_empty = false);
  const std::string& path() const { return path_; }  // for the library's calls
  const std::string& name() const { return name_; }  // for messages
  bool is_stdin() const { return name_ == "-"; }

 private:
  std::string name_, path_, temp_;
};

// Opens the command's INPUT (the first positional argument): kExitOk, or the exit code after
// the message "cannot read INPUT: reason".
int open_input(const Args& args, bool need_file, Input* input);

// The same file (device and inode, links followed) named as an input and an output is refused
// before anything is opened for writing: kExitUsage after a message, else kExitOk. "-" stands
// for standard input among the inputs and standard output among the outputs; outputs that do
// not exist yet cannot be an input.
int refuse_same_file(const Args& args, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

// SIGINT and SIGTERM during a long job: the first asks the job to stop at the next frame (and
// finish its file), a second one ends the process at once with `repair_hint` on stderr.
void catch_interrupts(const std::string& repair_hint);
bool interrupted();
void release_interrupts();
// "interrupted after N frames: OUT is complete up to there" on stderr.
void report_interrupted(const Args& args, std::uint64_t frames, const std::string& out);
// A number as people write it: 25 not 25.000000, 29.97 not 29.970000.
std::string number_text(double v);

// A string as a JSON string's contents.
std::string json_text(const std::string& s);

// Number options: false after a usage message when the value is not a number in range.
bool get_uint(const Args& args, const std::string& name, std::uint64_t lo, std::uint64_t hi, std::uint64_t fallback,
              std::uint64_t* out);
bool get_double(const Args& args, const std::string& name, double lo, double hi, double fallback, double* out);

// The key of --key TEXT or --key-file FILE (its first line), which keeps it out of the process
// list. The file is read without a stdio buffer and every copy is wiped. Returns kExitOk (an
// empty *key when neither is given), or an exit status after a message.
int get_key(const Args& args, vnx::SecretBytes* key);

// A progress bar on stderr, drawn only when stderr is a terminal and --quiet is not given.
class Progress {
 public:
  Progress(const Args& args, const char* label, std::uint64_t total);
  Progress(const char* label, std::uint64_t total);  // terminal test only
  ~Progress();
  void update(std::uint64_t done);
  // The bar at 100 % (the job is done), then the line ends.
  void complete();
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
