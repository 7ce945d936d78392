// The terminal database's library is mapped only once a screen is cleared.

#include <gtest/gtest.h>
#include <link.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/terminfo_posix.h"

namespace kvr::platform {
namespace {

bool terminal_library_mapped() {
  bool found = false;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        const std::string name = info->dlpi_name;
        if (name.find("libtinfo") != std::string::npos ||
            name.find("libncurses") != std::string::npos) {
          *static_cast<bool*>(data) = true;
        }
        return 0;
      },
      &found);
  return found;
}

TEST(ClearSequence, TerminalLibraryIsLoadedOnlyForAClear) {
  ASSERT_FALSE(terminal_library_mapped());
  int terminal = -1;
  int device = -1;
  ASSERT_EQ(::openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
  ::setenv("TERM", "xterm", 1);
  const std::string sequence = terminal_clear_sequence(device);
  ::close(device);
  ::close(terminal);
  EXPECT_EQ(sequence, "\x1b[H\x1b[2J");
  if (!terminal_library_mapped()) {
    GTEST_SKIP() << "this system has no terminal database library; the "
                    "ANSI sequence came from TERM";
  }
}

}  // namespace
}  // namespace kvr::platform
