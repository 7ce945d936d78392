// A native error code of the platform, and the system's text for it: the
// one place error texts are made.

#ifndef KVR_PLATFORM_SYS_ERROR_H_
#define KVR_PLATFORM_SYS_ERROR_H_

#include <cstdint>
#include <string>

namespace kvr {

// An errno value, or a Windows error code; 0 means success.
struct sys_error {
  int code = 0;
  // Whether the call that answered it failed.
  bool failed() const { return code != 0; }
  bool ok() const { return code == 0; }
  friend bool operator==(sys_error, sys_error) = default;
};

// The system's own text for `error`, without a final full stop.
std::string describe(sys_error error);

// The errors a user meets, as the platform's own codes, so that tests can
// make a call fail the way a full disk or another program would.
enum class error_kind : std::uint8_t {
  not_found,
  disk_full,
  quota_exceeded,
  file_too_large,
  io_error,
  permission_denied,
  interrupted,        // a call the system asks to be made again
  sharing_violation,  // another program holds the file (Windows)
  lock_violation,     // another program locked part of it (Windows)
  out_of_memory,
  already_exists,  // a file of that name is there already
  would_block,     // a call that does not wait would have to (a held lock)
  not_supported,   // the system or the file system has no such call
  other,           // none of the above
};

// The platform's code for `kind`, or 0 where the platform has no such
// error (sharing and lock violations on POSIX systems); one of them where
// it has several.
sys_error error_of(error_kind kind);

// The kind of `error`, knowing every native code of each kind (EAGAIN and
// EWOULDBLOCK, ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS, ...): compare
// kinds, never a code with one of them. error_kind::other for success.
error_kind kind_of(sys_error error);

// Whether `error` is of `kind`.
inline bool is(sys_error error, error_kind kind) {
  return error.failed() && kind_of(error) == kind;
}

}  // namespace kvr

#endif  // KVR_PLATFORM_SYS_ERROR_H_
