// The extended attributes of a file, its access control list among them,
// read from one open file and given to another. Apart from the rest of the
// POSIX platform code because each system has calls of its own for them
// (file_attributes_linux.cc, file_attributes_macos.cc;
// file_attributes_posix.cc where none are kept).

#ifndef KVR_PLATFORM_FILE_ATTRIBUTES_H_
#define KVR_PLATFORM_FILE_ATTRIBUTES_H_

#include <vector>

#include "platform/env.h"
#include "platform/sys_error.h"

namespace kvr::platform {

// The attributes of the open file `fd` that a copy of it must carry: the
// user's own (user.*), those of the system's security modules (security.*,
// trusted.*), and the access control list. A file system without extended
// attributes gives none.
sys_error read_file_attributes(int fd, std::vector<file_attribute>* out);

// Gives the open file `fd` exactly `attributes`: each of them, and no access
// control list where they hold none (so that one the new file inherited
// from its folder's default list is removed). The security modules'
// attributes are set where the process may set them.
sys_error write_file_attributes(int fd,
                                const std::vector<file_attribute>& attributes);

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_FILE_ATTRIBUTES_H_
