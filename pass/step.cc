/*
 * Builds the failure statuses a pass returns, each a failure kind with a one-line detail for the
 * user. The two functions that call the system for a step pass its error through failed_at, so
 * their messages share one shape; the two for a file in use write their own text, without a system
 * error.
 */
#include "pass/step.h"

#include "pass/pass_paths.h"

namespace kvr {

status failed_at(failure what, sys_error error, std::string_view step) {
  std::string detail(step);
  detail += " failed (";
  detail += describe(error);
  detail += ')';
  return status::fail(what, error).with_detail(std::move(detail));
}

status in_use_by_another_run(std::string_view path) {
  return status::fail(failure::data_in_use)
      .with_detail(std::string(file_name_of(path)) +
                   " is in use by another run");
}

// Both answers are data_in_use; only the detail tells a run of these tools from another program.
status held_elsewhere(platform::env& files, std::string_view path) {
  if (files.locked_by_another_run(path)) return in_use_by_another_run(path);
  const std::string name(file_name_of(path));
  return status::fail(failure::data_in_use)
      .with_detail("another program holds " + name +
                   " open; it is left as "
                   "it is: close that program, then run again");
}

// *same starts false, so a lookup that fails before setting it never reads as a match.
status look_whether_names(platform::env& files, const std::string& name,
                          platform::file& f, failure what,
                          std::string_view step, bool* same) {
  *same = false;
  if (const sys_error error = files.names(name, f, same); error.failed()) {
    return failed_at(what, error, step);
  }
  return status::ok();
}

// Failing to read the rights is data_unreadable whatever target_failure is, and returns before
// target is touched.
status carry_rights(platform::file& data, platform::file& target,
                    failure target_failure, std::string_view target_name) {
  const std::string data_name(kDataFileName);
  platform::access_rights rights;
  if (const sys_error error = data.rights(&rights); error.failed()) {
    return failed_at(failure::data_unreadable, error,
                     "reading the permissions of " + data_name);
  }
  if (const sys_error error = target.set_rights(rights); error.failed()) {
    return failed_at(target_failure, error,
                     "giving " + std::string(target_name) +
                         " the permissions of " + data_name);
  }
  return status::ok();
}

}  // namespace kvr
