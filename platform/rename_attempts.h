// The attempts of a rename over a data file the pass no longer holds open:
// where a rename through the pass's own handle is refused, another program
// may delete, move or replace the data file between the pass's last look
// and the rename. So each attempt looks first: the file is opened again by
// its name and compared with what the pass read, and the rename is made
// only while it is still that file. A deletion, move or replacement by
// another program stands.
//
// The steps are the system's (one file per platform makes them); the order
// is here, in one place, so that a test can follow it call by call.

#ifndef KVR_PLATFORM_RENAME_ATTEMPTS_H_
#define KVR_PLATFORM_RENAME_ATTEMPTS_H_

#include "platform/sys_error.h"

namespace kvr::platform {

// What a look at the data file, opened again by its name, found.
enum class look_result {
  as_read,  // the file the pass read, its size and times unchanged
  changed,  // another file, or the same one written, moved away or removed
  held,     // another program holds it a moment (a scanner): look again
};

class rename_steps {
 public:
  virtual ~rename_steps() = default;
  // Opens the data file again by its name, compares it with what the pass
  // read, and closes it. `*held_error` is the system's answer for `held`.
  virtual look_result look_again(sys_error* held_error) = 0;
  // One attempt of the rename itself.
  virtual sys_error rename() = 0;
  // Whether a failed rename is another program holding a file a moment.
  virtual bool held_a_moment(sys_error error) const = 0;
  // Waits one step before the next attempt.
  virtual void wait() = 0;
};

// Looks, then renames, until the rename succeeds, fails for a reason that
// does not pass, the look finds the file changed (answered as `changed`),
// or `most_waits` steps have been waited.
sys_error rename_while_unchanged(rename_steps& steps, int most_waits,
                                 sys_error changed);

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_RENAME_ATTEMPTS_H_
