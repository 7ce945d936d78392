/*
 * Derives a pass's paths from where the data file was found, and compares or shortens names as
 * plain text, without touching the disk.
 */
#include "pass/pass_paths.h"

#include <algorithm>

namespace kvr {
namespace {

// `name` in the folder of the data file.
std::string beside_data(const platform::file_location& data,
                        std::string_view name) {
  // Gives "KALVENOR.TMP" rather than "./KALVENOR.TMP".
  if (data.folder == ".") return std::string(name);
  std::string path = data.folder;
  if (!path.ends_with('/') && !path.ends_with('\\')) path += '/';
  path += name;
  return path;
}

}  // namespace

pass_paths paths_for(const platform::file_location& data) {
  // Positional, in pass_paths' member order: all are strings, so a swap would still compile.
  return {data.path, beside_data(data, kTempFileName), data.folder,
          beside_data(data, kBackupTempFileName),
          beside_data(data, kBackupFileName)};
}

std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  // A view into `path`, empty when `path` ends in a separator.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool same_letters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // Equal sizes first, or std::equal could read past the end of `b`.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace kvr
