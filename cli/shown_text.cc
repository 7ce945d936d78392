#include "cli/shown_text.h"

#include <cstdint>

namespace kvr {
namespace {

void append_octal(std::uint8_t byte, std::string& out) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

// How many bytes the UTF-8 character at the start of `text` takes, or 0
// where none begins there (a stray continuation, a cut or overlong
// sequence, a surrogate, past U+10FFFF).
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint8_t>(text[i]);
  };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  const char32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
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
    const std::size_t length = byte >= 0x80 ? utf8_length(text.substr(at)) : 0;
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    const bool c1 = length == 2 && byte == 0xC2 &&
                    static_cast<std::uint8_t>(text[at + 1]) < 0xA0;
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
