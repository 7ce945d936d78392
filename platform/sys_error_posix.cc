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
    case error_kind::sharing_violation:
    case error_kind::lock_violation:
      return {};
  }
  return {};
}

}  // namespace kvr
