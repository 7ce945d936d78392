// Kept apart from the rest of the platform code: <term.h> defines macros
// with common names (clear_screen, lines, columns, ...).
#include "common/terminfo_posix.h"

#include <curses.h>
#include <term.h>

namespace kvr::platform {
namespace {

std::string* g_collected = nullptr;

int collect_char(int c) {
  g_collected->push_back(static_cast<char>(c));
  return c;
}

}  // namespace

std::string terminal_clear_sequence(int tty_fd) {
  int setup_error = 0;
  if (setupterm(nullptr, tty_fd, &setup_error) != OK) return {};
  std::string sequence;
  const char* capability = tigetstr("clear");
  // tigetstr answers (char*)-1 for a name that is not a string capability.
  if (capability != nullptr && capability != reinterpret_cast<char*>(-1)) {
    g_collected = &sequence;
    tputs(capability, 1, collect_char);  // expands any padding
    g_collected = nullptr;
  }
  del_curterm(cur_term);
  return sequence;
}

}  // namespace kvr::platform
