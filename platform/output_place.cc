// The ways of writing output that every env shares unless its system has
// a better one: where a name leads, by the env's own locate and opens.

#include "platform/env.h"

namespace kvr::platform {

sys_error env::locate_output(std::string_view name, output_place* out) {
  *out = {};
  file_location location;
  if (const sys_error error = locate(name, &location); error.failed()) {
    return error;
  }
  out->path = location.path;
  if (!location.refused.empty()) {
    out->refused = location.refused;
    return {};
  }
  file_ptr opened;
  bool regular = false;
  const sys_error error = open_for_reading(out->path, &opened, &regular);
  if (is(error, error_kind::not_found)) return {};
  if (error.failed()) return error;
  out->what =
      regular ? output_place::kind::regular : output_place::kind::stream;
  return {};
}

sys_error env::open_output(const output_place& /*place*/, file_ptr* /*out*/) {
  return error_of(error_kind::not_supported);
}

sys_error env::give_copy_rights(file& copy, const access_rights& source) {
  access_rights carried;
  carried.mode = source.mode;
  carried.security = source.security;
  return copy.set_rights(carried);
}

sys_error env::sync_folder_at(std::string_view /*name*/) { return {}; }

}  // namespace kvr::platform
