#include "load/text_records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>

#include "format/coding.h"
#include "format/cp437.h"
#include "format/utf8.h"

namespace kvr::load {
namespace {

constexpr std::size_t kColumns = kDataRecordFields.size();
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A character as an error shows it: itself where it can be seen, and its
// code point.
std::string shown(char32_t c, std::string_view utf8) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  if (c < 0x20 || c == 0x7F) return code;
  return "'" + std::string(utf8) + "' (" + code + ")";
}

// A value as an error quotes it, cut short where it is long.
std::string quoted(std::string_view value) {
  constexpr std::size_t kShown = 40;
  std::string out = "'";
  if (value.size() <= kShown) {
    out += value;
  } else {
    std::size_t cut = kShown;
    // Never in the middle of a character.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    out += value.substr(0, cut);
    out += "...";
  }
  return out + "'";
}

// The record number: a whole number from -32768 to 32767, as text.
std::optional<std::int16_t> parse_number(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const std::size_t digits_from = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == digits_from || text.size() > digits_from + 6) return {};
  for (std::size_t i = digits_from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return {};
  }
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value < -32768 || value > 32767) {
    return {};
  }
  return static_cast<std::int16_t>(value);
}

// Collects the rows' records and errors.
class collector {
 public:
  explicit collector(text_records* out) : out_(out) {}

  void error(long line, std::string_view column, std::string reason) {
    ++out_->error_count;
    row_failed_ = true;
    if (out_->errors.size() < kErrorsKept) {
      out_->errors.push_back({line, std::string(column), std::move(reason)});
    }
  }

  void begin_row() {
    row_failed_ = false;
    record_.fill(0);
  }
  data_record& record() { return record_; }
  bool row_failed() const { return row_failed_; }

  // Keeps the row's record, if it is good; false once there are too many.
  bool end_row(long line) {
    if (row_failed_) return true;
    if (out_->records.size() == static_cast<std::size_t>(kMaxRecords)) {
      error(line, "",
            "more than " + std::to_string(kMaxRecords) +
                " records: a data file holds no more");
      return false;
    }
    out_->records.push_back(record_);
    return true;
  }

  // Puts the text of one column (0: number) into the row's record.
  void put_column(long line, std::size_t column, std::string_view text) {
    const field& f = kDataRecordFields[column];
    if (column == 0) {
      const auto number = parse_number(text);
      if (!number) {
        error(line, f.name,
              quoted(text) + " is no whole number from -32768 to 32767");
        return;
      }
      encode_signed16(record_.data(), *number);
      return;
    }
    put_string(line, f, text);
  }

 private:
  // The field's bytes: each character's code page 437 byte, then a NUL
  // and zeros where there is room.
  void put_string(long line, const field& f, std::string_view text) {
    std::size_t length = 0;
    for (std::size_t at = 0; at < text.size();) {
      // ASCII other than NUL is its own byte: the commonest case, quickly.
      const auto first = static_cast<unsigned char>(text[at]);
      if (first != 0 && first < 0x80) {
        if (length < f.width) record_[f.offset + length] = first;
        ++length;
        ++at;
        continue;
      }
      char32_t c = 0;
      const std::size_t size = decode_utf8(text, at, &c);
      if (size == 0) {
        char byte[8];
        std::snprintf(
            byte, sizeof byte, "0x%02X",
            static_cast<unsigned>(static_cast<unsigned char>(text[at])));
        error(line, f.name,
              std::string("is no UTF-8: byte ") + byte + " at byte " +
                  std::to_string(at + 1) + " of the field");
        return;
      }
      const std::string_view character = text.substr(at, size);
      at += size;
      if (c == 0) {
        error(line, f.name, "holds U+0000, which no field can hold");
        return;
      }
      const int byte = unicode_to_cp437(c);
      if (byte < 0) {
        error(line, f.name,
              shown(c, character) + " has no code page 437 character");
        return;
      }
      if (length < f.width) {
        record_[f.offset + length] = static_cast<std::uint8_t>(byte);
      }
      ++length;
    }
    if (length > f.width) {
      error(line, f.name,
            quoted(text) + " is " + std::to_string(length) +
                " characters long; " + std::string(f.name) + " holds " +
                std::to_string(f.width));
    }
  }

