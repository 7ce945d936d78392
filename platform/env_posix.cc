// The system env on POSIX systems (Linux, macOS): files of one folder,
// reached by path.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "platform/env.h"
#include "platform/file_attributes.h"
#include "platform/io_posix.h"
#include "platform/threads.h"

// Sizes, positions and times as 64-bit values on every POSIX system: a
// 32-bit build without them would take a large or late-dated data file for
// a missing one.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "build with _TIME_BITS=64");

namespace kvr::platform {
namespace {

using posix::above_standard;
using posix::last_error;
using posix::open_above_standard;
using posix::read_fully;
using posix::retry_after;
using posix::write_fully;

// Nanoseconds since the epoch of a file time.
std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The permission bits for a copy whose owner or group differs from the
// original's: whoever falls into the group or other class of the copy was
// in one of those classes of the original, or in neither, so each class
// gets only what both had; set-user-ID and set-group-ID would now act for
// someone else and are dropped.
mode_t bits_for_another_owner(mode_t mode) {
  const mode_t both = (mode >> 3) & mode & 07;
  return (mode & (S_ISVTX | S_IRWXU)) | (both << 3) | both;
}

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
std::atomic<int> g_watched_read{0};

#ifdef F_SETLEASE
// What a lease's break asks for: F_UNLCK for a writer, F_RDLCK for a
// reader (of a write lease), -1 where the lease is not breaking or cannot
// be asked about.
int break_of(int fd, int held) {
  const int asked = ::fcntl(fd, F_GETLEASE);
  return asked == held ? -1 : asked;
}

// Gives up the lease on the data file where a writer broke it.
void look_at_read_lease() {
  const int fd = g_leased_fd;
  if (fd < 0 || break_of(fd, F_RDLCK) != F_UNLCK) return;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  g_lease_broken = 1;
}

// Gives up the lease on the written file where anyone broke it: a
// reader's open cannot be let through by a read lease while this process
// holds the file open for writing.
void look_at_write_lease() {
  const int fd = g_watched_fd;
  if (fd < 0 || g_watched_written != 0 || g_watched_read != 0) return;
  const int asked = break_of(fd, F_WRLCK);
  if (asked == F_UNLCK) {
    g_watched_written = 1;
  } else if (asked == F_RDLCK) {
    g_watched_read = 1;
  } else {
    return;
  }
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
}
#endif

// A program opening a leased file waits until the lease is given up (up to
// the system's lease-break time): give it up at once, and remember who
// opened it.
extern "C" void give_up_lease(int) {
  const int saved_errno = errno;
#ifdef F_SETLEASE
  look_at_read_lease();
  look_at_write_lease();
#endif
  errno = saved_errno;
}

// The text for what could not be watched of `name`'s other users.
std::string unwatched_because(std::string_view what, int error) {
  std::string line(what);
  line += " (";
  line += describe(sys_error{error});
  line += ')';
  return line;
}

// Whether the new file open on `fd` may stand without the permission bits
// `rights` asks for, after fchmod failed with `error`: where the file
// system keeps no bits at all. FAT through fusefat answers ENOSYS, others
// ENOTSUP: the file then must let no one do more than the old one did.
// exFAT through FUSE answers EPERM to anyone but the mounting user and
// shows every file alike: the file then must show exactly as the old one.
// Either way it must be owned as the old one is shown.
bool may_stand_without_modes(int fd, int error, const access_rights& rights) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  const auto old_mode = static_cast<mode_t>(rights.mode);
  const mode_t new_mode = info.st_mode & 07777;
  const bool owned_alike =
      static_cast<std::int64_t>(info.st_uid) == rights.owner &&
      static_cast<std::int64_t>(info.st_gid) == rights.group;
  if (is(sys_error{error}, error_kind::not_supported)) {
    return owned_alike && (new_mode & ~old_mode) == 0;
  }
  return error == EPERM && owned_alike && new_mode == old_mode;
}

class posix_file final : public file {
 public:
  posix_file(int fd, stop_request stop) : fd_(fd), stop_(stop) {}
  ~posix_file() override {
    writer_.reset();
    if (fd_ >= 0) {
      drop_lease();
      ::close(fd_);
    }
  }
  posix_file(const posix_file&) = delete;
  posix_file& operator=(const posix_file&) = delete;

