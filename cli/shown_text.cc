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
