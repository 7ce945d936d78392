/*
 * Turns JSON Lines text into rows of a record_rows, and finds where such text may be cut.
 * read_json_lines takes one line at a time and runs a json_line over it between begin_row and
 * end_row. The methods of json_line share one cursor, at_, and pass decoded values on through
 * put_column. A syntax error ends the line at once, while an unknown, repeated or wrongly typed
 * member is told and passed over, so one line can give several errors.
 */
#include "load/json_lines_rows.h"

#include <array>
#include <charconv>
#include <string>
#include <system_error>

#include "format/utf8.h"
#include "load/text_parts.h"

namespace kvr::load {
namespace {

// Reads one JSON object of a line, the keys kvr-dump writes.
class json_line {
 public:
  // Keeps only a view of the line and a reference to the rows, so both must outlive the reader.
  json_line(std::string_view text, long line, record_rows& rows)
      : text_(text), line_(line), rows_(rows) {}

  void read() {
    skip_space();
    if (!take('{')) return fail("a line must hold one JSON object");
    skip_space();
    if (!take('}')) {
      for (;;) {
        if (!read_member()) return;
        skip_space();
        if (take(',')) {
          skip_space();
          // Back to read_member, which demands a string, so a comma right before '}' is an error.
          continue;
        }
        if (take('}')) break;
        return fail("expected ',' or '}'");
      }
    }
    skip_space();
    if (at_ != text_.size()) return fail("text after the object");
    // Reached only when the whole object parsed: a malformed line is not also told to lack the
    // keys after the break.
    for (std::size_t f = 0; f < kColumns; ++f) {
      if (!seen_[f]) {
        rows_.error(line_, "",
                    "key " + quoted(kDataRecordFields[f].name) + " is missing");
      }
    }
  }

 private:
  // at_ is a byte offset from 0, told from 1: for {"number":1 with no closing brace, at_ stops at
  // 11 and the message says 12.
  void fail(std::string_view what) {
    rows_.error(line_, "",
                "malformed JSON at character " + std::to_string(at_ + 1) +
                    ": " + std::string(what));
  }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // False means the syntax is broken and the line must be left; true means the cursor is past the
  // member, even if an error was told about it.
  bool read_member() {
    std::string key;
    if (!read_string(&key)) return false;
    skip_space();
    if (!take(':')) {
      fail("expected ':'");
      return false;
    }
    skip_space();
    std::size_t found = kColumns;
    for (std::size_t f = 0; f < kColumns; ++f) {
      if (kDataRecordFields[f].name == key) found = f;
    }
    if (found == kColumns) {
      rows_.error(line_, "", "unknown key " + quoted(key));
      return skip_value();
    }
    const std::string_view name = kDataRecordFields[found].name;
    if (seen_[found]) {
      rows_.error(line_, name, "the key appears twice");
      return skip_value();
    }
    // Marked before the value is checked, so a value of the wrong kind is not told a second time
    // as a missing key.
    seen_[found] = true;
    if (found == 0) return read_number(name);
    if (at_ >= text_.size() || text_[at_] != '"') {
      rows_.error(line_, name, "must be a string");
      return skip_value();
    }
    std::string value;
    if (!read_string(&value)) return false;
    rows_.put_column(line_, found, value);
    return true;
  }

  bool read_number(std::string_view name) {
    const std::size_t from = at_;
    while (at_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[at_]) !=
               std::string_view::npos) {
      ++at_;
    }
    const std::string_view number = text_.substr(from, at_ - from);
    // Nothing was consumed, so at_ still stands at the start of the value, as skip_value needs.
    if (number.empty()) {
      rows_.error(line_, name, "must be a number");
      return skip_value();
    }
    // JSON's own rules of a number's start, which CSV's whole numbers do
    // not have: no '+', and no 0 before another digit ("012", "-01").
    const std::size_t digits = number.starts_with('-') ? 1 : 0;
    if (number.starts_with('+') ||
        (number.size() > digits + 1 && number[digits] == '0' &&
         number[digits + 1] >= '0' && number[digits + 1] <= '9')) {
      // The scan went past the number, so the cursor is set back for the message: to the '+'
      // itself, or to the digit after the 0. For "-012", digits is 1 and at_ becomes from + 2, the
      // '1'.
      at_ = from + (number.starts_with('+') ? 0 : digits + 1);
      fail(number.starts_with('+') ? "a number may not begin with '+'"
                                   : "a number may not begin with 0 and "
                                     "another digit");
      return false;
    }
    rows_.put_column(line_, 0, number);
    return true;
  }