  int fd() const { return fd_; }
  bool is_open() const override { return fd_ >= 0; }

  sys_error read(std::span<std::uint8_t> buffer,
                 std::size_t* bytes_read) override {
    return read_fully(buffer.size(), bytes_read, stop_, [&](std::size_t done) {
      return ::read(fd_, buffer.data() + done, buffer.size() - done);
    });
  }

  sys_error read_at(std::uint64_t offset, std::span<std::uint8_t> buffer,
                    std::size_t* bytes_read) override {
    return read_fully(buffer.size(), bytes_read, stop_, [&](std::size_t done) {
      return ::pread(fd_, buffer.data() + done, buffer.size() - done,
                     static_cast<off_t>(offset + done));
    });
  }

  sys_error write_all(std::span<const std::uint8_t> bytes) override {
    return write_fully(fd_, bytes.data(), bytes.size(), stop_);
  }

  sys_error write_behind(std::span<const std::uint8_t> bytes,
                         std::uint64_t offset,
                         bytes_observer* written) override {
    if (writer_ == nullptr) {
      writer_ = std::make_unique<block_writer>(
          [this](std::span<const std::uint8_t> block, std::uint64_t at) {
            return write_block(block, at);
          },
          // A signal ends a write that blocks with EINTR, and the write
          // then sees the stop request.
          [](std::thread& thread) {
            ::pthread_kill(thread.native_handle(), SIGALRM);
          },
          stop_);
    }
    return writer_->submit(bytes, offset, written);
  }

  sys_error finish_writes() override {
    return writer_ == nullptr ? sys_error{} : writer_->finish();
  }

  sys_error sync_beside(const std::function<void()>& beside) override {
    if (writer_ == nullptr) return file::sync_beside(beside);
    return writer_->run_beside([this] { return sync(); }, beside);
  }

  sys_error stamp(file_stamp* out) override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return last_error();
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

  sys_error sync() override {
#ifdef F_FULLFSYNC
    // macOS: fsync leaves the data in the drive's cache; only F_FULLFSYNC
    // survives a power cut. File systems without it answer an error, and
    // fsync is then the best there is.
    if (::fcntl(fd_, F_FULLFSYNC) == 0) return {};
#endif
    while (::fsync(fd_) != 0) {
      if (!retry_after(errno, stop_)) return last_error();
    }
    return {};
  }

  // Linux has sync_file_range; elsewhere the final sync does all the work.
  void start_write_back(std::uint64_t offset, std::uint64_t length) override {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd_, static_cast<off_t>(offset),
                      static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    static_cast<void>(offset);
    static_cast<void>(length);
#endif
  }

  // What the writer's thread does with each block.
  sys_error write_block(std::span<const std::uint8_t> block,
                        std::uint64_t offset) {
    const sys_error error =
        posix::pwrite_fully(fd_, block.data(), block.size(), offset, stop_);
    if (error.ok()) start_write_back(offset, block.size());
    return error;
  }

  sys_error close() override {
    writer_.reset();
    drop_lease();
    const int fd = std::exchange(fd_, -1);
    // After an interrupted close the descriptor is gone on Linux; retrying
    // could close a descriptor opened meanwhile.
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

  sys_error try_lock(bool* acquired) override {
    *acquired = false;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (is(sys_error{errno}, error_kind::would_block)) return {};
      if (!retry_after(errno, stop_)) return last_error();
    }
    *acquired = true;
    return {};
  }

  // A shared lock over the whole file of the kind fcntl and lockf take,
  // which conflicts with a writer's lock and not with our own flock (Linux
  // keeps the two kinds apart; elsewhere flock alone is seen by both), and a
  // read lease, which the system refuses while another program has the
  // file open for writing and breaks when one opens it so.
  sys_error guard_against_writers(bool* in_use,
                                  std::string* unwatched) override {
    *in_use = false;
    unwatched->clear();
#ifdef F_OFD_SETLK
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    while (::fcntl(fd_, F_OFD_SETLK, &shared) != 0) {
      if (is(sys_error{errno}, error_kind::would_block) || errno == EACCES) {
        *in_use = true;
        return {};
      }
      if (retry_after(errno, stop_)) continue;
      *unwatched = unwatched_because(
          "cannot see other programs' locks on the data file", errno);
      break;
    }
#endif
#ifdef F_SETLEASE
    take_read_lease(in_use, unwatched);
#endif
    return {};
  }

