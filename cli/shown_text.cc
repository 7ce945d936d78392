#include "cli/shown_text.h"

#include <cstdint>

#include "format/utf8.h"

namespace kvr {
namespace {

void append_octal(std::uint8_t byte, std::string& out) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string escaped_for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[at++];
      continue;
    }
    if (byte == '\n' || byte == '\r' || byte == '\t') {
      out += '\\';
      out += byte == '\n' ? 'n' : byte == '\r' ? 'r' : 't';
      ++at;
      continue;
    }
    // A half of a surrogate pair alone (ED A0 80 to ED BF BF), as a
    // Windows name carries it: by its value.
    if (byte == 0xED && at + 2 < text.size() &&
        (static_cast<std::uint8_t>(text[at + 1]) & 0xE0) == 0xA0 &&
        (static_cast<std::uint8_t>(text[at + 2]) & 0xC0) == 0x80) {
      const unsigned half =
          0xD000u | (static_cast<std::uint8_t>(text[at + 1]) & 0x3Fu) << 6 |
          (static_cast<std::uint8_t>(text[at + 2]) & 0x3Fu);
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\u";
      for (const int shift : {12, 8, 4, 0}) out += kHex[(half >> shift) & 0xF];
      at += 3;
      continue;
    }
    char32_t c = 0;
    const std::size_t length = byte >= 0x80 ? decode_utf8(text, at, &c) : 0;
    // The C1 controls, U+0080 to U+009F, act on a terminal too.
    const bool c1 = length == 2 && c < 0xA0;
    if (length == 0 || c1) {
      const std::size_t escaped = c1 ? 2 : 1;
      for (std::size_t i = 0; i < escaped; ++i) {
        append_octal(static_cast<std::uint8_t>(text[at + i]), out);
      }
      at += escaped;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace kvr
