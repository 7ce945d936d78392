// Extended attributes and access control lists on macOS, whose calls
// differ from Linux's: the xattr calls take a position and options, every
// attribute a copy of the file would carry is carried (Finder's tags and
// information among them), and the access control list is no attribute
// but a list of its own, read and set with the acl calls.
//
// The list is carried among the attributes, in its native external form
// byte for byte, under the name macOS itself keeps it under (which the
// xattr calls never show). Where the data file has none, the new file is
// given an empty one, so that entries it inherited from its folder, which
// may open it to other users, are gone.

#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#else
// Not every toolchain has the header; the system library has the calls.
#include <sys/types.h>

#include <cstdint>
extern "C" {
ssize_t flistxattr(int fd, char* names, size_t size, int options);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size,
                  std::uint32_t position, int options);
int fsetxattr(int fd, const char* name, const void* value, size_t size,
              std::uint32_t position, int options);
}
#endif
#include <sys/acl.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/attribute_values.h"
#include "platform/file_attributes.h"

namespace kvr::platform {
namespace {

constexpr std::string_view kAccessList = "com.apple.system.Security";

bool unsupported(int error) {
  return is(sys_error{error}, error_kind::not_supported) || error == EINVAL;
}

// The file's access control list in its external form; nothing where it
// has none or its file system keeps none.
sys_error read_access_list(int fd, std::vector<file_attribute>* out) {
  acl_t list = ::acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
  if (list == nullptr) {
    return errno == ENOENT || unsupported(errno) ? sys_error{}
                                                 : sys_error{errno};
  }
  const ssize_t size = ::acl_size(list);
  if (size < 0) {
    const int saved = errno;
    ::acl_free(list);
    return sys_error{saved};
  }
  std::string value(static_cast<std::size_t>(size), '\0');
  const ssize_t copied = ::acl_copy_ext_native(
      value.data(), list, static_cast<ssize_t>(value.size()));
  const int saved = errno;
  ::acl_free(list);
  if (copied < 0) return sys_error{saved};
  value.resize(static_cast<std::size_t>(copied));
  out->push_back({std::string(kAccessList), std::move(value)});
  return {};
}

// Gives the file the list `value` (external form), or an empty one.
sys_error write_access_list(int fd, const std::string* value) {
  acl_t list =
      value != nullptr ? ::acl_copy_int_native(value->data()) : ::acl_init(0);
  if (list == nullptr) return sys_error{errno};
  const int set = ::acl_set_fd_np(fd, list, ACL_TYPE_EXTENDED);
  const int saved = errno;
  ::acl_free(list);
  if (set == 0 || (value == nullptr && unsupported(saved))) return {};
  return sys_error{saved};
}

}  // namespace

sys_error read_file_attributes(int fd, std::vector<file_attribute>* out) {
  out->clear();
  std::string names;
  if (const sys_error error = read_attribute_value(
          [fd](char* buffer, std::size_t size) {
            return ::flistxattr(fd, buffer, size, 0);
          },
          &names);
      error.failed() && !unsupported(error.code)) {
    return error;
  }
  // Every attribute a copy of the file carries.
  if (const sys_error error = read_named_attributes(
          names, [](const std::string&) { return true; },
          [fd](const char* name, char* buffer, std::size_t size) {
            return ::fgetxattr(fd, name, buffer, size, 0, 0);
          },
          ENOATTR, out);
      error.failed()) {
    return error;
  }
  return read_access_list(fd, out);
}

sys_error write_file_attributes(int fd,
                                const std::vector<file_attribute>& attributes) {
  const std::string* access_list = nullptr;
  for (const file_attribute& attribute : attributes) {
    if (attribute.name == kAccessList) {
      access_list = &attribute.value;
      continue;
    }
    if (::fsetxattr(fd, attribute.name.c_str(), attribute.value.data(),
                    attribute.value.size(), 0, 0) != 0 &&
        !unsupported(errno)) {
      return sys_error{errno};
    }
  }
  return write_access_list(fd, access_list);
}

}  // namespace kvr::platform
