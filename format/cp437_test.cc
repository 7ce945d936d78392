#include "format/cp437.h"

#include <gtest/gtest.h>

#include <map>

namespace kvr {
namespace {

// Every code point, U+0000 to U+10FFFF, finds the byte whose code point it
// is, and every other finds none: the reverse lookup is the forward table
// read the other way, whole.
TEST(Cp437, EveryCodePointFindsItsByteOrNone) {
  std::map<char32_t, int> byte_of;
  for (int byte = 0; byte < 256; ++byte) {
    byte_of[cp437_to_unicode(static_cast<std::uint8_t>(byte))] = byte;
  }
  ASSERT_EQ(byte_of.size(), 256u);
  int mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const auto found = byte_of.find(c);
    const int expected = found == byte_of.end() ? -1 : found->second;
    if (unicode_to_cp437(c) != expected) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace kvr