  text_records* out_;
  data_record record_{};
  bool row_failed_ = false;
};

// --- CSV ---------------------------------------------------------------

// Whether a byte ends a bare CSV field or cannot be in one.
struct bare_field_stops {
  constexpr bare_field_stops() {
    stop[static_cast<unsigned char>(',')] = true;
    stop[static_cast<unsigned char>('\r')] = true;
    stop[static_cast<unsigned char>('\n')] = true;
    stop[static_cast<unsigned char>('"')] = true;
  }
  std::array<bool, 256> stop{};
};
constexpr bare_field_stops kBareFieldStops;

// Reads CSV rows, RFC 4180 style, one at a time. A row's cells are views
// of the text, or of the reader's own copies where a doubled quote had to
// be undone; they hold until the next row is read.
class csv_reader {
 public:
  explicit csv_reader(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ >= text_.size(); }
  long line() const { return line_; }

  // Reads the next row into `cells`; false, with `*fault` set, where the
  // text is malformed there (the rest of its line is passed over). A
  // quote never closed leaves nothing to read.
  bool next_row(std::vector<std::string_view>* cells, std::string* fault) {
    cells->clear();
    unquoted_used_ = 0;
    for (;;) {
      std::string_view cell;
      if (!read_cell(&cell, fault)) return false;
      cells->push_back(cell);
      if (at_end()) return true;
      if (text_[at_] == ',') {
        ++at_;
        continue;
      }
      end_line();
      return true;
    }
  }

 private:
  // Passes a line end (CR LF, LF or CR).
  void end_line() {
    if (text_[at_] == '\r') ++at_;
    if (at_ < text_.size() && text_[at_] == '\n') ++at_;
    ++line_;
  }

  bool read_cell(std::string_view* cell, std::string* fault) {
    if (at_ < text_.size() && text_[at_] == '"')
      return read_quoted(cell, fault);
    const std::size_t from = at_;
    while (at_ < text_.size() &&
           !kBareFieldStops.stop[static_cast<unsigned char>(text_[at_])]) {
      ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '"') {
      *fault = "a double quote inside a field that does not begin with one";
      skip_line();
      return false;
    }
    *cell = text_.substr(from, at_ - from);
    return true;
  }

  bool read_quoted(std::string_view* cell, std::string* fault) {
    const long opened = line_;
    const std::size_t from = ++at_;
    std::string* unquoted = nullptr;  // where a doubled quote was undone
    for (;;) {
      const std::size_t quote = text_.find('"', at_);
      if (quote == std::string_view::npos) {
        *fault = "a quoted field opened on line " + std::to_string(opened) +
                 " is never closed";
        at_ = text_.size();
        return false;
      }
      const std::string_view part = text_.substr(at_, quote - at_);
      line_ += static_cast<long>(std::count(part.begin(), part.end(), '\n'));
      at_ = quote + 1;
      const bool doubled = at_ < text_.size() && text_[at_] == '"';
      if (doubled && unquoted == nullptr) {
        unquoted = next_copy();
        unquoted->assign(text_.substr(from, quote - from));
      } else if (unquoted != nullptr) {
        unquoted->append(part);
      }
      if (!doubled) {
        *cell = unquoted != nullptr ? std::string_view(*unquoted)
                                    : text_.substr(from, quote - from);
        break;
      }
      unquoted->push_back('"');
      ++at_;
    }
    if (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\n' &&
        text_[at_] != '\r') {
      *fault = "text after the closing quote of a field";
      skip_line();
      return false;
    }
    return true;
  }

  // A string for one cell's undone quotes, kept until the next row.
  std::string* next_copy() {
    if (unquoted_used_ == unquoted_.size()) unquoted_.emplace_back();
    std::string* copy = &unquoted_[unquoted_used_++];
    copy->clear();
    return copy;
  }

  void skip_line() {
    while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') {
      ++at_;
    }
    if (!at_end()) end_line();
  }

  std::string_view text_;
  std::size_t at_ = 0;
  long line_ = 1;
  std::deque<std::string> unquoted_;  // stable addresses as it grows
  std::size_t unquoted_used_ = 0;
};

