// The system's error texts and codes on POSIX systems.

#include <cerrno>
#include <cstring>

#include "platform/sys_error.h"

namespace kvr {

std::string describe(sys_error error) { return std::strerror(error.code); }

sys_error error_of(error_kind kind) {
  switch (kind) {
    case error_kind::not_found:
      return {ENOENT};
    case error_kind::disk_full:
      return {ENOSPC};
    case error_kind::quota_exceeded:
      return {EDQUOT};
    case error_kind::file_too_large:
      return {EFBIG};
    case error_kind::io_error:
      return {EIO};
    case error_kind::permission_denied:
      return {EACCES};
    case error_kind::interrupted:
      return {EINTR};
    case error_kind::out_of_memory:
      return {ENOMEM};
    case error_kind::already_exists:
      return {EEXIST};
    case error_kind::would_block:
      return {EAGAIN};
    case error_kind::not_supported:
      return {EOPNOTSUPP};
    case error_kind::sharing_violation:
    case error_kind::lock_violation:
    case error_kind::other:
      return {};
  }
  return {};
}

// Where a system gives two names one code (EAGAIN and EWOULDBLOCK on
// Linux), a switch could not hold both: the codes are compared in turn.
error_kind kind_of(sys_error error) {
  const int code = error.code;
  if (code == ENOENT) return error_kind::not_found;
  if (code == ENOSPC) return error_kind::disk_full;
  if (code == EDQUOT) return error_kind::quota_exceeded;
  if (code == EFBIG) return error_kind::file_too_large;
  if (code == EIO) return error_kind::io_error;
  if (code == EACCES) return error_kind::permission_denied;
  if (code == EINTR) return error_kind::interrupted;
  if (code == ENOMEM) return error_kind::out_of_memory;
  if (code == EEXIST) return error_kind::already_exists;
  if (code == EAGAIN || code == EWOULDBLOCK) return error_kind::would_block;
  if (code == ENOTSUP || code == EOPNOTSUPP || code == ENOSYS) {
    return error_kind::not_supported;
  }
  return error_kind::other;
}

}  // namespace kvr
