#include "dump/record_text.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "format/coding.h"
#include "format/cp437.h"
#include "format/utf8.h"

namespace kvr::dump {
namespace {

// The UTF-8 bytes of each code page 437 byte, made once: as the byte's
// character, or as a screen shows it (a control byte as its glyph).
struct utf8_table {
  explicit utf8_table(char32_t (*character_of)(std::uint8_t)) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      const char32_t c = character_of(static_cast<std::uint8_t>(byte));
      char encoded[kUtf8MaxLength];
      length[byte] = static_cast<std::uint8_t>(encode_utf8(c, encoded));
      std::copy_n(encoded, length[byte], bytes[byte].begin());
    }
  }
  std::array<std::array<char, 3>, 256> bytes{};
  std::array<std::uint8_t, 256> length{};
};

const utf8_table& utf8() {
  static const utf8_table table(cp437_to_unicode);
  return table;
}

const utf8_table& screen_utf8() {
  static const utf8_table table(cp437_screen_glyph);
  return table;
}

// Writes text at a position in a buffer the caller made large enough.
class appender {
 public:
  explicit appender(char* at) : at_(at) {}

  char* end() const { return at_; }
  void put(char c) { *at_++ = c; }
  void put(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void put_cp437(std::uint8_t byte, const utf8_table& table = utf8()) {
    std::memcpy(at_, table.bytes[byte].data(), 3);  // the spare bytes are
    at_ += table.length[byte];                      // written over later
  }
  void put_number(int value) {
    char digits[8];
    std::size_t n = 0;
    unsigned magnitude = value < 0 ? static_cast<unsigned>(-value)
                                   : static_cast<unsigned>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) put('-');
    while (n > 0) put(digits[--n]);
  }

 private:
  char* at_;
};

// Whether a field needs quotes: for a comma or a quote, and for a line end
// where line ends are written as they are (not as their glyphs).
bool needs_csv_quotes(std::span<const std::uint8_t> text, bool line_ends) {
  return std::any_of(text.begin(), text.end(), [&](std::uint8_t b) {
    return b == ',' || b == '"' || (line_ends && (b == '\r' || b == '\n'));
  });
}

void put_json_string(appender& out, std::span<const std::uint8_t> text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  for (const std::uint8_t b : text) {
    switch (b) {
      case '"':
        out.put("\\\"");
        break;
      case '\\':
        out.put("\\\\");
        break;
      case '\b':
        out.put("\\b");
        break;
      case '\f':
        out.put("\\f");
        break;
      case '\n':
        out.put("\\n");
        break;
      case '\r':
        out.put("\\r");
        break;
      case '\t':
        out.put("\\t");
        break;
      default:
        if (b < 0x20) {
          out.put("\\u00");
          out.put(kHex[b >> 4]);
          out.put(kHex[b & 0xF]);
        } else {
          out.put_cp437(b);
        }
    }
  }
  out.put('"');
}

// Whether a spreadsheet would take a cell that begins with `first` for a
// formula, or (an apostrophe) as protected already.
bool needs_protection(std::uint8_t first) {
  return first == '=' || first == '+' || first == '-' || first == '@' ||
         first == '\t' || first == '\r' || first == '\'';
}

}  // namespace

std::span<const std::uint8_t> string_of(std::span<const std::uint8_t> record,
                                        const field& f) {
  const auto whole = record.subspan(f.offset, f.width);
  const auto* nul = static_cast<const std::uint8_t*>(
      std::memchr(whole.data(), 0, whole.size()));
  return nul == nullptr
             ? whole
             : whole.first(static_cast<std::size_t>(nul - whole.data()));
}

record_text::record_text(text_format format, std::span<const field> fields,
                         bool spreadsheet)
    : format_(format),
      fields_(fields),
      spreadsheet_(spreadsheet && format == text_format::csv) {}

std::string record_text::header() const {
  std::string out;
  if (format_ != text_format::csv) return out;
  if (spreadsheet_) out = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out += ',';
    out += fields_[i].name;
  }
  out += "\r\n";
  return out;
}

char* record_text::write_record(std::span<const std::uint8_t> record,
                                char* out) const {
  return format_ == text_format::csv ? write_csv(record, out)
                                     : write_json(record, out);
}

char* record_text::write_csv(std::span<const std::uint8_t> record,
                             char* out) const {
  appender text(out);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) text.put(',');
    if (is_number(fields_[i])) {
      const std::int16_t number = decode_signed16(record.data());
      if (spreadsheet_ && number < 0) text.put('\'');
      text.put_number(number);
      continue;
    }
    const auto value = string_of(record, fields_[i]);
    const bool quoted = needs_csv_quotes(value, !spreadsheet_);
    if (quoted) text.put('"');
    if (spreadsheet_ && !value.empty() && needs_protection(value[0])) {
      text.put('\'');
    }
    // A spreadsheet gets no control byte, which it would change (a CR
    // into a LF, a tab into spaces): each is the glyph a DOS screen showed
    // for it, which kvr-load --spreadsheet takes back to its byte.
    const utf8_table& table = spreadsheet_ ? screen_utf8() : utf8();
    for (const std::uint8_t b : value) {
      if (b == '"') text.put('"');  // doubled inside quotes
      text.put_cp437(b, table);
    }
    if (quoted) text.put('"');
  }
  text.put("\r\n");
  return text.end();
}

char* record_text::write_json(std::span<const std::uint8_t> record,
                              char* out) const {
  appender text(out);
  text.put('{');
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    text.put(i == 0 ? "\"" : ",\"");
    text.put(fields_[i].name);
    text.put("\":");
    if (is_number(fields_[i])) {
      text.put_number(decode_signed16(record.data()));
    } else {
      put_json_string(text, string_of(record, fields_[i]));
    }
  }
  text.put("}\n");
  return text.end();
}

std::string field_text(std::span<const std::uint8_t> record, const field& f) {
  if (is_number(f)) return std::to_string(decode_signed16(record.data()));
  std::string text(6 * f.width + 2, '\0');
  appender out(text.data());
  put_json_string(out, string_of(record, f));
  text.resize(static_cast<std::size_t>(out.end() - text.data()));
  return text;
}

std::string cell_text(std::span<const std::uint8_t> record, const field& f) {
  if (is_number(f)) return std::to_string(decode_signed16(record.data()));
  const utf8_table& table = screen_utf8();
  std::string text;
  for (const std::uint8_t b : string_of(record, f)) {
    text.append(table.bytes[b].data(), table.length[b]);
  }
  return text;
}

bool same_field(std::span<const std::uint8_t> a,
                std::span<const std::uint8_t> b, const field& f) {
  if (is_number(f))
    return decode_signed16(a.data()) == decode_signed16(b.data());
  const auto x = string_of(a, f);
  const auto y = string_of(b, f);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace kvr::dump
