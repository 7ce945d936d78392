// The outcome of an operation of the shared core: success, or what failed
// together with the system's reason for it.

#ifndef KVR_PLATFORM_STATUS_H_
#define KVR_PLATFORM_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sys_error.h"

namespace kvr {

// What can go wrong in a pass. Each has its own console message.
enum class failure : std::uint8_t {
  none,
  temp_not_created,
  data_missing,
  data_in_use,
  data_unreadable,
  too_many_records,
  input_refused,  // the program's profile refused the file; says why
  temp_unwritable,
  data_not_replaced,
  data_changed,       // another program changed the data file during the pass
  backup_unwritable,  // KALVENOR.BAK could not be made
  numbered_backup_unwritable,  // KALVENOR.KVR.~N~ could not be made
  interrupted,        // the user asked the process to end; no message
  out_of_memory,      // the pass could not have the memory it needs
};

class status {
 public:
  static status ok() { return status(failure::none, {}); }
  static status fail(failure what) { return status(what, {}); }
  // The reason is the system's own text for `error`.
  static status fail(failure what, sys_error error);
  // The profile refuses the data file; `subject` is the message's text.
  static status refuse(std::string_view subject) {
    return status(failure::input_refused, std::string(subject));
  }

  // The same outcome, with `detail` to tell on standard error: which file
  // or step it was, and why, where the message alone does not say.
  status with_detail(std::string detail) && {
    detail_ = std::move(detail);
    return std::move(*this);
  }

  // The same, with `hint` as its detail: the one line that tells the user
  // what to do, which stays where everything else is kept quiet.
  status with_hint(std::string hint) && {
    detail_ = std::move(hint);
    hint_ = true;
    return std::move(*this);
  }

  // The same failure told as `what`, with its reason and detail.
  status told_as(failure what) && {
    what_ = what;
    return std::move(*this);
  }

  bool is_ok() const { return what_ == failure::none; }
  failure what() const { return what_; }
  // The system's reason, empty when there is none; for a refused file,
  // the refusal's text.
  const std::string& reason() const { return reason_; }
  // One line for standard error, without its line end; often empty.
  const std::string& detail() const { return detail_; }
  // Whether the detail is a hint (with_hint).
  bool detail_is_hint() const { return hint_; }

 private:
  status(failure what, std::string reason)
      : what_(what), reason_(std::move(reason)) {}

  failure what_;
  std::string reason_;
  std::string detail_;
  bool hint_ = false;
};

// The process exit status for the outcome of a pass: 0 after a completed
// pass, 1 when the data file cannot be opened, 2 for every other failure.
int exit_status_for(const status& outcome);

}  // namespace kvr

#endif  // KVR_PLATFORM_STATUS_H_
