// The names a pass gives its files, and where they are: the data file (the
// file a link named KALVENOR.KVR points to, or KALVENOR.KVR itself), and
// its temporary file and backup beside it, in its folder.

#ifndef KVR_PASS_PASS_PATHS_H_
#define KVR_PASS_PASS_PATHS_H_

#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/letter_case.h"

namespace kvr {

inline constexpr std::string_view kDataFileName = "KALVENOR.KVR";
inline constexpr std::string_view kTempFileName = "KALVENOR.TMP";
// The old data file kept by --backup, under the name the DOS programs gave
// theirs, and the name it is made under before it replaces an earlier one.
inline constexpr std::string_view kBackupFileName = "KALVENOR.BAK";
inline constexpr std::string_view kBackupTempFileName = "KALVENOR.BKT";
// Numbered backups (--backup=numbered) are KALVENOR.KVR.~1~, ~2~, ...
inline constexpr std::string_view kNumberedBackupPrefix = "KALVENOR.KVR.~";

struct pass_paths {
  std::string data;
  std::string temp;
  std::string folder;
  std::string backup_temp;  // the backup before it is renamed into place
  std::string backup;
};

// The paths of a data file found at `data`.
pass_paths paths_for(const platform::file_location& data);

// The paths of KALVENOR.KVR in the current folder, before it is found.
inline pass_paths paths_here() {
  return paths_for({std::string(kDataFileName), ".", ""});
}

// The highest number a numbered backup is given.
inline constexpr unsigned long kHighestBackupNumber = 999999999;

// The number of a numbered backup's name ("KALVENOR.KVR.~12~" is 12, in
// any letter case), or 0 where `name` is none.
unsigned long numbered_backup_number(std::string_view name);

// The name of the numbered backup `number`.
std::string numbered_backup_name(unsigned long number);

// `name` beside the data file of `paths`, in its folder.
std::string beside_data(const pass_paths& paths, std::string_view name);

// The last part of a path: the name a message gives a file.
std::string_view file_name_of(std::string_view path);

// Whether `a` and `b` are the same name but for the letter case of ASCII
// letters: the same entry where names do not tell letter case apart.
using platform::same_letters;

}  // namespace kvr

#endif  // KVR_PASS_PASS_PATHS_H_
