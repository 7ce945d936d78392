// The system env on POSIX systems (Linux, macOS): files of one folder,
// reached by path.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/env.h"
#include "common/file_attributes_posix.h"
#include "common/posix_io.h"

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

class posix_file final : public file {
 public:
  explicit posix_file(int fd) : fd_(fd) {}
  ~posix_file() override {
    if (fd_ >= 0) ::close(fd_);
  }
  posix_file(const posix_file&) = delete;
  posix_file& operator=(const posix_file&) = delete;

  int fd() const { return fd_; }
  bool is_open() const override { return fd_ >= 0; }

  sys_error read(std::span<std::uint8_t> buffer,
                 std::size_t* bytes_read) override {
    return read_fully(buffer.size(), bytes_read, [&](std::size_t done) {
      return ::read(fd_, buffer.data() + done, buffer.size() - done);
    });
  }

  sys_error read_at(std::uint64_t offset, std::span<std::uint8_t> buffer,
                    std::size_t* bytes_read) override {
    return read_fully(buffer.size(), bytes_read, [&](std::size_t done) {
      return ::pread(fd_, buffer.data() + done, buffer.size() - done,
                     static_cast<off_t>(offset + done));
    });
  }

  sys_error write_all(std::span<const std::uint8_t> bytes) override {
    return write_fully(fd_, bytes.data(), bytes.size());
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
      if (!retry_after(errno)) return last_error();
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

  sys_error close() override {
    const int fd = std::exchange(fd_, -1);
    // After an interrupted close the descriptor is gone on Linux; retrying
    // could close a descriptor opened meanwhile.
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

  sys_error try_lock(bool* acquired) override {
    *acquired = false;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return {};
      if (!retry_after(errno)) return last_error();
    }
    *acquired = true;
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
    if (const sys_error error = write_file_attributes(fd_, rights.attributes)) {
      return error;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return last_error();
    auto mode = static_cast<mode_t>(rights.mode);
    if (info.st_uid != owner || info.st_gid != group) {
      mode = bits_for_another_owner(mode);
    }
    // Last: with an access control list, the group bits are its mask.
    if (::fchmod(fd_, mode) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

int fd_of(file& f) { return static_cast<posix_file&>(f).fd(); }

class posix_env final : public env {
 public:
  explicit posix_env(std::string folder) : folder_(std::move(folder)) {}

  sys_error locate(std::string_view name, file_location* out) override {
    const std::string path = path_of(name);
    *out = {std::string(name), "."};
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      return errno == ENOENT ? sys_error{} : last_error();
    }
    if (!S_ISLNK(info.st_mode)) return {};
    char* real = ::realpath(path.c_str(), nullptr);
    // A link that names nothing: the file is missing.
    if (real == nullptr) return errno == ENOENT ? sys_error{} : last_error();
    out->path = real;
    std::free(real);
    const std::size_t slash = out->path.rfind('/');
    out->folder = slash == 0 ? "/" : out->path.substr(0, slash);
    return {};
  }

  sys_error open_for_reading(std::string_view name, file_ptr* out) override {
    const int fd =
        open_above_standard(path_of(name).c_str(), O_RDONLY | O_NOCTTY);
    if (fd < 0) return last_error();
    *out = std::make_unique<posix_file>(fd);
    return {};
  }

  sys_error open_for_update(std::string_view name, file_ptr* out) override {
    // O_NONBLOCK: opening a FIFO or a device must not wait. O_NOCTTY: nor
    // make a terminal ours.
    const int fd = open_above_standard(path_of(name).c_str(),
                                       O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return last_error();
    auto opened = std::make_unique<posix_file>(fd);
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

  sys_error lock_folder(std::string_view name, file_ptr* out,
                        bool* acquired) override {
    *acquired = false;
    const int fd =
        open_above_standard(path_of(name).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return last_error();
    auto folder = std::make_unique<posix_file>(fd);
    if (const sys_error error = folder->try_lock(acquired)) return error;
    *out = std::move(folder);
    return {};
  }

  sys_error create_fresh(std::string_view name, bool remove_existing,
                         file_ptr* out) override {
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
    *out = std::make_unique<posix_file>(fd);
    return {};
  }

  sys_error remove_file(std::string_view name) override {
    if (::unlink(path_of(name).c_str()) != 0) return last_error();
    return {};
  }

  sys_error names(std::string_view name, file& f, bool* same) override {
    *same = false;
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd_of(f), &mine) != 0) return last_error();
    if (::stat(path_of(name).c_str(), &named) != 0) {
      return errno == ENOENT ? sys_error{} : last_error();
    }
    *same = mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
    return {};
  }

  sys_error replace_file(file& temp, std::string_view temp_name, file& data,
                         std::string_view data_name, file* folder) override {
    // Both files stay open until the name is the new file's: the data
    // file's lock keeps a second pass out until then.
    if (::rename(path_of(temp_name).c_str(), path_of(data_name).c_str()) != 0) {
      return last_error();
    }
    // Make the new directory entry durable. The rename has happened
    // whatever this answers, and the name refers to a complete, synced file
    // either way, so a failure from here on is not a failure of the replace.
    if (folder != nullptr && folder->is_open()) {
      static_cast<void>(folder->sync());
    }
    static_cast<void>(temp.close());
    static_cast<void>(data.close());
    return {};
  }

  bool held_by_another_program(sys_error) const override {
    // POSIX files are never held exclusively; locks are advisory.
    return false;
  }

  bool stop_requested() const override { return posix::stop_pending(); }

 private:
  // `name` within the folder: absolute paths stay as they are.
  std::string path_of(std::string_view name) const {
    if (folder_ == "." || name.starts_with('/')) return std::string(name);
    if (name == ".") return folder_;
    std::string path = folder_;
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
  }

  std::string folder_;
};

}  // namespace

std::unique_ptr<env> make_system_env(std::string folder) {
  return std::make_unique<posix_env>(std::move(folder));
}

}  // namespace kvr::platform
