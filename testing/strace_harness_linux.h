// Proof by exhaustion that no fault loses a record: a built program is run
// once under strace to record its system calls, in every thread, then again
// and again with
// one of those calls made to fail or to kill the process, and the data file
// is checked after every run.

#ifndef KVR_TESTING_STRACE_HARNESS_LINUX_H_
#define KVR_TESTING_STRACE_HARNESS_LINUX_H_

#include <filesystem>
#include <string>
#include <vector>

#include "testing/pass_case.h"
#include "testing/test_support.h"

namespace kvr::testing {

// One system call of a recorded run.
struct traced_call {
  std::string name;  // as strace names it: "write", "pread64", ...
  // The call whatever the system names it: "rename" for renameat and
  // renameat2, "pread" for pread64, "write" for pwrite64, "open" for
  // openat, "unlink" for unlinkat, "mmap" for mmap2, "stat" for the fstatat
  // family.
  std::string kind;
  // The file of the run's folder whose descriptor the call takes ("." for
  // the folder itself), or empty: a call on a path or on no file.
  std::string file;
  // 1 for the first call of that name in its thread; where `file` is
  // given, the first call of that name on that file in its thread (strace
  // -P, which counts only the calls on the file, then picks it).
  int ordinal;
  std::string line;  // the whole trace line, descriptors shown as paths
};

// Whether `call` may not come at all in another run of the same pass: how
// often a thread waits for another (futex), yields a contended lock
// (sched_yield) or maps memory depends on which thread gets there first
// and on the allocator (AddressSanitizer's maps its regions as they fill).
// Every call on a file, the folder or the console comes in every run.
bool may_not_come_again(const traced_call& call);

// Runs the program in `dir` (holding the data file) under strace and
// answers every call it made from the first that touches the data or the
// temporary file to its end.
std::vector<traced_call> record_calls_of_pass(const pass_case& pass,
                                              const std::filesystem::path& dir);

// Kills the process at each recorded call in turn and checks that the data
// file is the old or the complete new one, that KALVENOR.BAK is absent or
// the whole old file, and that a following run ends normally. Answers how
// many crash points were tried.
int crash_at_every_call(const pass_case& pass);

// Fails each recorded file, folder and console call in turn with each error
// a user meets there and checks the outcome: the data file exactly as it
// was, the right message and exit status, and no temporary file left (but
// the empty one of a missing data file); or, where the code retries or
// rightly ignores the failure, a completed pass. Answers how many failures
// were injected.
int fail_every_io_call(const pass_case& pass);

// Checks from a recorded run that the rename cannot reach the disk before
// the records it names: the temporary file is synced before it, nothing
// removes the data file, and the folder is synced after it. Also that the
// folder and the data file are locked before the temporary file is
// touched.
void expect_durable_order(const pass_case& pass);

}  // namespace kvr::testing

#endif  // KVR_TESTING_STRACE_HARNESS_LINUX_H_
