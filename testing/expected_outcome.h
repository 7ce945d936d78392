// The one rule of the fault suites: what a pass must do when one of its
// calls fails. The suite in process (fault_env, whose calls are the env's)
// and the suite under strace (whose calls are the system's) each say which
// file a failing call was made on and what it does; this answers how the
// pass must end.

#ifndef KVR_TESTING_EXPECTED_OUTCOME_H_
#define KVR_TESTING_EXPECTED_OUTCOME_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace kvr::testing {

// The file a call was made on.
enum class call_subject : std::uint8_t {
  data,         // KALVENOR.KVR
  temp,         // KALVENOR.TMP
  backup,       // KALVENOR.BAK
  backup_temp,  // KALVENOR.BKT, the backup while it is made
  folder,
  console,
};

// What the call does.
enum class call_action : std::uint8_t {
  find,        // looks the name up, or opens the file, before the pass holds it
  create,      // creates the file
  lock,        // any lock: the pass's own, other programs' locks, a lease
  guard,       // the env's one call that takes other programs' locks
  read,        // reads, or looks at, the file's bytes, times or rights
  write,       // writes bytes, rights or attributes
  set_owner,   // gives the file the old one's owner and group
  set_mode,    // gives the file the old one's permission bits
  write_back,  // asks for write-back to start early
  sync,
  close,
  link,    // a second name for the data file, as the backup
  rename,  // the one rename that puts the new file in the old one's place
  remove,
  look,  // checks whether a name still holds an open file
};

struct failing_call {
  call_subject subject;
  call_action action;
  // The error asks for the call to be made again (EINTR).
  bool retried = false;
  // The error says the file system keeps no such thing (ENOSYS).
  bool unsupported = false;
  // The error says that another program holds the file (Windows).
  bool held_elsewhere = false;
};

// How the pass must end when `call` fails: failure::none where it retries
// the call or rightly goes on without it.
failure expected_failure(const failing_call& call);

// The console message the pass ends with for `what` and the system's
// `reason` (empty for none), as redirected output receives it.
std::string expected_message(failure what, std::string_view reason);

}  // namespace kvr::testing

#endif  // KVR_TESTING_EXPECTED_OUTCOME_H_
