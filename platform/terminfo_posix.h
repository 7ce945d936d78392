// The terminal's own sequence for clearing the screen.

#ifndef KVR_PLATFORM_TERMINFO_POSIX_H_
#define KVR_PLATFORM_TERMINFO_POSIX_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kvr::platform {

// What the terminal database says of the terminal: its "clear" capability
// as stored (empty where it has none), or nothing where the terminal is
// unknown to it.
struct terminal_entry {
  bool known = false;
  std::string clear;
};

// Asks the system's terminal database of the terminal open on a
// descriptor; nothing where no database library can be loaded.
using terminal_database =
    std::function<std::optional<terminal_entry>(int tty_fd)>;

// The bytes that clear the screen of the terminal open on `tty_fd`, named
// `term` (TERM), and home its cursor: the database's capability without its
// padding; where the system has no database library, the ANSI sequence for
// a terminal whose name says it takes ANSI sequences. Empty where neither
// tells.
std::string clear_sequence_for(int tty_fd, std::string_view term,
                               const terminal_database& database);

// The same from the system's terminal database (terminfo), whose library
// is loaded the first time a screen is cleared, not at every start.
std::string terminal_clear_sequence(int tty_fd);

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_TERMINFO_POSIX_H_
