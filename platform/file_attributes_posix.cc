// Where the platform layer keeps no extended attributes (the BSDs have
// calls of their own for them, not handled yet): only the permission bits,
// owner and group are carried.

#include "platform/file_attributes.h"

namespace kvr::platform {

sys_error read_file_attributes(int, std::vector<file_attribute>* out) {
  out->clear();
  return {};
}

sys_error write_file_attributes(int, const std::vector<file_attribute>&) {
  return {};
}

}  // namespace kvr::platform
