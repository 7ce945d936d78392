// An open file of the system on POSIX systems, by its descriptor. Internal
// to the platform layer: the env makes them (env_posix.cc).

#ifndef KVR_PLATFORM_FILE_POSIX_H_
#define KVR_PLATFORM_FILE_POSIX_H_

#include "platform/env.h"
#include "platform/stop_request.h"

namespace kvr::platform::posix {

// The open file of descriptor `fd`, which it closes; a call that blocks
// gives up once `stop` is requested.
file_ptr make_file(int fd, stop_request stop);

// The descriptor of a file make_file made.
int fd_of(file& f);

}  // namespace kvr::platform::posix

#endif  // KVR_PLATFORM_FILE_POSIX_H_
