// Reading a value the system hands out by size (an attribute's names or
// its value), shared by each system's attribute code.

#ifndef KVR_PLATFORM_ATTRIBUTE_VALUES_H_
#define KVR_PLATFORM_ATTRIBUTE_VALUES_H_

#include <sys/types.h>

#include <cerrno>
#include <string>

#include "platform/sys_error.h"

namespace kvr::platform {

// Calls `get(buffer, size)` (flistxattr or fgetxattr) until the whole value
// fits: it may grow between asking for its size and reading it.
template <typename Get>
sys_error read_attribute_value(Get get, std::string* out) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return sys_error{errno};
    out->resize(static_cast<std::size_t>(size));
    const ssize_t got = get(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<std::size_t>(got));
      return {};
    }
    if (errno != ERANGE) return sys_error{errno};
  }
}

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_ATTRIBUTE_VALUES_H_
