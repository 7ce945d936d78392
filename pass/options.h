// What a pass is asked to do besides its work.

#ifndef KVR_PASS_OPTIONS_H_
#define KVR_PASS_OPTIONS_H_

namespace kvr {

struct pass_options {
  bool dry_run = false;       // check and say; create and change nothing
  bool backup = false;        // keep the old data file as KALVENOR.BAK
  bool layout_check = true;   // refuse a file in the other layout
  bool folder_given = false;  // the user named the folder (-C DIR)
};

}  // namespace kvr

#endif  // KVR_PASS_OPTIONS_H_
