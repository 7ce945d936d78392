// Locks and leases on POSIX systems: what other runs and other programs
// see of a file this process holds, and what it sees of them. Internal to
// the platform layer; each takes the file's descriptor.

#ifndef KVR_PLATFORM_LEASES_POSIX_H_
#define KVR_PLATFORM_LEASES_POSIX_H_

#include <string>

#include "platform/stop_request.h"
#include "platform/sys_error.h"

namespace kvr::platform::posix {

// An exclusive advisory lock of the whole file (flock), without waiting;
// `*acquired` is false where another process holds one.
sys_error lock_exclusively(int fd, stop_request stop, bool* acquired);

// A shared lock over the whole file of the kind fcntl and lockf take,
// which conflicts with a writer's lock and not with our own flock (Linux
// keeps the two kinds apart; elsewhere flock alone is seen by both), and a
// read lease, which the system refuses while another program has the file
// open for writing and breaks when one opens it so. `*in_use` says that
// another program holds it; `*unwatched` what could not be watched.
void guard_against_writers(int fd, stop_request stop, bool* in_use,
                           std::string* unwatched);

// Whether another program opened the file for writing since
// guard_against_writers or watch_for_openers; asked of the system each
// time, so that no signal lost or held back hides it.
bool opened_for_writing_elsewhere(int fd);
// Whether the read lease that guard_against_writers took on `fd` is still
// held, never broken: no other program has opened the file for writing
// since.
bool still_guarded(int fd);

// A write lease on a file this process made, which any other open breaks;
// false where the system gives none.
bool watch_for_openers(int fd, stop_request stop);

// Whether the write lease still holds: nobody else has opened the file.
bool still_watched(int fd);

// Forgets the leases of a file about to be closed.
void drop_leases(int fd);

}  // namespace kvr::platform::posix

#endif  // KVR_PLATFORM_LEASES_POSIX_H_
