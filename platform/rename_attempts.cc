#include "platform/rename_attempts.h"

namespace kvr::platform {

sys_error rename_while_unchanged(rename_steps& steps, int most_waits,
                                 sys_error changed) {
  // The last refused rename: what is answered when the time is up, since
  // it says more than a scanner's hold on the last look.
  sys_error refused;
  for (int waits = 0;; ++waits) {
    sys_error held;
    const look_result look = steps.look_again(&held);
    if (look == look_result::changed) return changed;
    if (look == look_result::as_read) {
      refused = steps.rename();
      if (refused.ok()) return {};
      if (!steps.held_a_moment(refused)) return refused;
    }
    if (waits >= most_waits) return refused.failed() ? refused : held;
    steps.wait();
  }
}

}  // namespace kvr::platform
