// The terminal's own sequence for clearing the screen, from terminfo.

#ifndef KVR_PLATFORM_TERMINFO_POSIX_H_
#define KVR_PLATFORM_TERMINFO_POSIX_H_

#include <string>

namespace kvr::platform {

// The bytes that clear the screen of the terminal open on `tty_fd` and home
// its cursor, as terminfo describes the terminal named by TERM; empty when
// the terminal is unknown or has no such capability.
std::string terminal_clear_sequence(int tty_fd);

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_TERMINFO_POSIX_H_
