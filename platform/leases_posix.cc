#include "platform/leases_posix.h"

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/io_posix.h"

namespace kvr::platform::posix {
namespace {

// The descriptor holding this process's read lease on a data file, -1
// while there is none, and whether another program has broken the lease by
// opening the file for writing; and the descriptor holding its write lease
// on the file it writes, and what broke that one: a writer, or a reader
// (which only ends the watch). Set from the leases' signal handler, which
// may run on any of the process's threads.
std::atomic<int> g_leased_fd{-1};
std::atomic<int> g_lease_broken{0};
std::atomic<int> g_watched_fd{-1};
std::atomic<int> g_watched_written{0};
[[maybe_unused]] std::atomic<int> g_watched_read{0};

#ifdef F_SETLEASE
// Each look asks the system once (F_GETLEASE answers the type a break
// asks the lease to become: F_UNLCK for a writer, F_RDLCK for a reader of
// a write lease) and gives the lease up at once where it is breaking.

// Gives up the lease on the data file where a writer broke it; answers
// whether it is still held, unbroken.
bool look_at_read_lease() {
  const int fd = g_leased_fd;
  if (fd < 0 || g_lease_broken != 0) return false;
  const int asked = ::fcntl(fd, F_GETLEASE);
  if (asked == F_RDLCK) return true;
  if (asked == F_UNLCK) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    g_lease_broken = 1;
  }
  return false;
}

// Gives up the lease on the written file where anyone broke it (a
// reader's open cannot be let through by a read lease while this process
// holds the file open for writing); answers whether it is still held,
// unbroken.
bool look_at_write_lease() {
  const int fd = g_watched_fd;
  if (fd < 0 || g_watched_written != 0 || g_watched_read != 0) return false;
  const int asked = ::fcntl(fd, F_GETLEASE);
  if (asked == F_WRLCK) return true;
  if (asked == F_UNLCK) {
    g_watched_written = 1;
  } else if (asked == F_RDLCK) {
    g_watched_read = 1;
  } else {
    return false;
  }
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return false;
}
#endif

// A program opening a leased file waits until the lease is given up (up to
// the system's lease-break time): give it up at once, and remember who
// opened it.
extern "C" void give_up_lease(int) {
  const int saved_errno = errno;
#ifdef F_SETLEASE
  static_cast<void>(look_at_read_lease());
  static_cast<void>(look_at_write_lease());
#endif
  errno = saved_errno;
}

// The text for what could not be watched of `name`'s other users.
[[maybe_unused]] std::string unwatched_because(std::string_view what,
                                               int error) {
  std::string line(what);
  line += " (";
  line += describe(sys_error{error});
  line += ')';
  return line;
}

#ifdef F_SETLEASE
// Once a process: one handler serves both leases.
void install_lease_handler() {
  static const bool installed = [] {
    struct sigaction handler {};
    handler.sa_handler = give_up_lease;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    return ::sigaction(SIGIO, &handler, nullptr) == 0;
  }();
  static_cast<void>(installed);
}

void take_read_lease(int fd, stop_request stop, bool* in_use,
                     std::string* unwatched) {
  install_lease_handler();
  g_lease_broken = 0;
  g_leased_fd = fd;
  while (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    const int error = errno;
    if (retry_after(error, stop)) continue;
    g_leased_fd = -1;
    if (is(sys_error{error}, error_kind::would_block)) {
      *in_use = true;
    } else if (unwatched->empty()) {
      // Only the file's owner (or a privileged process) gets a lease, and
      // not every file system grants one.
      *unwatched = unwatched_because(
          "cannot watch for other programs opening the data file for "
          "writing",
          error);
    }
    return;
  }
}
#endif

}  // namespace

sys_error lock_exclusively(int fd, stop_request stop, bool* acquired) {
  *acquired = false;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (is(sys_error{errno}, error_kind::would_block)) return {};
    if (!retry_after(errno, stop)) return last_error();
  }
  *acquired = true;
  return {};
}

void guard_against_writers(int fd, stop_request stop, bool* in_use,
                           std::string* unwatched) {
  *in_use = false;
  unwatched->clear();
#ifdef F_OFD_SETLK
  struct flock shared {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  while (::fcntl(fd, F_OFD_SETLK, &shared) != 0) {
    if (is(sys_error{errno}, error_kind::would_block) || errno == EACCES) {
      *in_use = true;
      return;
    }
    if (retry_after(errno, stop)) continue;
    *unwatched = unwatched_because(
        "cannot see other programs' locks on the data file", errno);
    break;
  }
#endif
#ifdef F_SETLEASE
  take_read_lease(fd, stop, in_use, unwatched);
#else
  // No leases (macOS): nothing here watches for writers, and the pass
  // reads the data file again at its end to see whether one wrote it.
  static_cast<void>(fd);
  static_cast<void>(stop);
#endif
}

bool opened_for_writing_elsewhere(int fd) {
#ifdef F_SETLEASE
  // Asked again: a signal held back or lost must not hide a break.
  if (g_leased_fd == fd) static_cast<void>(look_at_read_lease());
  if (g_watched_fd == fd) static_cast<void>(look_at_write_lease());
#endif
  return (g_leased_fd == fd && g_lease_broken != 0) ||
         (g_watched_fd == fd && g_watched_written != 0);
}

bool still_guarded(int fd) {
  if (g_leased_fd != fd) return false;
#ifdef F_SETLEASE
  return look_at_read_lease();
#else
  return false;
#endif
}

bool watch_for_openers(int fd, stop_request stop) {
#ifdef F_SETLEASE
  install_lease_handler();
  g_watched_written = 0;
  g_watched_read = 0;
  g_watched_fd = fd;
  while (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    if (retry_after(errno, stop)) continue;
    g_watched_fd = -1;
    return false;
  }
  return true;
#else
  static_cast<void>(fd);
  static_cast<void>(stop);
  return false;
#endif
}

bool still_watched(int fd) {
  if (g_watched_fd != fd) return false;
#ifdef F_SETLEASE
  return look_at_write_lease();
#else
  return false;
#endif
}

void drop_leases(int fd) {
  if (g_leased_fd == fd) g_leased_fd = -1;
  if (g_watched_fd == fd) g_watched_fd = -1;
}

}  // namespace kvr::platform::posix
