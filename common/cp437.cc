#include "common/cp437.h"

#include <array>

namespace kvr {
namespace {

struct glyph {
  std::uint8_t byte;
  char32_t unicode;
  char ascii;
};

// Every byte above 0x7F in the banner, the progress glyphs and the messages.
constexpr std::array<glyph, 19> kGlyphs = {{
    {0xFE, U'\u25A0', '*'},  // square bullet
    {0xFB, U'\u221A', 'v'},  // check root (ticks)
    {0xB0, U'\u2591', '.'},  // light shade
    {0xB1, U'\u2592', ':'},  // medium shade
    {0xB2, U'\u2593', '#'},  // dark shade
    {0xAF, U'\u00BB', '>'},  // right guillemet (arrows)
    {0xCD, U'\u2550', '='},  // double horizontal (banner rule)
    {0xD2, U'\u2565', '+'}, {0xD6, U'\u2553', '+'}, {0xC7, U'\u255F', '+'},
    {0xD3, U'\u2559', '+'}, {0xD0, U'\u2568', '+'}, {0xBA, U'\u2551', '|'},
    {0xC4, U'\u2500', '-'}, {0xB3, U'\u2502', '|'}, {0xBF, U'\u2510', '+'},
    {0xD9, U'\u2518', '+'}, {0xC1, U'\u2534', '+'}, {0xC2, U'\u252C', '+'},
}};

const glyph* find_glyph(std::uint8_t byte) {
  for (const glyph& g : kGlyphs) {
    if (g.byte == byte) return &g;
  }
  return nullptr;
}

}  // namespace

char32_t cp437_to_unicode(std::uint8_t byte) {
  if (byte < 0x80) return byte;
  const glyph* g = find_glyph(byte);
  return g != nullptr ? g->unicode : U'\uFFFD';
}

char ascii_stand_in(std::uint8_t byte) {
  if (byte < 0x80) return static_cast<char>(byte);
  const glyph* g = find_glyph(byte);
  return g != nullptr ? g->ascii : '?';
}

}  // namespace kvr
