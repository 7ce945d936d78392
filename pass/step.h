// How a step of a pass that failed is told, the same in every part of the
// pass: what failed, the system's reason, and which step it was.

#ifndef KVR_PASS_STEP_H_
#define KVR_PASS_STEP_H_

#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace kvr {

// A failure of `what` with the system's reason `error`, at `step`
// ("writing KALVENOR.TMP"), which standard error names: "writing
// KALVENOR.TMP failed (No space left on device)", the shape of every line
// that gives a reason.
status failed_at(failure what, sys_error error, std::string_view step);

// The outcome of a pass the user asked to stop.
inline status stopped() { return status::fail(failure::interrupted); }

// Another run holds the file at `path`.
status in_use_by_another_run(std::string_view path);

// Another program holds the file at `path` open so that this one may not
// use it (found by `files`): another run of these tools, or any other
// program, as the file says.
status held_elsewhere(platform::env& files, std::string_view path);

// Looks whether `name` still refers to the open file `f` (another program
// may have put a file of its own there meanwhile), in *same. A failure to
// look is `what` failing at `step`.
status look_whether_names(platform::env& files, const std::string& name,
                          platform::file& f, failure what,
                          std::string_view step, bool* same);

// Gives `target` (named `target_name` in a message) the rights of the data
// file `data`; a failure to give them is `target_failure`'s.
status carry_rights(platform::file& data, platform::file& target,
                    failure target_failure, std::string_view target_name);

}  // namespace kvr

#endif  // KVR_PASS_STEP_H_
