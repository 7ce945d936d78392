// Kept apart from the rest of the platform code: <term.h> defines macros
// with common names (clear_screen, lines, columns, ...).
#include "platform/terminfo_posix.h"

#include <curses.h>
#include <term.h>

#include <cctype>
#include <string_view>

namespace kvr::platform {
namespace {

// The length of a padding request "$<5>", "$<2.5*/>" at the start of `rest`,
// 0 if there is none there.
std::size_t padding_length(std::string_view rest) {
  if (!rest.starts_with("$<")) return 0;
  std::size_t at = 2;
  bool digits = false;
  while (at < rest.size() &&
         (std::isdigit(static_cast<unsigned char>(rest[at])) != 0 ||
          rest[at] == '.')) {
    digits = true;
    ++at;
  }
  while (at < rest.size() && (rest[at] == '*' || rest[at] == '/')) ++at;
  if (!digits || at >= rest.size() || rest[at] != '>') return 0;
  return at + 1;
}

// The capability without its padding requests. Padding asks the program to
// wait (or send filler bytes) for terminals of old; a modern terminal needs
// none, and a pass must never sleep with its files open.
std::string without_padding(std::string_view capability) {
  std::string out;
  for (std::size_t at = 0; at < capability.size();) {
    if (const std::size_t skip = padding_length(capability.substr(at))) {
      at += skip;
    } else {
      out.push_back(capability[at++]);
    }
  }
  return out;
}

}  // namespace

std::string terminal_clear_sequence(int tty_fd) {
  int setup_error = 0;
  if (setupterm(nullptr, tty_fd, &setup_error) != OK) return {};
  std::string sequence;
  const char* capability = tigetstr("clear");
  // tigetstr answers (char*)-1 for a name that is not a string capability.
  if (capability != nullptr && capability != reinterpret_cast<char*>(-1)) {
    sequence = without_padding(capability);
  }
  del_curterm(cur_term);
  return sequence;
}

}  // namespace kvr::platform
