// Following links on POSIX systems one at a time, with the rules a pass
// keeps in shared folders, and the names a path is made of. Internal to the
// platform layer.

#ifndef KVR_PLATFORM_LINKS_POSIX_H_
#define KVR_PLATFORM_LINKS_POSIX_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/sys_error.h"

namespace kvr::platform::posix {

// The folder part of an absolute path: "/" for a file at the top.
std::string folder_of(const std::string& path);

std::string joined(const std::string& folder, const std::string& name);

// The name of the user `uid`, or its number where it has none.
std::string user_name(uid_t uid);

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
int descriptor_named(std::string_view path);

// Follows `path`, a link, one link at a time through every part of every
// path on the way; a link in a sticky folder every user may write is
// followed only when it is this process's user's or the folder owner's.
// Answers ENOENT where the chain names nothing. `shown` is the name a
// refusal gives; with `to_descriptors`, the walk ends at one of the
// process's own descriptors.
sys_error walk_links(const std::string& path, link_walk* out,
                     std::string_view shown = "KALVENOR.KVR",
                     bool to_descriptors = false);

}  // namespace kvr::platform::posix

#endif  // KVR_PLATFORM_LINKS_POSIX_H_
