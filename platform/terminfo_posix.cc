// The terminal database's library is loaded at run time, not linked: most
// runs never clear a screen and need not map it, and a system may have no
// such library to link (macOS ships one, but no header or stub for it).
#include "platform/terminfo_posix.h"

#include <array>
#include <cctype>
#include <cstdlib>

#include "platform/shared_library.h"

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

// Whether a terminal of this name takes the ANSI (ECMA-48) sequences: the
// terminal emulators of today and the consoles of the systems the tools
// run on. A name not listed (dumb, a printing terminal, an old one of its
// own kind) gets nothing rather than bytes it may show as text.
bool takes_ansi_sequences(std::string_view term) {
  static constexpr std::array<std::string_view, 20> kFamilies = {
      "xterm",     "screen", "tmux", "rxvt",    "vt100", "vt102",   "vt220",
      "vt320",     "linux",  "ansi", "cygwin",  "putty", "konsole", "gnome",
      "alacritty", "kitty",  "foot", "wezterm", "iterm", "nsterm"};
  for (const std::string_view family : kFamilies) {
    if (term.starts_with(family)) return true;
  }
  return false;
}

constexpr std::string_view kAnsiClear = "\x1b[H\x1b[2J";

// The parts of the terminal database's library a clear needs, with the
// types ncurses gives them (TERMINAL* as an opaque pointer).
struct terminfo_library {
  int (*setupterm)(const char*, int, int*) = nullptr;
  char* (*tigetstr)(const char*) = nullptr;
  void* (*set_curterm)(void*) = nullptr;
  int (*del_curterm)(void*) = nullptr;
};

// The names the library goes by, the system's own first; the array is as
// long as each system's list, so that no name in it is empty.
constexpr const char* kLibraryNames[] = {
#ifdef __APPLE__
    "/usr/lib/libncurses.5.4.dylib",
    "libncurses.dylib",
#else
    "libtinfo.so.6", "libncursesw.so.6", "libncurses.so.6",
#endif
    "libtinfo.so.5",
    "libncurses.so.5",
    "libtinfow.so",
    "libncurses.so"};

// The library, loaded once; nullptr where none can be loaded.
const terminfo_library* loaded_library() {
  std::string why;
  return calls_found_once<terminfo_library>(
      [](terminfo_library* library) -> std::string {
        std::string not_loaded;
        void* handle = load_shared_library(kLibraryNames, &not_loaded);
        const bool found = handle != nullptr &&
                           find_shared_library_function(handle, "setupterm",
                                                        &library->setupterm) &&
                           find_shared_library_function(handle, "tigetstr",
                                                        &library->tigetstr) &&
                           find_shared_library_function(
                               handle, "set_curterm", &library->set_curterm) &&
                           find_shared_library_function(handle, "del_curterm",
                                                        &library->del_curterm);
        return found ? std::string() : "no terminal database library";
      },
      &why);
}

std::optional<terminal_entry> ask_system_database(int tty_fd) {
  const terminfo_library* library = loaded_library();
  if (library == nullptr) return std::nullopt;
  terminal_entry entry;
  int setup_error = 0;
  if (library->setupterm(nullptr, tty_fd, &setup_error) != 0) return entry;
  entry.known = true;
  const char* capability = library->tigetstr("clear");
  // tigetstr answers (char*)-1 for a name that is not a string capability.
  if (capability != nullptr && capability != reinterpret_cast<char*>(-1)) {
    entry.clear = capability;
  }
  library->del_curterm(library->set_curterm(nullptr));
  return entry;
}

}  // namespace

std::string clear_sequence_for(int tty_fd, std::string_view term,
                               const terminal_database& database) {
  if (const std::optional<terminal_entry> entry = database(tty_fd)) {
    return entry->known ? without_padding(entry->clear) : std::string();
  }
  return takes_ansi_sequences(term) ? std::string(kAnsiClear) : std::string();
}

std::string terminal_clear_sequence(int tty_fd) {
  const char* term = std::getenv("TERM");
  return clear_sequence_for(tty_fd, term != nullptr ? term : "",
                            ask_system_database);
}

}  // namespace kvr::platform
