// UTF-8, encoded and decoded in one place: the text kvr-dump writes and
// kvr-load reads.

#ifndef KVR_FORMAT_UTF8_H_
#define KVR_FORMAT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kvr {

// The most bytes one character takes.
inline constexpr std::size_t kUtf8MaxLength = 4;

// Writes the UTF-8 bytes of `c` (at most U+10FFFF) to `out`, which has room
// for kUtf8MaxLength; answers how many.
constexpr std::size_t encode_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

inline void append_utf8(char32_t c, std::string& out) {
  char bytes[kUtf8MaxLength];
  out.append(bytes, encode_utf8(c, bytes));
}

// Whether `byte` continues a character begun before it (10xxxxxx).
inline constexpr bool is_utf8_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Decodes the character at `at` of `text` into `*c`; answers its length,
// or 0 where the bytes there are no UTF-8 (a bad or cut sequence, an
// overlong form, a surrogate, beyond U+10FFFF).
inline std::size_t decode_utf8(std::string_view text, std::size_t at,
                               char32_t* c) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[at + i]);
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    *c = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_utf8_continuation(byte(i))) return 0;
    value = (value << 6) | (byte(i) & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *c = value;
  return length;
}

}  // namespace kvr

#endif  // KVR_FORMAT_UTF8_H_
