/*
 * Writes whole buffers to a descriptor despite partial or interrupted calls, and keeps newly
 * opened descriptors off 0, 1 and 2. Both write loops advance by what each call accepted and
 * consult the caller's stop request, so that a pending stop ends them early with an error.
 */
#include "common/io_posix.h"

#include <fcntl.h>
#include <sys/uio.h>

namespace kvr::platform::posix {

sys_error write_fully(int fd, const std::uint8_t* data, std::size_t size,
                      stop_request stop) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (retry_after(errno, stop)) continue;
      return last_error();
    }
    // Nothing written for a non-empty request is made an error, since trying again might never
    // end.
    if (written == 0) return sys_error{EIO};
    data += written;
    size -= static_cast<std::size_t>(written);
    // A stop that arrives when the last byte is already written still counts as success.
    if (stop.requested() && size > 0) return sys_error{EINTR};
  }
  return {};
}

sys_error pwrite_fully(int fd, const std::uint8_t* data, std::size_t size,
                       std::uint64_t offset, stop_request stop) {
  while (size > 0) {
    struct iovec part {
      const_cast<std::uint8_t*>(data), size
    };
    const ssize_t written = ::pwritev(fd, &part, 1, static_cast<off_t>(offset));
    if (written < 0) {
      if (retry_after(errno, stop)) continue;
      return last_error();
    }
    if (written == 0) return sys_error{EIO};
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
    if (stop.requested() && size > 0) return sys_error{EINTR};
  }
  return {};
}

int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // close may overwrite errno, and the caller needs the reason fcntl failed.
  const int saved_errno = errno;
  ::close(fd);
  errno = saved_errno;
  return moved;
}

int open_above_standard(const char* path, int flags, mode_t mode) {
  return above_standard(::open(path, flags | O_CLOEXEC, mode));
}

}  // namespace kvr::platform::posix
