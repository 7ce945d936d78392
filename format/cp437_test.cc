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

// The glyphs of the 32 control bytes that a text field can hold (0x01 to
// 0x1F, 0x7F) are each one's own, none is a code page 437 character, and
// each reads back to its byte; no other character does.
TEST(Cp437, ControlGlyphsReadBackToTheirBytes) {
  std::map<char32_t, int> byte_of_glyph;
  for (int byte = 1; byte < 0x80; ++byte) {
    if (byte >= 0x20 && byte != 0x7F) continue;
    const char32_t glyph = cp437_screen_glyph(static_cast<std::uint8_t>(byte));
    EXPECT_LT(unicode_to_cp437(glyph), 0) << byte;
    EXPECT_EQ(control_byte_of_glyph(glyph), byte);
    byte_of_glyph[glyph] = byte;
  }
  EXPECT_EQ(byte_of_glyph.size(), 32u);
  int others = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!byte_of_glyph.contains(c) && control_byte_of_glyph(c) >= 0) ++others;
  }
  EXPECT_EQ(others, 0);
}

}  // namespace
}  // namespace kvr
