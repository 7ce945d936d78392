// The whole run of renumber, convert or kvr-load, from its command line to
// its exit status: what the programs' entry points share.

#ifndef KVR_PASS_PROGRAM_H_
#define KVR_PASS_PROGRAM_H_

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/program_info.h"
#include "format/data_record.h"
#include "pass/rewrite.h"
#include "platform/env.h"

namespace kvr {

// Prepares the process, reads the command line (a usage error touches
// nothing), answers --help and --version, enters -C's folder, and runs the
// pass there with the process's own console. Answers the exit status, after
// ending the process by a held stop request, if any.
int run_pass_program(const program_info& info, const pass_profile& profile,
                     int argc, char** argv);

// Reads and checks kvr-load's records, before any data file is touched,
// from `load.input` (in `files`' folder, or standard input). Answers 0 with
// the records in `*out`, or the exit status once it has said on standard
// error (as `name`) what is wrong.
using load_reader = int (*)(const load_options& load, platform::env& files,
                            const std::string& name,
                            std::vector<data_record>* out);

// As run_pass_program, for kvr-load: the records are read with `read`,
// then loaded.
int run_load_program(const program_info& info, load_reader read, int argc,
                     char** argv);

}  // namespace kvr

#endif  // KVR_PASS_PROGRAM_H_