// Which field each column of the header is; false where the header is not
// the one kvr-dump writes (the errors say why).
bool read_header(const std::vector<std::string_view>& cells, collector& rows,
                 std::array<std::size_t, kColumns>* field_of_column) {
  std::array<bool, kColumns> seen{};
  bool good = true;
  for (std::size_t column = 0; column < cells.size(); ++column) {
    std::size_t found = kColumns;
    for (std::size_t f = 0; f < kColumns; ++f) {
      if (kDataRecordFields[f].name == cells[column]) found = f;
    }
    if (found == kColumns) {
      rows.error(1, "", "unknown column " + quoted(cells[column]));
      good = false;
    } else if (seen[found]) {
      rows.error(1, "", "column " + quoted(cells[column]) + " appears twice");
      good = false;
    } else if (column < kColumns) {
      seen[found] = true;
      (*field_of_column)[column] = found;
    }
  }
  for (std::size_t f = 0; f < kColumns; ++f) {
    if (!seen[f] && good) {
      rows.error(1, "",
                 "column " + quoted(kDataRecordFields[f].name) + " is missing");
      good = false;
    }
  }
  return good;
}

void read_csv(std::string_view text, bool spreadsheet, collector& rows) {
  csv_reader reader(text);
  std::vector<std::string_view> cells;
  std::string fault;
  if (reader.at_end()) {
    rows.error(1, "", "no header row: the text is empty");
    return;
  }
  if (!reader.next_row(&cells, &fault)) {
    rows.error(1, "", fault);
    return;
  }
  std::array<std::size_t, kColumns> field_of_column{};
  if (!read_header(cells, rows, &field_of_column)) return;
  while (!reader.at_end()) {
    const long line = reader.line();
    rows.begin_row();
    if (!reader.next_row(&cells, &fault)) {
      rows.error(line, "", fault);
      continue;
    }
    if (cells.size() == 1 && cells[0].empty()) continue;  // an empty line
    if (cells.size() != kColumns) {
      rows.error(line, "",
                 "the row has " + std::to_string(cells.size()) +
                     " fields; the header has " + std::to_string(kColumns));
      continue;
    }
    for (std::size_t column = 0; column < kColumns; ++column) {
      std::string_view cell = cells[column];
      if (spreadsheet && cell.starts_with('\'')) cell.remove_prefix(1);
      rows.put_column(line, field_of_column[column], cell);
    }
    if (!rows.end_row(line)) return;
  }
}

// --- JSON Lines --------------------------------------------------------

// Reads one JSON object of a line, the keys kvr-dump writes.
class json_line {
 public:
  json_line(std::string_view text, long line, collector& rows)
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
          continue;
        }
        if (take('}')) break;
        return fail("expected ',' or '}'");
      }
    }
    skip_space();
    if (at_ != text_.size()) return fail("text after the object");
    for (std::size_t f = 0; f < kColumns; ++f) {
      if (!seen_[f]) {
        rows_.error(line_, "",
                    "key " + quoted(kDataRecordFields[f].name) + " is missing");
      }
    }
  }

 private:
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
    if (number.empty()) {
      rows_.error(line_, name, "must be a number");
      return skip_value();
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
    int depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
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
  collector& rows_;
  std::size_t at_ = 0;
  std::array<bool, kColumns> seen_{};
};

void read_json_lines(std::string_view text, collector& rows) {
  long line = 0;
  for (std::size_t at = 0; at < text.size();) {
    ++line;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view content = text.substr(at, end - at);
    at = end + 1;
    if (content.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    rows.begin_row();
    json_line(content, line, rows).read();
    if (!rows.end_row(line)) return;
  }
}

}  // namespace

text_records read_text_records(std::string_view text, text_format format,
                               bool spreadsheet) {
  text_records out;
  // A row a line at the most: no record is moved as the list grows.
  out.records.reserve(std::min<std::size_t>(
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
      static_cast<std::size_t>(kMaxRecords)));
  collector rows(&out);
  if (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  if (format == text_format::csv) {
    read_csv(text, spreadsheet, rows);
  } else {
    read_json_lines(text, rows);
  }
  if (out.error_count > 0) out.records.clear();
  return out;
}

}  // namespace kvr::load
