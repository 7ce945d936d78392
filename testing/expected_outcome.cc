#include "testing/expected_outcome.h"

namespace kvr::testing {
namespace {

failure on_temp(const failing_call& call) {
  switch (call.action) {
    case call_action::create:
      return call.held_elsewhere ? failure::data_in_use
                                 : failure::temp_not_created;
    // Only a privileged process may give a file away; the permission bits
    // are what keeps the records private. A file system that keeps no
    // permission bits leaves the new file owner-only, no more open than
    // the old one.
    case call_action::set_owner:
      return failure::none;
    case call_action::set_mode:
      return call.unsupported ? failure::none : failure::temp_unwritable;
    case call_action::rename:
      return failure::data_not_replaced;
    default:
      return failure::temp_unwritable;
  }
}

failure on_data(const failing_call& call) {
  switch (call.action) {
    // A data file another program holds is in use; one that cannot be
    // found or opened for any other reason is missing.
    case call_action::find:
      return call.held_elsewhere ? failure::data_in_use : failure::data_missing;
    case call_action::rename:
      return failure::data_not_replaced;
    default:
      return failure::data_unreadable;
  }
}

// Looking for, or clearing, what a killed backup run left is no step that
// can fail: the backup is made anew.
failure on_backup_temp(const failing_call& call) {
  switch (call.action) {
    case call_action::find:
    case call_action::look:
    case call_action::remove:
      return failure::none;
    default:
      return failure::backup_unwritable;
  }
}

}  // namespace

failure expected_failure(const failing_call& call) {
  if (call.retried) return failure::none;
  switch (call.action) {
    // Asking for early write-back is a hint: the final sync decides. A
    // close comes once the pass is done with a file (the old data file's
    // once it has been replaced). A lock the file system cannot take lets
    // the pass go on as without it, and says so; the temporary file it has
    // just created is its own, locked or not.
    case call_action::write_back:
    case call_action::close:
    case call_action::lock:
      return failure::none;
    // Without a second name for the backup, it is copied instead.
    case call_action::link:
      return failure::none;
    default:
      break;
  }
  switch (call.subject) {
    case call_subject::data:
      return on_data(call);
    case call_subject::temp:
      return on_temp(call);
    // Whether KALVENOR.BAK is the data file already is only looked at.
    case call_subject::backup:
      return call.action == call_action::look ? failure::none
                                              : failure::backup_unwritable;
    case call_subject::backup_temp:
      return on_backup_temp(call);
    // The folder's sync after the rename, and console output, never change
    // the outcome.
    case call_subject::folder:
    case call_subject::console:
      return failure::none;
  }
  return failure::none;
}

std::string expected_message(failure what, std::string_view reason) {
  std::string_view subject;
  switch (what) {
    case failure::data_missing:
      return "\n \xFE KALVENOR.KVR missing .. \n";
    case failure::temp_not_created:
      subject = "KALVENOR.TMP cannot be created";
      break;
    case failure::data_in_use:
      subject = "KALVENOR.KVR is in use";
      break;
    case failure::data_unreadable:
      subject = "KALVENOR.KVR cannot be read";
      break;
    case failure::temp_unwritable:
    case failure::out_of_memory:
      subject = "KALVENOR.TMP cannot be written";
      break;
    case failure::data_not_replaced:
      subject = "KALVENOR.KVR cannot be replaced";
      break;
    case failure::backup_unwritable:
      subject = "KALVENOR.BAK cannot be written";
      break;
    default:
      return "";
  }
  std::string message = "\n \xFE ";
  message += subject;
  if (!reason.empty()) {
    message += " (";
    message += reason;
    message += ')';
  }
  message += " .. \n";
  return message;
}

}  // namespace kvr::testing
