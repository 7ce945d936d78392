// The platform layer on POSIX systems (Linux, macOS).

#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>
#include <utility>

#include "common/cp437.h"
#include "common/file_attributes_posix.h"
#include "common/platform.h"
#include "common/terminfo_posix.h"

namespace kvr::platform {
namespace {

sys_error last_error() { return sys_error{errno}; }

std::string path_of(std::string_view name) { return std::string(name); }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// The signal of a held request to end the process, 0 while there is none.
volatile std::sig_atomic_t g_pending_signal = 0;

// How often a blocked call is woken once the process has been asked to end.
constexpr suseconds_t kWakeMicroseconds = 100'000;

extern "C" void wake_blocked_call(int) {}

// Holds the request, and from now on wakes the process ten times a second:
// a call that blocked, or was about to block, just as the request came
// (writing to a pipe nobody reads, to a terminal stopped with Ctrl-S,
// reading a stalled file system) returns EINTR and the pass can stop. The
// handlers are installed without SA_RESTART for that reason.
extern "C" void hold_signal(int signal_number) {
  g_pending_signal = signal_number;
  struct itimerval wake {};
  wake.it_interval.tv_usec = kWakeMicroseconds;
  wake.it_value.tv_usec = kWakeMicroseconds;
  ::setitimer(ITIMER_REAL, &wake, nullptr);
}

// Whether an interrupted call should be made again: only while nobody has
// asked the process to end.
bool retry_after(int error) {
  return error == EINTR && g_pending_signal == 0;
}

// Writes everything, retrying interrupted and partial writes.
sys_error write_fully(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (retry_after(errno)) continue;
      return last_error();
    }
    if (written == 0) return sys_error{EIO};
    data += written;
    size -= static_cast<std::size_t>(written);
    if (g_pending_signal != 0 && size > 0) return sys_error{EINTR};
  }
  return {};
}

// Reads until `size` bytes arrived or the file ended. `read_some` is one
// read(2) or pread(2) call from `done` bytes on.
template <typename ReadSome>
sys_error read_fully(std::size_t size, std::size_t* bytes_read,
                     ReadSome read_some) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read_some(done);
    if (got < 0) {
      if (retry_after(errno)) continue;
      *bytes_read = done;
      return last_error();
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  *bytes_read = done;
  return {};
}

// A signal the process was started with ignored (nohup, a background job)
// stays ignored: the user asked for the pass to run on.
void hold_termination_signals() {
  struct sigaction wake {};
  wake.sa_handler = wake_blocked_call;
  sigemptyset(&wake.sa_mask);
  ::sigaction(SIGALRM, &wake, nullptr);

  struct sigaction action {};
  action.sa_handler = hold_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: see hold_signal
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal_number, &action, nullptr);
  }
}

// Moves a descriptor the pass opened off 0, 1 and 2, where console output
// would land in it: those are closed only when the process was started with
// them closed and /dev/null could not be opened in their place.
int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int saved_errno = errno;
  ::close(fd);
  errno = saved_errno;
  return moved;
}

int open_above_standard(const char* path, int flags, mode_t mode = 0) {
  return above_standard(::open(path, flags | O_CLOEXEC, mode));
}

// Makes sure descriptors 0, 1 and 2 are open, so that a file the pass opens
// never lands on one of them and receives console output.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
    }
  }
}

// How each code page 437 byte appears on a terminal: the glyph in the
// locale's character set where it has one, else an ASCII stand-in.
class glyph_encoder {
 public:
  glyph_encoder() {
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
      shown_[byte - 0x80] = encode(static_cast<std::uint8_t>(byte));
    }
  }

  void append(std::string& out, std::uint8_t byte) const {
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      out += shown_[byte - 0x80];
    }
  }

 private:
  static std::string encode(std::uint8_t byte) {
    std::array<char, MB_LEN_MAX> buffer{};
    std::mbstate_t state{};
    const auto wide = static_cast<wchar_t>(cp437_to_unicode(byte));
    const std::size_t length = std::wcrtomb(buffer.data(), wide, &state);
    if (length == static_cast<std::size_t>(-1)) {
      return std::string(1, ascii_stand_in(byte));
    }
    return std::string(buffer.data(), length);
  }

  std::array<std::string, 128> shown_;
};

