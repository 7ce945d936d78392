#include "platform/speed_switches.h"

#include <gtest/gtest.h>

namespace kvr::platform {
namespace {

TEST(SpeedSwitches, NamedPiecesAloneAreSwitchedOff) {
  const struct {
    const char* off;
    bool writer_thread;
    bool early_write_back;
    bool text_threads;
    bool kept_memory;
  } cases[] = {
      {"", true, true, true, true},
      {"writer-thread", false, true, true, true},
      {"write-back", true, false, true, true},
      {"kept-memory", true, true, true, false},
      {"text-threads,write-back,writer-thread", false, false, false, true},
      {"writer,thread,,kernel,memory", true, true, true, true},  // no such
  };
  for (const auto& c : cases) {
    const speed_pieces pieces = speed_pieces_without(c.off);
    EXPECT_EQ(pieces.writer_thread, c.writer_thread) << c.off;
    EXPECT_EQ(pieces.early_write_back, c.early_write_back) << c.off;
    EXPECT_EQ(pieces.text_threads, c.text_threads) << c.off;
    EXPECT_EQ(pieces.kept_memory, c.kept_memory) << c.off;
  }
}

}  // namespace
}  // namespace kvr::platform
