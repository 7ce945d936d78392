// The system env on POSIX systems (Linux, macOS): the files of one folder,
// reached by path: found through their links, opened, created, renamed and
// removed. The open files are file_posix.cc's, their locks and leases
// leases_posix.cc's, the links links_posix.cc's.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "platform/env.h"
#include "platform/file_posix.h"
#include "platform/io_posix.h"
#include "platform/letter_case.h"
#include "platform/links_posix.h"

namespace kvr::platform {
namespace {

using posix::above_standard;
using posix::descriptor_named;
using posix::fd_of;
using posix::folder_of;
using posix::last_error;
using posix::link_walk;
using posix::make_file;
using posix::open_above_standard;
using posix::retry_after;
using posix::user_name;
using posix::walk_links;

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
        // As locate has it: the end of the links is opened as itself.
        walked_[walk.path] = {walk.device, walk.inode};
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
      *out = make_file(fd, stop_);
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
    auto opened = make_file(fd, stop_);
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
    auto opened = make_file(fd, stop_);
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
    *out = make_file(fd, stop_);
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
    auto opened = make_file(fd, stop_);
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
    auto folder = make_file(fd, stop_);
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
    *out = make_file(fd, stop_);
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
    auto opened = make_file(fd, stop_);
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

  std::string name_reopening(file& f) override {
    const std::string name = "/dev/fd/" + std::to_string(fd_of(f));
    struct stat named {};
    struct stat opened {};
    // Only where the name is the very file (Linux's /dev/fd reopens it;
    // elsewhere it may be a copy of the descriptor, which is as good).
    if (::stat(name.c_str(), &named) != 0 || ::fstat(fd_of(f), &opened) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      return {};
    }
    return name;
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

  sys_error names_beginning(std::string_view folder, std::string_view prefix,
                            std::vector<std::string>* out) override {
    out->clear();
    DIR* listed = ::opendir(path_of(folder).c_str());
    if (listed == nullptr) return last_error();
    while (const dirent* entry = ::readdir(listed)) {
      const std::string_view name = entry->d_name;
      if (begins_with_letters(name, prefix)) {
        out->emplace_back(name);
      }
    }
    ::closedir(listed);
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