// Whether this process may use the terminal open on `fd`: it is in the
// terminal's foreground process group. A background job (`renumber > log &`)
// must not clear the screen of whatever runs in the foreground, nor be
// stopped for writing to it (stty tostop) while it holds the data file.
bool in_foreground_of(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground != -1 && foreground == ::getpgrp();
}

// Standard output on a terminal: glyphs in the terminal's character set,
// every text written at once, and nothing while the process runs in the
// background.
class terminal_console final : public console_device {
 public:
  void clear_screen() override { clear_controlling_terminal(); }

  bool is_screen() const override { return true; }

  void write(std::string_view cp437_text) override {
    if (!in_foreground_of(STDOUT_FILENO)) return;
    std::string shown;
    shown.reserve(cp437_text.size() * 3);
    for (const char c : cp437_text) {
      encoder_.append(shown, static_cast<std::uint8_t>(c));
    }
    write_fully(STDOUT_FILENO,
                reinterpret_cast<const std::uint8_t*>(shown.data()),
                shown.size());
  }

  void flush() override {}

  // Writes the terminal's clear sequence straight to the terminal, so that a
  // redirected standard output never receives it.
  static void clear_controlling_terminal() {
    const int tty = open_above_standard("/dev/tty", O_WRONLY | O_NOCTTY);
    if (tty < 0) return;
    if (!in_foreground_of(tty)) {
      ::close(tty);
      return;
    }
    const std::string sequence = terminal_clear_sequence(tty);
    write_fully(tty, reinterpret_cast<const std::uint8_t*>(sequence.data()),
                sequence.size());
    ::close(tty);
  }

 private:
  glyph_encoder encoder_;
};

// Standard output redirected to a file or a pipe: the code page 437 bytes
// exactly as written, in large blocks.
class redirected_console final : public console_device {
 public:
  ~redirected_console() override { flush(); }

  void clear_screen() override {
    terminal_console::clear_controlling_terminal();
  }

  void write(std::string_view cp437_text) override {
    pending_ += cp437_text;
    if (pending_.size() >= kBlockSize) flush();
  }

  void flush() override {
    write_fully(STDOUT_FILENO,
                reinterpret_cast<const std::uint8_t*>(pending_.data()),
                pending_.size());
    pending_.clear();
  }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
  std::string pending_;
};

}  // namespace

std::string describe(sys_error error) { return std::strerror(error.code); }

void prepare_process() {
  open_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  hold_termination_signals();
  std::setlocale(LC_CTYPE, "");
}

bool interrupt_requested() { return g_pending_signal != 0; }

void end_if_interrupted() {
  const int signal_number = g_pending_signal;
  if (signal_number == 0) return;
  std::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

namespace {

class standard_output final : public text_output {
 public:
  sys_error write(std::string_view utf8_text) override {
    return write_fully(STDOUT_FILENO,
                       reinterpret_cast<const std::uint8_t*>(utf8_text.data()),
                       utf8_text.size());
  }
};

}  // namespace

std::unique_ptr<text_output> open_standard_output() {
  std::signal(SIGPIPE, SIG_IGN);
  return std::make_unique<standard_output>();
}

bool is_broken_pipe(sys_error error) { return error.code == EPIPE; }

std::unique_ptr<console_device> open_standard_console() {
  if (::isatty(STDOUT_FILENO)) return std::make_unique<terminal_console>();
  return std::make_unique<redirected_console>();
}

file::~file() {
  if (is_open()) ::close(fd_of(handle_));
}

file::file(file&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)) {}

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    if (is_open()) ::close(fd_of(handle_));
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

bool file::is_open() const { return handle_ != kClosed; }

sys_error file::read(std::span<std::uint8_t> buffer, std::size_t* bytes_read) {
  return read_fully(buffer.size(), bytes_read, [&](std::size_t done) {
    return ::read(fd_of(handle_), buffer.data() + done, buffer.size() - done);
  });
}

