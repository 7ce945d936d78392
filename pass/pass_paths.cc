/*
 * Builds the paths of a pass's files by joining fixed names to the data file's folder, and turns
 * numbered backup names into numbers and back, by string work alone.
 */
#include "pass/pass_paths.h"

#include <algorithm>

namespace kvr {
namespace {

std::string in_folder(const std::string& folder, std::string_view name) {
  // The current folder adds no "./", so the temporary file there is plain "KALVENOR.TMP".
  if (folder == ".") return std::string(name);
  std::string path = folder;
  if (!path.ends_with('/') && !path.ends_with('\\')) path += '/';
  path += name;
  return path;
}

}  // namespace

pass_paths paths_for(const platform::file_location& data) {
  // Filled by position: the order must stay that of the fields of pass_paths, all strings.
  return {data.path, in_folder(data.folder, kTempFileName), data.folder,
          in_folder(data.folder, kBackupTempFileName),
          in_folder(data.folder, kBackupFileName)};
}

std::string beside_data(const pass_paths& paths, std::string_view name) {
  return in_folder(paths.folder, name);
}

unsigned long numbered_backup_number(std::string_view name) {
  const std::size_t prefix = kNumberedBackupPrefix.size();
  // At least one character must stand between prefix and closing tilde, so digits[0] below exists.
  if (name.size() < prefix + 2 || !name.ends_with('~') ||
      !platform::begins_with_letters(name, kNumberedBackupPrefix)) {
    return 0;
  }
  const std::string_view digits = name.substr(prefix, name.size() - prefix - 1);
  // A leading zero makes another name for a number: none of ours.
  if (digits.size() > 9 || digits[0] == '0') return 0;
  // At most nine digits get here, so the number cannot pass kHighestBackupNumber or overflow.
  unsigned long number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return number;
}

std::string numbered_backup_name(unsigned long number) {
  return std::string(kNumberedBackupPrefix) + std::to_string(number) + "~";
}

std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace kvr