  bool opened_for_writing_elsewhere() override {
    if (fd_ < 0) return false;
#ifdef F_SETLEASE
    // Asked again: a signal held back or lost must not hide a break.
    if (g_leased_fd == fd_) look_at_read_lease();
    if (g_watched_fd == fd_) look_at_write_lease();
#endif
    return (g_leased_fd == fd_ && g_lease_broken != 0) ||
           (g_watched_fd == fd_ && g_watched_written != 0);
  }

  bool watch_for_openers() override {
#ifdef F_SETLEASE
    install_lease_handler();
    g_watched_written = 0;
    g_watched_read = 0;
    g_watched_fd = fd_;
    while (::fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) {
      if (retry_after(errno, stop_)) continue;
      g_watched_fd = -1;
      return false;
    }
    return true;
#else
    return false;
#endif
  }

  bool still_watched() override {
    if (fd_ < 0 || g_watched_fd != fd_) return false;
#ifdef F_SETLEASE
    look_at_write_lease();
    return g_watched_written == 0 && g_watched_read == 0 &&
           ::fcntl(fd_, F_GETLEASE) == F_WRLCK;
#else
    return false;
#endif
  }

  sys_error link_count(std::uint64_t* out) override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return last_error();
    *out = info.st_nlink;
    return {};
  }

  sys_error rights(access_rights* out) override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return last_error();
    out->mode = info.st_mode & 07777;
    out->owner = info.st_uid;
    out->group = info.st_gid;
    return read_file_attributes(fd_, &out->attributes);
  }

  sys_error set_rights(const access_rights& rights) override {
    const auto owner = static_cast<uid_t>(rights.owner);
    const auto group = static_cast<gid_t>(rights.group);
    // Owner first: changing it may clear set-id bits that fchmod then
    // restores. Only a privileged process may give a file away, and only a
    // member of the group may set the group, so these may fail; what was
    // kept is looked up below.
    if (::fchown(fd_, owner, group) != 0 &&
        ::fchown(fd_, static_cast<uid_t>(-1), group) != 0) {
      // Neither could be set; the file keeps this process's owner and group.
    }
    if (const sys_error error = write_file_attributes(fd_, rights.attributes);
        error.failed()) {
      return error;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return last_error();
    auto mode = static_cast<mode_t>(rights.mode);
    if (info.st_uid != owner || info.st_gid != group) {
      mode = bits_for_another_owner(mode);
    }
    // Last: with an access control list, the group bits are its mask.
    if (::fchmod(fd_, mode) != 0) {
      const int error = errno;
      if (!may_stand_without_modes(fd_, error, rights)) {
        return sys_error{error};
      }
    }
    return {};
  }

 private:
#ifdef F_SETLEASE
  static void install_lease_handler() { struct sigaction handler { };
    handler.sa_handler = give_up_lease;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    ::sigaction(SIGIO, &handler, nullptr);
  }

  void take_read_lease(bool* in_use, std::string* unwatched) {
    install_lease_handler();
    g_lease_broken = 0;
    g_leased_fd = fd_;
    while (::fcntl(fd_, F_SETLEASE, F_RDLCK) != 0) {
      const int error = errno;
      if (retry_after(error, stop_)) continue;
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

  void drop_lease() {
    if (g_leased_fd == fd_) g_leased_fd = -1;
    if (g_watched_fd == fd_) g_watched_fd = -1;
  }

  int fd_;
  stop_request stop_;
  std::unique_ptr<block_writer> writer_;  // from the first write_behind on
};

int fd_of(file& f) { return static_cast<posix_file&>(f).fd(); }

// The folder part of an absolute path: "/" for a file at the top.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + '/' + name;
}

// Whether a link in `folder` owned by `link_owner` may be followed: in a
// sticky folder that every user may write, only this process's user's own
// links and the folder owner's are (the rule Linux applies with
// fs.protected_symlinks, applied here whatever the system's setting).
bool may_follow(const std::string& folder, uid_t link_owner) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return false;
  const bool shared =
      (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
  return !shared || link_owner == ::geteuid() || link_owner == info.st_uid;
}

// Whether `a` and `b` are the same name but for the letter case of ASCII
// letters.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The name of the user `uid`, or its number where it has none.
std::string user_name(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return "user " + std::to_string(uid);
}

// Where a chain of links ends: the path of the file, and which file it was.
struct link_walk {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  std::string refused;  // why a link was not followed
  // Where the chain names nothing: the path of the missing last part, in
  // a folder that is there; empty otherwise.
  std::string missing;
  // Where the chain passes through one of the process's own descriptors,
  // and the walk was asked to stop there: that descriptor; -1 otherwise.
  int descriptor = -1;
};

// The descriptor `path` names where it is one of this process's own
// (/dev/stdout, /dev/fd/3, /proc/self/fd/3, /proc/PID/fd/3); -1 otherwise.
// Opening such a name opens the file anew, from its start: `>` writes
// through the descriptor instead, and so does output sent there.
int descriptor_named(std::string_view path) {
  if (path == "/dev/stdin") return STDIN_FILENO;
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string_view folder :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
        std::string_view(own)}) {
    if (!path.starts_with(folder)) continue;
    const std::string_view number = path.substr(folder.size());
    if (number.empty() || number.size() > 9) return -1;
    int descriptor = 0;
    for (const char digit : number) {
      if (digit < '0' || digit > '9') return -1;
      descriptor = descriptor * 10 + (digit - '0');
    }
    return descriptor;
  }
  return -1;
}