sys_error file::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer,
                        std::size_t* bytes_read) {
  return read_fully(buffer.size(), bytes_read, [&](std::size_t done) {
    return ::pread(fd_of(handle_), buffer.data() + done, buffer.size() - done,
                   static_cast<off_t>(offset + done));
  });
}

sys_error file::write_all(std::span<const std::uint8_t> bytes) {
  return write_fully(fd_of(handle_), bytes.data(), bytes.size());
}

sys_error file::size(std::uint64_t* bytes) {
  struct stat info {};
  if (::fstat(fd_of(handle_), &info) != 0) return last_error();
  *bytes = static_cast<std::uint64_t>(info.st_size);
  return {};
}

// Nanoseconds since the epoch of a file time.
std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 +
         time.tv_nsec;
}

sys_error file::stamp(file_stamp* out) {
  struct stat info {};
  if (::fstat(fd_of(handle_), &info) != 0) return last_error();
  out->size = static_cast<std::uint64_t>(info.st_size);
#ifdef __APPLE__
  out->modified = nanoseconds(info.st_mtimespec);
  out->changed = nanoseconds(info.st_ctimespec);
#else
  out->modified = nanoseconds(info.st_mtim);
  out->changed = nanoseconds(info.st_ctim);
#endif
  return {};
}

sys_error file::sync() {
  const int fd = fd_of(handle_);
#ifdef F_FULLFSYNC
  // macOS: fsync leaves the data in the drive's cache; only F_FULLFSYNC
  // survives a power cut. File systems without it answer an error, and
  // fsync is then the best there is.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
#endif
  while (::fsync(fd) != 0) {
    if (!retry_after(errno)) return last_error();
  }
  return {};
}

// Linux has sync_file_range; elsewhere the final sync does all the work.
void file::start_write_back(std::uint64_t offset, std::uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd_of(handle_), static_cast<off_t>(offset),
                    static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  static_cast<void>(offset);
  static_cast<void>(length);
#endif
}

