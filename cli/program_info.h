// What a program says about itself when asked: --help, -h or /? for a short
// usage, --version for its name and version. These never touch a file.

#ifndef KVR_CLI_PROGRAM_INFO_H_
#define KVR_CLI_PROGRAM_INFO_H_

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "platform/env.h"

namespace kvr {

inline constexpr std::string_view kVersion = "1.10";

struct program_info {
  std::string_view description;  // what it does to which file, in lines
  std::string_view manual;       // the name of its manual page
  // Its options, a line each, --help and --version among them; empty for
  // just those two.
  std::string_view options = {};
  // What follows its name on the usage line (" [OPTIONS] [FILE]"); empty
  // for a program that takes options only.
  std::string_view synopsis = {};
};

// The name a program was started by: the last part of `argv0`, without a
// Windows ".exe".
std::string program_name(std::string_view argv0);

// The usage text and the version line for the program named `name`.
std::string usage_text(const program_info& info, std::string_view name);
std::string version_text(std::string_view name);

// What every program does with its command line before its work: for
// --help or --version, writes the usage or the version and answers the
// exit status (0, or 2 when it could not be written); for a usage error,
// says what was wrong and where help is, and answers 2; then enters the
// folder of -C DIR, answering 1 after saying why where it cannot. Answers
// nothing where the program goes on to its work.
std::optional<int> answer_before_work(const program_info& info,
                                      const parsed_command& command,
                                      std::string_view name);

// Where a FILE given on the command line was looked for, for a message
// that it cannot be opened: " in " and the folder the user named with -C
// (as `files` finds it), or nothing where they named none.
std::string folder_named(const command_options& options, platform::env& files);

// Writes `text` to standard output; answers the exit status (0, or 2 when
// it could not be written).
int write_answer(std::string_view text);

}  // namespace kvr

#endif  // KVR_CLI_PROGRAM_INFO_H_
