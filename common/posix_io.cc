/*
 * Maps portable error kinds to errno values and gives POSIX code its descriptor-level write and
 * open helpers. Failures come back as a sys_error carrying an errno; an empty one means success.
 */
#include "common/posix_io.h"

#include <fcntl.h>

#include <cstring>

namespace kvr {

std::string describe(sys_error error) { return std::strerror(error.code); }

sys_error error_of(error_kind kind) {
  switch (kind) {
    case error_kind::not_found:
      return {ENOENT};
    case error_kind::disk_full:
      return {ENOSPC};
    case error_kind::quota_exceeded:
      return {EDQUOT};
    case error_kind::file_too_large:
      return {EFBIG};
    case error_kind::io_error:
      return {EIO};
    case error_kind::permission_denied:
      return {EACCES};
    case error_kind::interrupted:
      return {EINTR};
    case error_kind::out_of_memory:
      return {ENOMEM};
    case error_kind::already_exists:
      return {EEXIST};
    case error_kind::sharing_violation:
    case error_kind::lock_violation:
      return {};
  }
  return {};
}

namespace platform::posix {

sys_error write_fully(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (retry_after(errno)) continue;
      return last_error();
    }
    // A zero-byte write sets no errno and makes no progress, so it becomes EIO rather than an
    // endless loop.
    if (written == 0) return sys_error{EIO};
    data += written;
    size -= static_cast<std::size_t>(written);
    // A stop counts only while bytes remain; a completed write still reports success.
    if (stop_pending() && size > 0) return sys_error{EINTR};
  }
  return {};
}

int above_standard(int fd) {
  // A failed open's -1 passes through with errno untouched.
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // close may overwrite errno, which the caller needs when fcntl failed.
  const int saved_errno = errno;
  ::close(fd);
  errno = saved_errno;
  return moved;
}

int open_above_standard(const char* path, int flags, mode_t mode) {
  return above_standard(::open(path, flags | O_CLOEXEC, mode));
}

}  // namespace platform::posix
}  // namespace kvr
