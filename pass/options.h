// What a pass is asked to do besides its work.

#ifndef KVR_PASS_OPTIONS_H_
#define KVR_PASS_OPTIONS_H_

#include <cstdint>

namespace kvr {

// Which backup a pass keeps of the data file as it was (cp's CONTROL).
enum class backup_control : std::uint8_t {
  none,      // none
  simple,    // KALVENOR.BAK, replacing an earlier one
  numbered,  // KALVENOR.KVR.~N~, one past the highest there
  existing,  // numbered where a numbered backup is there already, else simple
};

struct pass_options {
  bool dry_run = false;  // check and say; create and change nothing
  backup_control backup = backup_control::none;
  bool layout_check = true;   // refuse a file in the other layout
  bool folder_given = false;  // the user named the folder (-C DIR)

  bool keeps_backup() const { return backup != backup_control::none; }
};

}  // namespace kvr

#endif  // KVR_PASS_OPTIONS_H_
