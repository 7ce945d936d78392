// The whole run of renumber, convert or kvr-load, from its command line to
// its exit status: what the programs' entry points share.

#ifndef KVR_CLI_DRIVER_H_
#define KVR_CLI_DRIVER_H_

#include <functional>
#include <string>

#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/program_info.h"
#include "pass/options.h"
#include "pass/profile.h"
#include "platform/env.h"

namespace kvr {

// What a program does once its command line is read and its folder
// entered, with the system's files and the process's own console; `name`
// is the program's, for its messages, and `stop` the process's request to
// stop. Answers the exit status.
using program_work = std::function<int(
    const parsed_command& command, platform::env& files, console& screen,
    const std::string& name, stop_request stop)>;

// Prepares the process, reads the command line of `kind` (a usage error
// touches nothing), answers --help and --version, enters -C's folder, and
// runs `work` there. Answers the exit status, after ending the process by
// a held stop request, if any.
int run_program(const program_info& info, command_kind kind,
                const program_work& work, int argc, char** argv);

// run_program for renumber and convert: the pass with `profile`.
int run_pass_program(const program_info& info, const pass_profile& profile,
                     int argc, char** argv);

// What the command line asks of the pass.
pass_options pass_options_of(const command_options& options);

}  // namespace kvr

#endif  // KVR_CLI_DRIVER_H_