sys_error file::close() {
  const int fd = fd_of(std::exchange(handle_, kClosed));
  // After an interrupted close the descriptor is gone on Linux; retrying
  // could close a descriptor opened meanwhile.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

sys_error file::try_lock(bool* acquired) {
  *acquired = false;
  while (::flock(fd_of(handle_), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return {};
    if (!retry_after(errno)) return last_error();
  }
  *acquired = true;
  return {};
}

sys_error file::is_named(std::string_view name, bool* same) {
  *same = false;
  struct stat mine {};
  struct stat named {};
  if (::fstat(fd_of(handle_), &mine) != 0) return last_error();
  if (::stat(path_of(name).c_str(), &named) != 0) {
    return errno == ENOENT ? sys_error{} : last_error();
  }
  *same = mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
  return {};
}

sys_error file::rights(access_rights* out) {
  struct stat info {};
  if (::fstat(fd_of(handle_), &info) != 0) return last_error();
  out->mode = info.st_mode & 07777;
  out->owner = info.st_uid;
  out->group = info.st_gid;
  return read_file_attributes(fd_of(handle_), &out->attributes);
}

namespace {

// The permission bits for a copy whose owner or group differs from the
// original's: whoever falls into the group or other class of the copy was
// in one of those classes of the original, or in neither, so each class
// gets only what both had; set-user-ID and set-group-ID would now act for
// someone else and are dropped.
mode_t bits_for_another_owner(mode_t mode) {
  const mode_t both = (mode >> 3) & mode & 07;
  return (mode & (S_ISVTX | S_IRWXU)) | (both << 3) | both;
}

}  // namespace

sys_error file::set_rights(const access_rights& rights) {
  const int fd = fd_of(handle_);
  const auto owner = static_cast<uid_t>(rights.owner);
  const auto group = static_cast<gid_t>(rights.group);
  // Owner first: changing it may clear set-id bits that fchmod then restores.
  // Only a privileged process may give a file away, and only a member of the
  // group may set the group, so these may fail; what was kept is looked up
  // below.
  if (::fchown(fd, owner, group) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    // Neither could be set; the file keeps this process's owner and group.
  }
  if (const sys_error error = write_file_attributes(fd, rights.attributes)) {
    return error;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_error();
  auto mode = static_cast<mode_t>(rights.mode);
  if (info.st_uid != owner || info.st_gid != group) {
    mode = bits_for_another_owner(mode);
  }
  // Last: with an access control list, the group bits are its mask.
  if (::fchmod(fd, mode) != 0) return last_error();
  return {};
}

sys_error locate(std::string_view name, file_location* out) {
  const std::string path = path_of(name);
  *out = {path, "."};
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? sys_error{} : last_error();
  }
  if (!S_ISLNK(info.st_mode)) return {};
  char* real = ::realpath(path.c_str(), nullptr);
  // A link that names nothing: the data file is missing.
  if (real == nullptr) return errno == ENOENT ? sys_error{} : last_error();
  out->path = real;
  std::free(real);
  const std::size_t slash = out->path.rfind('/');
  out->folder = slash == 0 ? "/" : out->path.substr(0, slash);
  return {};
}

sys_error open_for_reading(std::string_view name, file* out) {
  const int fd =
      open_above_standard(path_of(name).c_str(), O_RDONLY | O_NOCTTY);
  if (fd < 0) return last_error();
  *out = file(fd);
  return {};
}

sys_error open_for_update(std::string_view name, file* out) {
  // O_NONBLOCK: opening a FIFO or a device must not wait. O_NOCTTY: nor
  // make a terminal ours.
  const int fd = open_above_standard(path_of(name).c_str(),
                                     O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return last_error();
  file opened(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_error();
  // Only a regular file holds records; reading a pipe or a device could
  // wait forever or never end, and replacing one is no pass over records.
  if (!S_ISREG(info.st_mode)) return sys_error{ENODEV};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    return last_error();
  }
  *out = std::move(opened);
  return {};
}

sys_error lock_folder(std::string_view name, file* out, bool* acquired) {
  *acquired = false;
  const int fd = open_above_standard(path_of(name).c_str(),
                                     O_RDONLY | O_DIRECTORY);
  if (fd < 0) return last_error();
  file folder(fd);
  if (const sys_error error = folder.try_lock(acquired)) return error;
  *out = std::move(folder);
  return {};
}

sys_error create_fresh(std::string_view name, bool remove_existing,
                       file* out) {
  const std::string path = path_of(name);
  // unlink removes the name only: a symbolic link's target and the other
  // names of a hard-linked file keep their contents.
  if (remove_existing && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return last_error();
  }
  const int created =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
             S_IRUSR | S_IWUSR);
  if (created < 0) {
    if (!remove_existing && errno == EEXIST) return {};
    return last_error();
  }
  const int fd = above_standard(created);
  if (fd < 0) {
    const sys_error error = last_error();
    ::unlink(path.c_str());
    return error;
  }
  *out = file(fd);
  return {};
}

sys_error remove_file(std::string_view name) {
  if (::unlink(path_of(name).c_str()) != 0) return last_error();
  return {};
}

sys_error replace_file(file& temp, std::string_view temp_name, file& data,
                       std::string_view data_name, file& folder) {
  // Both files stay open until the name is the new file's: the data file's
  // lock keeps a second pass out until then.
  if (::rename(path_of(temp_name).c_str(), path_of(data_name).c_str()) != 0) {
    return last_error();
  }
  // Make the new directory entry durable. The rename has happened whatever
  // this answers, and the name refers to a complete, synced file either way,
  // so a failure from here on is not a failure of the replace.
  if (folder.is_open()) static_cast<void>(folder.sync());
  static_cast<void>(temp.close());
  static_cast<void>(data.close());
  return {};
}

bool held_by_another_program(sys_error) {
  // POSIX files are never held exclusively; locks are advisory.
  return false;
}

sys_error out_of_memory() { return sys_error{ENOMEM}; }

}  // namespace kvr::platform
