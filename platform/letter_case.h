// Names compared as file systems that do not tell letter case apart
// compare them (FAT, Windows, a case-insensitive volume): ASCII letters in
// either case are the same, every other byte is itself.

#ifndef KVR_PLATFORM_LETTER_CASE_H_
#define KVR_PLATFORM_LETTER_CASE_H_

#include <algorithm>
#include <string_view>

namespace kvr::platform {

// Whether `a` and `b` are the same name but for the letter case of ASCII
// letters.
inline bool same_letters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// Whether `name` begins with `prefix`, so compared.
inline bool begins_with_letters(std::string_view name,
                                std::string_view prefix) {
  return name.size() >= prefix.size() &&
         same_letters(name.substr(0, prefix.size()), prefix);
}

// Whether `name` ends with `suffix`, so compared.
inline bool ends_with_letters(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         same_letters(name.substr(name.size() - suffix.size()), suffix);
}

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_LETTER_CASE_H_
