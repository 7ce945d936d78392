// Reading a value the system hands out by size (an attribute's names or
// its value), shared by each system's attribute code.

#ifndef KVR_PLATFORM_ATTRIBUTE_VALUES_H_
#define KVR_PLATFORM_ATTRIBUTE_VALUES_H_

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/sys_error.h"

namespace kvr::platform {

// Calls `get(buffer, size)` (flistxattr or fgetxattr) until the whole value
// fits. A first call into room for most values reads it at once; a larger
// one is asked its size, and may grow before it is read.
template <typename Get>
sys_error read_attribute_value(Get get, std::string* out) {
  constexpr std::size_t kFirstRoom = 256;
  out->resize(kFirstRoom);
  for (;;) {
    const ssize_t got = get(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<std::size_t>(got));
      return {};
    }
    if (errno != ERANGE) return sys_error{errno};
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return sys_error{errno};
    // Never room for nothing: a size of 0 asks the size.
    out->resize(std::max<std::size_t>(static_cast<std::size_t>(size), 1));
  }
}

// Appends to *out each attribute of `names` (NUL-ended names one after
// the other, as flistxattr gives them) that `carried(name)` takes, its
// value read by `get(name, buffer, size)` (fgetxattr); an attribute gone
// meanwhile (`gone`, the system's error for it) is passed over.
template <typename Carried, typename Get>
sys_error read_named_attributes(const std::string& names, Carried carried,
                                Get get, int gone,
                                std::vector<file_attribute>* out) {
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (!carried(name)) continue;
    std::string value;
    if (const sys_error error = read_attribute_value(
            [&get, &name](char* buffer, std::size_t size) {
              return get(name.c_str(), buffer, size);
            },
            &value);
        error.failed()) {
      if (error.code == gone) continue;
      return error;
    }
    out->push_back({name, std::move(value)});
  }
  return {};
}

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_ATTRIBUTE_VALUES_H_
