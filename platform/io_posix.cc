/*
 * Moves whole buffers to descriptors and makes descriptors that close on exec. The two writers
 * share one loop and differ only in the call they hand it: one advances the file's own position,
 * the other names an offset each time. Opening a path also keeps the result clear of descriptors 0
 * to 2.
 */
#include "platform/io_posix.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kvr::platform::posix {

bool terminal_size(int fd, unsigned* columns, unsigned* rows) {
  winsize size{};
  // A size of zero counts as unknown; the outputs are then left untouched.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 ||
      size.ws_row == 0) {
    return false;
  }
  *columns = size.ws_col;
  *rows = size.ws_row;
  return true;
}

namespace {

// Writes `size` bytes through `write_some(done)` (one write(2) or pwrite(2)
// from `done` bytes on), retrying interrupted and partial writes until
// `stop` is requested.
template <typename WriteSome>
sys_error write_all_of(std::size_t size, stop_request stop,
                       WriteSome write_some) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = write_some(done);
    if (written < 0) {
      if (retry_after(errno, stop)) continue;
      return last_error();
    }
    // Without this, a write that takes nothing would loop forever.
    if (written == 0) return sys_error{EIO};
    done += static_cast<std::size_t>(written);
    // A stop that arrives with the last bytes still counts as success.
    if (stop.requested() && done < size) return sys_error{EINTR};
  }
  return {};
}

}  // namespace

sys_error write_fully(int fd, const std::uint8_t* data, std::size_t size,
                      stop_request stop) {
  return write_all_of(size, stop, [&](std::size_t done) {
    return ::write(fd, data + done, size - done);
  });
}

sys_error pwrite_fully(int fd, const std::uint8_t* data, std::size_t size,
                       std::uint64_t offset, stop_request stop) {
  return write_all_of(size, stop, [&](std::size_t done) {
    // If 4 of 10 bytes at offset 100 were taken, the next call writes 6 at 104.
    return ::pwrite(fd, data + done, size - done,
                    static_cast<off_t>(offset + done));
  });
}

int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // Closing may overwrite the errno that explains a failed duplication.
  const int saved_errno = errno;
  ::close(fd);
  errno = saved_errno;
  return moved;
}

bool make_pipe_closed_on_exec(int ends[2]) {
#ifdef __APPLE__
  if (::pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return false;
    }
  }
  return true;
#else
  return ::pipe2(ends, O_CLOEXEC) == 0;
#endif
}

int open_above_standard(const char* path, int flags, mode_t mode) {
  return above_standard(::open(path, flags | O_CLOEXEC, mode));
}

}  // namespace kvr::platform::posix
