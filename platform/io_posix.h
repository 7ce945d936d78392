// What the POSIX files of the platform layer share: the error of the last
// call, and reads and writes that retry what the system interrupted until
// someone asks the process to stop. Internal to the platform layer.

#ifndef KVR_PLATFORM_IO_POSIX_H_
#define KVR_PLATFORM_IO_POSIX_H_

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/stop_request.h"
#include "platform/sys_error.h"

namespace kvr::platform::posix {

inline sys_error last_error() { return sys_error{errno}; }

// Whether an interrupted call should be made again: only while nobody has
// asked the process to end.
inline bool retry_after(int error, stop_request stop) {
  return error == EINTR && !stop.requested();
}

// The size in character cells of the terminal `fd` is, in *columns and
// *rows; false where it is none, or tells none.
bool terminal_size(int fd, unsigned* columns, unsigned* rows);

// Writes everything, retrying interrupted and partial writes until `stop`
// is requested.
sys_error write_fully(int fd, const std::uint8_t* data, std::size_t size,
                      stop_request stop);

// The same at `offset` from the file's start, leaving the file's position
// alone (the writer thread's blocks).
sys_error pwrite_fully(int fd, const std::uint8_t* data, std::size_t size,
                       std::uint64_t offset, stop_request stop);

// Reads until `size` bytes arrived or the file ended. `read_some` is one
// read(2) or pread(2) call from `done` bytes on. Interrupted reads are
// made again until `stop` is requested.
template <typename ReadSome>
sys_error read_fully(std::size_t size, std::size_t* bytes_read,
                     stop_request stop, ReadSome read_some) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read_some(done);
    if (got < 0) {
      if (retry_after(errno, stop)) continue;
      *bytes_read = done;
      return last_error();
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  *bytes_read = done;
  return {};
}

// Moves a descriptor the program opened off 0, 1 and 2, where console
// output would land in it: those are closed only when the process was
// started with them closed and /dev/null could not be opened in their place.
int above_standard(int fd);
// Makes a pipe whose ends are closed in a program this process starts;
// false where it cannot. Where the system has no pipe2 (macOS), the flag is
// set just after: no other thread starts a program meanwhile.
bool make_pipe_closed_on_exec(int ends[2]);

// open(2) with O_CLOEXEC, the descriptor kept above 2.
int open_above_standard(const char* path, int flags, mode_t mode = 0);

}  // namespace kvr::platform::posix

#endif  // KVR_PLATFORM_IO_POSIX_H_
