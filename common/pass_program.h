// The whole run of renumber or convert, from its command line to its exit
// status: what the two programs' entry points share.

#ifndef KVR_COMMON_PASS_PROGRAM_H_
#define KVR_COMMON_PASS_PROGRAM_H_

#include "common/program_info.h"
#include "common/rewrite_pass.h"

namespace kvr {

// Prepares the process, reads the command line (a usage error touches
// nothing), answers --help and --version, enters -C's folder, and runs the
// pass there with the process's own console. Answers the exit status, after
// ending the process by a held stop request, if any.
int run_pass_program(const program_info& info, const pass_profile& profile,
                     int argc, char** argv);

}  // namespace kvr

#endif  // KVR_COMMON_PASS_PROGRAM_H_
