// The code page 437 glyphs this program writes, for consoles that do not use
// code page 437 themselves.

#ifndef KVR_COMMON_CP437_H_
#define KVR_COMMON_CP437_H_

#include <cstdint>

namespace kvr {

// The Unicode code point of a code page 437 byte; bytes below 0x80 are
// ASCII. A byte above 0x7F that this program never writes gives U+FFFD.
char32_t cp437_to_unicode(std::uint8_t byte);

// A plain ASCII character that stands in for the glyph of `byte` where the
// console cannot show the glyph itself.
char ascii_stand_in(std::uint8_t byte);

}  // namespace kvr

#endif  // KVR_COMMON_CP437_H_
