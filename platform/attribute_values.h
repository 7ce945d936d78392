// Reading a value the system hands out by size (an attribute's names or
// its value), shared by each system's attribute code.

#ifndef KVR_PLATFORM_ATTRIBUTE_VALUES_H_
#define KVR_PLATFORM_ATTRIBUTE_VALUES_H_

#include <sys/types.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/env.h"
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