  // Passes a value of another kind than asked for (already told).
  bool skip_value() {
    if (at_ < text_.size() && text_[at_] == '"') {
      std::string ignored;
      return read_string(&ignored);
    }
    // Stops, without consuming it, at the ',' or closing bracket that belongs to the enclosing
    // object. In [1,{"a":2}], the depth goes 1, 2, 1, 0, and only the last comma ends the value.
    int depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      // Strings are read whole, so brackets and commas inside them do not count.
      if (c == '"') {
        std::string ignored;
        if (!read_string(&ignored)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (depth == 0) return true;
        --depth;
      }
      if (c == ',' && depth == 0) return true;
      ++at_;
    }
    return true;
  }

  // A JSON string, its escapes undone, as UTF-8.
  bool read_string(std::string* out) {
    if (!take('"')) {
      fail("expected a string");
      return false;
    }
    for (;;) {
      if (at_ >= text_.size()) {
        fail("a string is never closed");
        return false;
      }
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      // Without the cast, bytes of UTF-8 from 0x80 up would be negative where char is signed, and
      // be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        fail("a control character in a string must be escaped");
        return false;
      }
      if (c != '\\') {
        out->push_back(c);
        ++at_;
        continue;
      }
      if (!read_escape(out)) return false;
    }
  }

  bool read_escape(std::string* out) {
    ++at_;
    if (at_ >= text_.size()) {
      fail("a string is never closed");
      return false;
    }
    const char c = text_[at_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out->push_back(c);
        return true;
      case 'b':
        out->push_back('\b');
        return true;
      case 'f':
        out->push_back('\f');
        return true;
      case 'n':
        out->push_back('\n');
        return true;
      case 'r':
        out->push_back('\r');
        return true;
      case 't':
        out->push_back('\t');
        return true;
      case 'u':
        return read_unicode_escape(out);
      default:
        fail("an unknown escape");
        return false;
    }
  }

  bool read_hex4(char32_t* value) {
    if (at_ + 4 > text_.size()) return false;
    unsigned parsed = 0;
    const auto [stop, error] =
        std::from_chars(text_.data() + at_, text_.data() + at_ + 4, parsed, 16);
    // All four characters must be digits: "12G4" stops from_chars after two and fails. The cursor
    // moves only on success.
    if (error != std::errc() || stop != text_.data() + at_ + 4) return false;
    at_ += 4;
    *value = parsed;
    return true;
  }

  bool read_unicode_escape(std::string* out) {
    char32_t c = 0;
    if (!read_hex4(&c)) {
      fail("\\u needs four hexadecimal digits");
      return false;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      char32_t low = 0;
      if (!(take('\\') && take('u') && read_hex4(&low)) || low < 0xDC00 ||
          low > 0xDFFF) {
        fail("a lone surrogate in a \\u escape");
        return false;
      }
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      fail("a lone surrogate in a \\u escape");
      return false;
    }
    append_utf8(c, *out);
    return true;
  }

  std::string_view text_;
  long line_;
  record_rows& rows_;
  std::size_t at_ = 0;
  std::array<bool, kColumns> seen_{};
};

}  // namespace

long read_json_lines(std::string_view text, long first_line,
                     record_rows& rows) {
  // One too low, since the loop counts a line before using it; empty text thus answers first_line.
  long line = first_line - 1;
  for (std::size_t at = 0; at < text.size();) {
    ++line;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view content = text.substr(at, end - at);
    // Text ending in a line end gives no extra line: "a\nb" and "a\nb\n" both count two.
    at = end + 1;
    if (content.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    rows.begin_row();
    json_line(content, line, rows).read();
    // end_row is called for malformed lines too, and its false ends the reading early; the answer
    // is then the line after the last one read.
    if (!rows.end_row(line)) break;
  }
  return line + 1;
}

std::vector<std::size_t> json_lines_cuts(std::string_view text,
                                         std::size_t parts, std::size_t least) {
  const std::vector<std::size_t> wanted =
      wanted_cuts(text.size(), parts, least);
  // Moves a wanted place on to just after the next line end, or to the end of the text where none
  // follows, so no line is split between parts.
  return cuts_near(text.size(), wanted, [text](std::size_t place) {
    const std::size_t end = text.find('\n', place);
    return end == std::string_view::npos ? text.size() : end + 1;
  });
}

}  // namespace kvr::load
