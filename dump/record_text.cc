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

// What each byte of a string becomes in one kind of text, made once, so
// that the byte loop is a look-up and a store of eight bytes (the spare
// ones written over later), with no branch: the bytes' text, how many of
// them count, and whether the byte is one a CSV field must be quoted for.
struct coded_byte {
  char bytes[7] = {};
  std::uint8_t length_and_mark = 0;
};
constexpr std::uint8_t kLengthBits = 0x0F;
constexpr std::uint8_t kEndsTheString = 0x40;  // NUL
constexpr std::uint8_t kNeedsQuotes = 0x80;

using byte_codes = std::array<coded_byte, 256>;

// How far past a string's text its last byte's store may reach.
constexpr std::size_t kCodeSpill = sizeof(coded_byte) - 1;

coded_byte coded(std::string_view text, bool needs_quotes = false) {
  coded_byte code;
  std::memcpy(code.bytes, text.data(), text.size());
  code.length_and_mark = static_cast<std::uint8_t>(
      text.size() | (needs_quotes ? kNeedsQuotes : 0));
  return code;
}

// The codes with NUL as the end of a string: a field's string is its
// bytes up to its first NUL, or all of them.
byte_codes ending_at_nul(byte_codes codes) {
  codes[0] = coded_byte{};
  codes[0].length_and_mark = kEndsTheString;
  return codes;
}

std::string utf8_of(const utf8_table& table, std::uint8_t byte) {
  return std::string(table.bytes[byte].data(), table.length[byte]);
}

// A CSV field's bytes: a quote doubled (a field with one is quoted), and
// the bytes a field is quoted for marked: comma, quote, and line ends
// where they are written as they are (not as their glyphs).
byte_codes csv_codes(const utf8_table& table, bool line_ends) {
  byte_codes codes;
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const bool quoted = byte == ',' || byte == '"' ||
                        (line_ends && (byte == '\r' || byte == '\n'));
    codes[b] =
        coded(byte == '"' ? std::string("\"\"") : utf8_of(table, byte), quoted);
  }
  return codes;
}

// A JSON string's bytes, control bytes and the two that must be escaped.
byte_codes json_codes() {
  static constexpr char kHex[] = "0123456789abcdef";
  byte_codes codes;
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    std::string text;
    switch (byte) {
      case '"':
        text = "\\\"";
        break;
      case '\\':
        text = "\\\\";
        break;
      case '\b':
        text = "\\b";
        break;
      case '\f':
        text = "\\f";
        break;
      case '\n':
        text = "\\n";
        break;
      case '\r':
        text = "\\r";
        break;
      case '\t':
        text = "\\t";
        break;
      default:
        if (byte < 0x20) {
          text = std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 0xF];
        } else {
          text = utf8_of(utf8(), byte);
        }
    }
    codes[b] = coded(text);
  }
  return codes;
}

const byte_codes& plain_csv_codes() {
  static const byte_codes codes = ending_at_nul(csv_codes(utf8(), true));
  return codes;
}

const byte_codes& spreadsheet_csv_codes() {
  static const byte_codes codes =
      ending_at_nul(csv_codes(screen_utf8(), false));
  return codes;
}

const byte_codes& json_string_codes() {
  static const byte_codes codes = ending_at_nul(json_codes());
  return codes;
}

// Writes the string in `field` (up to its first NUL) at `out` as `codes`
// have each byte; answers the end, and in `*marks` the marks of the bytes
// written, OR'ed. Up to kCodeSpill bytes past the end may be written over
// too: the buffer must have room for them.
char* put_coded(std::span<const std::uint8_t> field, const byte_codes& codes,
                char* out, std::uint8_t* marks) {
  std::uint8_t seen = 0;
  for (const std::uint8_t b : field) {
    const coded_byte& code = codes[b];
    if ((code.length_and_mark & kEndsTheString) != 0) break;
    std::memcpy(out, code.bytes, sizeof code);
    out += code.length_and_mark & kLengthBits;
    seen |= code.length_and_mark;
  }
  *marks = seen;
  return out;
}

// Moves the `count` bytes at `from` one byte back, eight at a time, each
// eight read before those written over them (the bytes after the last of
// them may change too): cheaper than memmove for a field's few bytes.
void move_back_one(char* from, std::size_t count) {
  for (std::size_t i = 0; i < count; i += 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, from + i, sizeof eight);
    std::memcpy(from + i - 1, &eight, sizeof eight);
  }
}

void put_json_string(appender& out, std::span<const std::uint8_t> text,
                     const byte_codes& codes = json_string_codes()) {
  out.put('"');
  std::uint8_t marks = 0;
  out = appender(put_coded(text, codes, out.end(), &marks));
  out.put('"');
}

// Whether a spreadsheet would take a cell that begins with `first` for a
// formula, or (an apostrophe) as protected already.
bool needs_protection(std::uint8_t first) {
  return first == '=' || first == '+' || first == '-' || first == '@' ||
         first == '\t' || first == '\r' || first == '\'';
}

}  // namespace

// The bytes of a string field up to its first NUL, or all of them.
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
    // Names go out without quotes or escapes, here and in write_json, so a field name must hold no
    // comma, quote, backslash or line break.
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
  // A spreadsheet gets no control byte, which it would change (a CR into
  // a LF, a tab into spaces): each is the glyph a DOS screen showed for
  // it, which kvr-load --spreadsheet takes back to its byte.
  const byte_codes& codes =
      spreadsheet_ ? spreadsheet_csv_codes() : plain_csv_codes();
  appender text(out);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) text.put(',');
    if (is_number(fields_[i])) {
      const std::int16_t number = decode_signed16(record.data());
      if (spreadsheet_ && number < 0) text.put('\'');
      text.put_number(number);
      continue;
    }
    const auto value = record.subspan(fields_[i].offset, fields_[i].width);
    // Written one byte on, where the opening quote goes should the field
    // need quotes; moved back where it does not.
    char* const field = text.end();
    char* const after_quote = field + 1;
    char* content = after_quote;
    if (spreadsheet_ && value[0] != 0 && needs_protection(value[0])) {
      *content++ = '\'';
    }
    std::uint8_t marks = 0;
    char* const end = put_coded(value, codes, content, &marks);
    if ((marks & kNeedsQuotes) != 0) {
      *field = '"';
      text = appender(end);
      text.put('"');
    } else {
      move_back_one(after_quote, static_cast<std::size_t>(end - after_quote));
      text = appender(end - 1);
    }
  }
  text.put("\r\n");
  return text.end();
}

char* record_text::write_json(std::span<const std::uint8_t> record,
                              char* out) const {
  const byte_codes& codes = json_string_codes();
  appender text(out);
  text.put('{');
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    text.put(i == 0 ? "\"" : ",\"");
    text.put(fields_[i].name);
    text.put("\":");
    if (is_number(fields_[i])) {
      text.put_number(decode_signed16(record.data()));
    } else {
      put_json_string(text, record.subspan(fields_[i].offset, fields_[i].width),
                      codes);
    }
  }
  text.put("}\n");
  return text.end();
}

std::string field_text(std::span<const std::uint8_t> record, const field& f) {
  if (is_number(f)) return std::to_string(decode_signed16(record.data()));
  // Six bytes a byte at the most, the quotes, and the last store's spill.
  std::string text(6 * f.width + 2 + kCodeSpill, '\0');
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
