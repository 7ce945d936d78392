#include "platform/links_posix.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/io_posix.h"

namespace kvr::platform::posix {
namespace {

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

constexpr int kMostLinks = 40;  // as the kernel allows in one path

}  // namespace

// The folder part of an absolute path: "/" for a file at the top.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + '/' + name;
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

// Follows `path`, a link, one link at a time through every part of every
// path on the way. Answers ENOENT where the chain names nothing. `shown`
// is the name a refusal gives; with `to_descriptors`, the walk ends at one
// of the process's own descriptors.
sys_error walk_links(const std::string& path, link_walk* out,
                     std::string_view shown, bool to_descriptors) {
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

}  // namespace kvr::platform::posix
