// Code page 437, the character set of the records' strings and of the
// program's own console text, for consoles and outputs that do not use it.

#ifndef KVR_FORMAT_CP437_H_
#define KVR_FORMAT_CP437_H_

#include <cstdint>
#include <string>

namespace kvr {

// The Unicode code point of a code page 437 byte; bytes below 0x80 are
// ASCII (control bytes included).
char32_t cp437_to_unicode(std::uint8_t byte);

// The code page 437 byte whose cp437_to_unicode is `c`, or -1 where code
// page 437 has none: the same table read the other way.
int unicode_to_cp437(char32_t c);

// The glyph a code page 437 screen shows for a control byte (0x01 to 0x1F
// and 0x7F: ☺ ☻ ♥ ... ← ... ⌂), where showing the byte itself would
// control the terminal; other bytes as cp437_to_unicode has them.
char32_t cp437_screen_glyph(std::uint8_t byte);

// The control byte (0x01 to 0x1F, 0x7F) whose screen glyph is `c`, or -1
// where `c` is none of those glyphs: how a spreadsheet's text, which holds
// the glyphs in place of the bytes, is read back. No glyph is a code page
// 437 character of its own, so the two readings never meet.
int control_byte_of_glyph(char32_t c);

// A byte as a message names it, for one that shows as no character of its
// own (a control byte, a byte that is no UTF-8): "0x1B".
std::string hex_byte(std::uint8_t byte);

// A plain ASCII character that stands in for the glyph of `byte` where the
// console cannot show the glyph itself: a look-alike for the glyphs the
// program writes, '?' for the others.
char ascii_stand_in(std::uint8_t byte);

}  // namespace kvr

#endif  // KVR_FORMAT_CP437_H_
