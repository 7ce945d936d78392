#include "platform/terminfo_posix.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kvr::platform {
namespace {

constexpr const char* kAnsi = "\x1b[H\x1b[2J";

std::optional<terminal_entry> known(std::string clear) {
  return terminal_entry{true, std::move(clear)};
}

TEST(ClearSequence, DatabaseFirstElseTheAnsiSequenceForAnsiTerminals) {
  const std::optional<terminal_entry> no_database;
  const std::optional<terminal_entry> unknown = terminal_entry{};
  const struct {
    std::optional<terminal_entry> answer;
    const char* term;
    std::string expected;
  } cases[] = {
      // The database's word holds, without its padding.
      {known("\x1b[H\x1b[2J$<50>"), "xterm", kAnsi},
      {known("\x1b[H$<2.5*/>\x1b[J"), "kvr-slow", "\x1b[H\x1b[J"},
      {known("$<x>\x0c"), "odd", "$<x>\x0c"},  // no padding: kept as it is
      {known("\x0c"), "dumb", "\x0c"},
      {known(""), "xterm", ""},         // a terminal without the capability
      {unknown, "xterm-256color", ""},  // as today: no guess at what it is
      // Where no database library can be loaded, the name tells.
      {no_database, "xterm-256color", kAnsi},
      {no_database, "screen.xterm-256color", kAnsi},
      {no_database, "tmux-256color", kAnsi},
      {no_database, "linux", kAnsi},
      {no_database, "vt100", kAnsi},
      {no_database, "dumb", ""},
      {no_database, "", ""},
      {no_database, "hp2621", ""},
  };
  for (const auto& c : cases) {
    int asked_of = -1;
    const std::string sequence = clear_sequence_for(7, c.term, [&](int fd) {
      asked_of = fd;
      return c.answer;
    });
    EXPECT_EQ(sequence, c.expected) << c.term;
    EXPECT_EQ(asked_of, 7) << c.term;
  }
}

}  // namespace
}  // namespace kvr::platform
