// Extended attributes and access control lists on Linux.
//
// The attributes are copied with the xattr calls themselves rather than
// with libattr's attr_copy_fd and libacl's perm_copy_fd: the access control
// list is the attribute system.posix_acl_access, copied byte for byte with
// every entry whatever the library version knows of; reading stays apart
// from writing, so a failure is told as the data file's or the new file's;
// and a user attribute that cannot be set fails the pass while a security
// module's may be refused to an unprivileged process, which the library's
// single error cannot tell apart. No library is needed at run time.

#include <sys/xattr.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/attribute_values.h"
#include "platform/file_attributes.h"

namespace kvr::platform {
namespace {

constexpr std::string_view kAccessList = "system.posix_acl_access";

bool is_carried(std::string_view name) {
  return name.starts_with("user.") || name.starts_with("security.") ||
         name.starts_with("trusted.") || name == kAccessList;
}

// The security modules' attributes: kept where the process may set them.
bool may_be_refused(std::string_view name) {
  return name.starts_with("security.") || name.starts_with("trusted.");
}

bool unsupported(int error) {
  return is(sys_error{error}, error_kind::not_supported);
}

// Whether the file open on `fd` has an access control list: a removal the
// file system refuses (FAT and exFAT through FUSE answer EPERM) is no
// failure where there is none to remove.
bool has_access_list_now(int fd) {
  const int saved = errno;
  const bool has =
      ::fgetxattr(fd, std::string(kAccessList).c_str(), nullptr, 0) >= 0;
  errno = saved;
  return has;
}

}  // namespace

sys_error read_file_attributes(int fd, std::vector<file_attribute>* out) {
  out->clear();
  std::string names;
  if (const sys_error error = read_attribute_value(
          [fd](char* buffer, std::size_t size) {
            return ::flistxattr(fd, buffer, size);
          },
          &names);
      error.failed()) {
    return unsupported(error.code) ? sys_error{} : error;
  }
  return read_named_attributes(
      names, is_carried,
      [fd](const char* name, char* buffer, std::size_t size) {
        return ::fgetxattr(fd, name, buffer, size);
      },
      ENODATA, out);
}

sys_error write_file_attributes(int fd,
                                const std::vector<file_attribute>& attributes) {
  bool has_access_list = false;
  for (const file_attribute& attribute : attributes) {
    has_access_list = has_access_list || attribute.name == kAccessList;
    if (::fsetxattr(fd, attribute.name.c_str(), attribute.value.data(),
                    attribute.value.size(), 0) == 0) {
      continue;
    }
    if (!may_be_refused(attribute.name) && !unsupported(errno)) {
      return sys_error{errno};
    }
  }
  if (!has_access_list &&
      ::fremovexattr(fd, std::string(kAccessList).c_str()) != 0 &&
      errno != ENODATA && !unsupported(errno) &&
      (errno != EPERM || has_access_list_now(fd))) {
    return sys_error{errno};
  }
  return {};
}

}  // namespace kvr::platform