constexpr int kMostLinks = 40;  // as the kernel allows in one path

// Follows `path`, a link, one link at a time through every part of every
// path on the way. Answers ENOENT where the chain names nothing. `shown`
// is the name a refusal gives; with `to_descriptors`, the walk ends at one
// of the process's own descriptors.
sys_error walk_links(const std::string& path, link_walk* out,
                     std::string_view shown = "KALVENOR.KVR",
                     bool to_descriptors = false) {
  std::string resolved;
  if (!path.starts_with('/')) {
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr) return last_error();
    resolved = here;
    std::free(here);
  }
  std::deque<std::string> rest;
  auto push_parts = [&rest](const std::string& text) {
    std::deque<std::string> parts;
    std::size_t from = 0;
    while (from <= text.size()) {
      const std::size_t slash = std::min(text.find('/', from), text.size());
      parts.push_back(text.substr(from, slash - from));
      from = slash + 1;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
  };
  push_parts(path);
  int links = 0;
  struct stat info {};
  while (!rest.empty()) {
    const std::string part = rest.front();
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      resolved = folder_of(resolved.empty() ? "/" : resolved);
      continue;
    }
    const std::string next = joined(resolved.empty() ? "/" : resolved, part);
    if (to_descriptors) {
      out->descriptor = descriptor_named(next);
      if (out->descriptor >= 0) return {};
    }
    if (::lstat(next.c_str(), &info) != 0) {
      if (errno == ENOENT && rest.empty()) out->missing = next;
      return last_error();
    }
    if (!S_ISLNK(info.st_mode)) {
      resolved = next;
      continue;
    }
    const std::string folder = resolved.empty() ? "/" : resolved;
    if (!may_follow(folder, info.st_uid)) {
      out->refused = std::string(shown) + " leads through a link that " +
                     user_name(info.st_uid) + " put in the shared folder " +
                     folder + "; it is not followed";
      return sys_error{EACCES};
    }
    if (++links > kMostLinks) return sys_error{ELOOP};
    std::string target(static_cast<std::size_t>(info.st_size) + 256, '\0');
    const ssize_t length =
        ::readlink(next.c_str(), target.data(), target.size());
    if (length < 0) return last_error();
    target.resize(static_cast<std::size_t>(length));
    if (target.starts_with('/')) resolved.clear();
    push_parts(target);
  }
  if (::stat(resolved.c_str(), &info) != 0) return last_error();
  out->path = resolved.empty() ? "/" : resolved;
  out->device = info.st_dev;
  out->inode = info.st_ino;
  return {};
}

class posix_env final : public env {
 public:
  posix_env(stop_request stop, std::string folder)
      : stop_(stop), folder_(std::move(folder)) {}

