#include "format/cp437.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvr {
namespace {

// Code page 437's bytes 0x80 to 0xFF as Unicode, in byte order.
constexpr std::array<char32_t, 128> kUpperHalf = {{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
}};

// What a code page 437 screen shows for the control bytes 0x00 to 0x1F.
constexpr std::array<char32_t, 32> kControlGlyphs = {{
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x18
}};
constexpr char32_t kDeleteGlyph = 0x2302;  // ⌂ for 0x7F

// The plain ASCII stand-ins for the glyphs this program writes itself (the
// banner, the progress glyphs and the messages), for a console that cannot
// show them.
struct stand_in {
  std::uint8_t byte;
  char ascii;
};

constexpr std::array<stand_in, 19> kStandIns = {{
    {0xFE, '*'},                            // square bullet
    {0xFB, 'v'},                            // check root (ticks)
    {0xB0, '.'}, {0xB1, ':'}, {0xB2, '#'},  // shades
    {0xAF, '>'},                            // right guillemet (arrows)
    {0xCD, '='},                            // double horizontal (banner rule)
    {0xD2, '+'}, {0xD6, '+'}, {0xC7, '+'}, {0xD3, '+'},
    {0xD0, '+'}, {0xBA, '|'}, {0xC4, '-'}, {0xB3, '|'},
    {0xBF, '+'}, {0xD9, '+'}, {0xC1, '+'}, {0xC2, '+'},
}};

}  // namespace

namespace {

// The upper half read the other way, by code point: every one of its code
// points lies below U+2600, in a few pages of 256, so a page table and the
// pages used (a zero for a code point with no byte) find a byte in two
// reads, with no search per character.
class by_code_point {
 public:
  static constexpr char32_t kEnd = 0x2600;

  // Made at compile time: a code point above kEnd, or more pages than
  // there is room for, fails the build.
  constexpr by_code_point() {
    for (std::int8_t& page : page_of_) page = -1;
    for (std::size_t i = 0; i < kUpperHalf.size(); ++i) {
      const char32_t c = kUpperHalf[i];
      const std::size_t page = c >> 8;
      if (page_of_[page] < 0) {
        page_of_[page] = static_cast<std::int8_t>(used_++);
      }
      pages_[static_cast<std::size_t>(page_of_[page])][c & 0xFF] =
          static_cast<std::uint8_t>(0x80 + i);
    }
  }

  constexpr int byte_of(char32_t c) const {
    if (c >= kEnd) return -1;
    const int page = page_of_[c >> 8];
    if (page < 0) return -1;
    const std::uint8_t byte = pages_[static_cast<std::size_t>(page)][c & 0xFF];
    return byte == 0 ? -1 : byte;
  }

 private:
  std::array<std::int8_t, kEnd / 256> page_of_{};
  // More pages than the upper half uses (seven).
  std::array<std::array<std::uint8_t, 256>, 8> pages_{};
  std::size_t used_ = 0;
};

}  // namespace

int unicode_to_cp437(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  static constexpr by_code_point kTable;
  return kTable.byte_of(c);
}

char32_t cp437_to_unicode(std::uint8_t byte) {
  if (byte < 0x80) return byte;
  return kUpperHalf[byte - 0x80];
}

char ascii_stand_in(std::uint8_t byte) {
  if (byte < 0x80) return static_cast<char>(byte);
  for (const stand_in& s : kStandIns) {
    if (s.byte == byte) return s.ascii;
  }
  return '?';
}

char32_t cp437_screen_glyph(std::uint8_t byte) {
  if (byte < kControlGlyphs.size()) return kControlGlyphs[byte];
  if (byte == 0x7F) return kDeleteGlyph;
  return cp437_to_unicode(byte);
}

std::string hex_byte(std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {'0', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
}

int control_byte_of_glyph(char32_t c) {
  if (c == kDeleteGlyph) return 0x7F;
  for (std::size_t byte = 1; byte < kControlGlyphs.size(); ++byte) {
    if (kControlGlyphs[byte] == c) return static_cast<int>(byte);
  }
  return -1;
}

}  // namespace kvr
