/*
 * Builds a failed status's reason from the system's error text, empty for a success code, and maps
 * outcomes to exit statuses.
 */
#include "platform/status.h"

namespace kvr {

status status::fail(failure what, sys_error error) {
  return status(what, error.failed() ? describe(error) : std::string());
}

int exit_status_for(const status& outcome) {
  switch (outcome.what()) {
    case failure::none:
      return 0;
    case failure::data_missing:
      return 1;
    default:
      return 2;
  }
}

}  // namespace kvr
