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
  } cases[] = {
      {"", true, true, true},
      {"writer-thread", false, true, true},
      {"write-back", true, false, true},
      {"text-threads,write-back,writer-thread", false, false, false},
      {"writer,thread,,kernel", true, true, true},  // no such pieces
  };
  for (const auto& c : cases) {
    const speed_pieces pieces = speed_pieces_without(c.off);
    EXPECT_EQ(pieces.writer_thread, c.writer_thread) << c.off;
    EXPECT_EQ(pieces.early_write_back, c.early_write_back) << c.off;
    EXPECT_EQ(pieces.text_threads, c.text_threads) << c.off;
  }
}

}  // namespace
}  // namespace kvr::platform
