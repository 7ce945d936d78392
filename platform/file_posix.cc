// An open file of the system on POSIX systems: reads, writes through a
// writer of its own, syncs, times and rights, by its descriptor.

#include "platform/file_posix.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <thread>
#include <utility>

#include "platform/file_attributes.h"
#include "platform/io_posix.h"
#include "platform/leases_posix.h"
#include "platform/speed_switches.h"
#include "platform/threads.h"

// Sizes, positions and times as 64-bit values on every POSIX system: a
// 32-bit build without them would take a large or late-dated data file for
// a missing one.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "build with _TIME_BITS=64");

namespace kvr::platform::posix {
namespace {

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
  // mode_t is 16 bits on some systems (macOS): the arithmetic is int's.
  const auto both = static_cast<mode_t>((mode >> 3) & mode & 07);
  return static_cast<mode_t>((mode & (S_ISVTX | S_IRWXU)) | (both << 3) | both);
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
      drop_leases(fd_);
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
          stop_, written_before_thread_);
    }
    return writer_->submit(bytes, offset, written);
  }

  bool holds_written_bytes() const override {
    return writer_ != nullptr && writer_->holds_blocks();
  }

  void expect_writes(std::uint64_t total_bytes) override {
    written_before_thread_ =
        block_writer::written_before_thread_for(total_bytes);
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

  // What the writer's thread does with each block. Its write-back is
  // started a window at a time: fewer, larger requests keep the device as
  // busy with less work of the kernel's.
  sys_error write_block(std::span<const std::uint8_t> block,
                        std::uint64_t offset) {
    const sys_error error =
        posix::pwrite_fully(fd_, block.data(), block.size(), offset, stop_);
    if (error.failed()) return error;
    const std::uint64_t end = offset + block.size();
    if (end - write_back_from_ >= kWriteBackWindow &&
        speed_pieces_in_use().early_write_back) {
      start_write_back(write_back_from_, end - write_back_from_);
      write_back_from_ = end;
    }
    return error;
  }

  sys_error close() override {
    writer_.reset();
    drop_leases(fd_);
    const int fd = std::exchange(fd_, -1);
    // After an interrupted close the descriptor is gone on Linux; retrying
    // could close a descriptor opened meanwhile.
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

  sys_error try_lock(bool* acquired) override {
    return lock_exclusively(fd_, stop_, acquired);
  }

  sys_error guard_against_writers(bool* in_use,
                                  std::string* unwatched) override {
    posix::guard_against_writers(fd_, stop_, in_use, unwatched);
    return {};
  }

  bool opened_for_writing_elsewhere() override {
    return fd_ >= 0 && posix::opened_for_writing_elsewhere(fd_);
  }

  bool still_guarded() override {
    return fd_ >= 0 && posix::still_guarded(fd_);
  }

  bool watch_for_openers() override {
    return posix::watch_for_openers(fd_, stop_);
  }

  bool still_watched() override {
    return fd_ >= 0 && posix::still_watched(fd_);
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
  int fd_;
  stop_request stop_;
  std::unique_ptr<block_writer> writer_;  // from the first write_behind on
  std::uint64_t written_before_thread_ = block_writer::kWrittenBeforeThread;
  // Where the write-back not yet started begins (the writer's thread's).
  std::uint64_t write_back_from_ = 0;
  static constexpr std::uint64_t kWriteBackWindow = std::uint64_t{1} << 20;
};

}  // namespace

file_ptr make_file(int fd, stop_request stop) {
  return std::make_unique<posix_file>(fd, stop);
}

int fd_of(file& f) { return static_cast<posix_file&>(f).fd(); }

}  // namespace kvr::platform::posix