  sys_error locate(std::string_view name, file_location* out) override {
    const std::string path = path_of(name);
    *out = {std::string(name), ".", ""};
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      return errno == ENOENT ? sys_error{} : last_error();
    }
    if (!S_ISLNK(info.st_mode)) return {};
    link_walk walk;
    if (const sys_error error = walk_links(path, &walk); error.failed()) {
      out->refused = walk.refused;
      out->dangling_link = error.code == ENOENT;
      // A link that names nothing: the file is missing.
      return error.code == ENOENT || !walk.refused.empty() ? sys_error{}
                                                           : error;
    }
    out->path = walk.path;
    out->folder = folder_of(walk.path);
    walked_[walk.path] = {walk.device, walk.inode};
    return {};
  }

  sys_error locate_output(std::string_view name, output_place* out) override {
    const std::string path = path_of(name);
    *out = {};
    out->path = path;
    link_walk walk;
    walk.descriptor = descriptor_named(path);
    struct stat info {};
    if (walk.descriptor < 0 && ::lstat(path.c_str(), &info) != 0) {
      return errno == ENOENT ? sys_error{} : last_error();
    }
    if (walk.descriptor < 0 && S_ISLNK(info.st_mode)) {
      if (const sys_error error =
              walk_links(path, &walk, name, /*to_descriptors=*/true);
          error.failed()) {
        out->refused = walk.refused;
        if (!walk.refused.empty()) return {};
        if (error.code != ENOENT || walk.missing.empty()) return error;
        out->path = walk.missing;  // a link to nothing: the file is made
        return {};
      }
      if (walk.descriptor < 0) {
        out->path = walk.path;
        if (::stat(walk.path.c_str(), &info) != 0) return last_error();
      }
    }
    if (walk.descriptor >= 0) {
      out->what = output_place::kind::descriptor;
      out->descriptor = walk.descriptor;
      return {};
    }
    if (S_ISDIR(info.st_mode)) return sys_error{EISDIR};
    out->what = S_ISREG(info.st_mode) ? output_place::kind::regular
                                      : output_place::kind::stream;
    return {};
  }

  sys_error open_output(const output_place& place, file_ptr* out) override {
    int fd = -1;
    if (place.what == output_place::kind::descriptor) {
      fd = ::fcntl(place.descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (fd < 0) return last_error();
      *out = std::make_unique<posix_file>(fd, stop_);
      return {};
    }
    // As `>` opens it, but never truncating: what is found there is
    // written into only where it is still no regular file.
    for (;;) {
      fd = open_above_standard(place.path.c_str(),
                               O_WRONLY | O_NOCTTY | O_NOFOLLOW);
      if (fd >= 0) break;
      if (!retry_after(errno, stop_)) return last_error();
    }
    auto opened = std::make_unique<posix_file>(fd, stop_);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return last_error();
    if (S_ISREG(info.st_mode)) return sys_error{EEXIST};
    *out = std::move(opened);
    return {};
  }

  sys_error give_copy_rights(file& copy, const access_rights& source) override {
    access_rights own;
    if (const sys_error error = copy.rights(&own); error.failed()) {
      return error;
    }
    // The umask can only be read by setting it: a moment in which a file
    // another thread makes would get all its bits. The programs that copy
    // run on one thread.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    own.mode = source.mode & 0666 & ~static_cast<std::uint32_t>(mask);
    return copy.set_rights(own);
  }

  sys_error sync_folder_at(std::string_view name) override {
    const int fd =
        open_above_standard(path_of(name).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return last_error();
    const sys_error error = ::fsync(fd) == 0 ? sys_error{} : last_error();
    ::close(fd);
    return error;
  }

  sys_error open_for_reading(std::string_view name, file_ptr* out,
                             bool* regular) override {
    const int fd = open_above_standard(path_of(name).c_str(),
                                       O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return last_error();
    auto opened = std::make_unique<posix_file>(fd, stop_);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return last_error();
    *regular = S_ISREG(info.st_mode);
    // Reads wait again, as a pipe's reader expects.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return last_error();
    }
    *out = std::move(opened);
    return {};
  }

  sys_error open_standard_input(file_ptr* out) override {
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (fd < 0) return last_error();
    *out = std::make_unique<posix_file>(fd, stop_);
    return {};
  }

  sys_error open_for_update(std::string_view name, file_ptr* out) override {
    const std::string path = path_of(name);
    // The end of a chain of links is opened as itself: no link put there
    // since may lead elsewhere.
    const auto walked = walked_.find(path);
    const int no_follow = walked != walked_.end() ? O_NOFOLLOW : 0;
    // Read only: the file is replaced, never written through, and only a
    // file nobody else has open for writing may be leased. O_NONBLOCK:
    // opening a FIFO or a device must not wait. O_NOCTTY: nor make a
    // terminal ours.
    const int fd = open_above_standard(
        path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | no_follow);
    if (fd < 0) return last_error();
    auto opened = std::make_unique<posix_file>(fd, stop_);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return last_error();
    // Only a regular file holds records; reading a pipe or a device could
    // wait forever or never end, and replacing one is no pass over records.
    if (!S_ISREG(info.st_mode)) return sys_error{ENODEV};
    if (walked != walked_.end() && (info.st_dev != walked->second.first ||
                                    info.st_ino != walked->second.second)) {
      return sys_error{ENOENT};  // not the file the links led to
    }
    // Whoever may not write the file may not rewrite it either.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      return last_error();
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
      return last_error();
    }
    *out = std::move(opened);
    return {};
  }

  sys_error lock_folder(std::string_view name, file_ptr* out,
                        bool* acquired) override {
    *acquired = false;
    const int fd =
        open_above_standard(path_of(name).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return last_error();
    auto folder = std::make_unique<posix_file>(fd, stop_);
    if (const sys_error error = folder->try_lock(acquired); error.failed())
      return error;
    *out = std::move(folder);
    return {};
  }

  sys_error create_new(std::string_view name, file_ptr* out,
                       new_file_rights rights) override {
    const std::string path = path_of(name);
    // Any new file: what the umask and the folder's default access list
    // leave of read and write for all.
    const mode_t mode =
        rights == new_file_rights::owner_only
            ? S_IRUSR | S_IWUSR
            : S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    const int created = ::open(
        path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (created < 0) return last_error();
    const int fd = above_standard(created);
    if (fd < 0) {
      const sys_error error = last_error();
      ::unlink(path.c_str());
      return error;
    }
    *out = std::make_unique<posix_file>(fd, stop_);
    return {};
  }

  sys_error open_entry(std::string_view name, file_ptr* out,
                       bool* regular) override {
    *regular = false;
    const int fd = open_above_standard(
        path_of(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      // ELOOP: the entry is a link, which is never followed.
      return errno == ELOOP ? sys_error{} : last_error();
    }
    auto opened = std::make_unique<posix_file>(fd, stop_);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return last_error();
    *regular = S_ISREG(info.st_mode);
    if (*regular) *out = std::move(opened);
    return {};
  }

  std::string owner_of(std::string_view name) override {
    struct stat info {};
    if (::lstat(path_of(name).c_str(), &info) != 0) return {};
    return user_name(info.st_uid);
  }

  sys_error remove_locked(std::string_view name, file& f) override {
    // unlink removes the name only; the lock is held until then.
    const sys_error error = remove_file(name);
    static_cast<void>(f.close());
    return error;
  }

  sys_error link_file(std::string_view from, std::string_view to) override {
    if (::link(path_of(from).c_str(), path_of(to).c_str()) != 0) {
      return last_error();
    }
    return {};
  }

  sys_error rename_file(std::string_view from, std::string_view to) override {
    if (::rename(path_of(from).c_str(), path_of(to).c_str()) != 0) {
      return last_error();
    }
    return {};
  }

  bool may_replace(std::string_view name) override {
    const std::string path = path_of(name);
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return true;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                            : path.substr(0, slash);
    struct stat around {};
    if (::stat(folder.c_str(), &around) != 0) return true;
    const uid_t me = ::geteuid();
    return (around.st_mode & S_ISVTX) == 0 || me == 0 || entry.st_uid == me ||
           around.st_uid == me;
  }

  std::string folder_path() override {
    char* real = ::realpath(path_of(".").c_str(), nullptr);
    if (real == nullptr) return folder_;
    std::string path = real;
    std::free(real);
    return path;
  }

  std::string name_in_other_case(std::string_view name) override {
    DIR* folder = ::opendir(path_of(".").c_str());
    if (folder == nullptr) return {};
    std::string found;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view entry_name = entry->d_name;
      if (entry_name != name && same_letters(entry_name, name)) {
        found = entry_name;
        break;
      }
    }
    ::closedir(folder);
    return found;
  }

  sys_error remove_file(std::string_view name) override {
    if (::unlink(path_of(name).c_str()) != 0) return last_error();
    return {};
  }

  sys_error names(std::string_view name, file& f, bool* same) override {
    *same = false;
    struct stat mine {};
    struct stat named {};
    // The entry itself, never what a link there names: a link planted
    // under a name of the pass is no name of its file. Where nothing has
    // the name, the open file is not looked at.
    if (::lstat(path_of(name).c_str(), &named) != 0) {
      return errno == ENOENT ? sys_error{} : last_error();
    }
    if (::fstat(fd_of(f), &mine) != 0) return last_error();
    *same = mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
    return {};
  }

  sys_error replace_file(file& temp, std::string_view temp_name, file& data,
                         std::string_view data_name) override {
    // Both files stay open until the name is the new file's: the data
    // file's lock keeps a second pass out until then.
    if (::rename(path_of(temp_name).c_str(), path_of(data_name).c_str()) != 0) {
      return last_error();
    }
    static_cast<void>(temp.close());
    static_cast<void>(data.close());
    return {};
  }

  // The rename that cannot replace (Linux), else a second name and the
  // first removed, else (a file system with neither, as FAT through FUSE)
  // an empty file of the pass's own created exclusively under the name and
  // renamed over once it is found still the pass's and empty.
  sys_error rename_new(file& temp, std::string_view temp_name,
                       std::string_view data_name) override {
    const std::string from = path_of(temp_name);
    const std::string to = path_of(data_name);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                    RENAME_NOREPLACE) == 0) {
      static_cast<void>(temp.close());
      return {};
    }
    if (errno != EINVAL && !is(sys_error{errno}, error_kind::not_supported)) {
      return last_error();
    }
#endif
    if (::link(from.c_str(), to.c_str()) == 0) {
      // The new file has its name; the temporary one only goes.
      ::unlink(from.c_str());
      static_cast<void>(temp.close());
      return {};
    }
    if (errno == EEXIST) return last_error();
    if (const sys_error error = rename_over_placeholder(from, to);
        error.failed()) {
      return error;
    }
    static_cast<void>(temp.close());
    return {};
  }

  bool held_by_another_program(sys_error) const override {
    // POSIX files are never held exclusively; locks are advisory.
    return false;
  }

  bool stop_requested() const override { return stop_.requested(); }

 private:
  // Creates `to` empty and exclusively, then renames `from` over it if it
  // is still that file and still empty. Another program's file in its
  // place, or its bytes written into it, stay, as already_exists.
  static sys_error rename_over_placeholder(const std::string& from,
                                           const std::string& to) {
    const int fd =
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               S_IRUSR | S_IWUSR);
    if (fd < 0) return last_error();
    struct stat made {};
    const bool known = ::fstat(fd, &made) == 0;
    ::close(fd);
    struct stat now {};
    if (!known || ::lstat(to.c_str(), &now) != 0 || now.st_dev != made.st_dev ||
        now.st_ino != made.st_ino || now.st_size != 0) {
      return sys_error{EEXIST};
    }
    // A failed rename leaves the empty file: removing it by name could
    // remove what another program put there meanwhile.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  // `name` within the folder: absolute paths stay as they are.
  std::string path_of(std::string_view name) const {
    if (folder_ == "." || name.starts_with('/')) return std::string(name);
    if (name == ".") return folder_;
    std::string path = folder_;
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
  }

  stop_request stop_;
  std::string folder_;
  // The file each chain of links that locate followed ended at.
  std::map<std::string, std::pair<dev_t, ino_t>> walked_;
};

}  // namespace

std::unique_ptr<env> make_system_env(stop_request stop, std::string folder) {
  return std::make_unique<posix_env>(stop, std::move(folder));
}

}  // namespace kvr::platform
