#include "load/csv_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "format/byte_words.h"
#include "format/coding.h"
#include "load/text_parts.h"

namespace kvr::load {
namespace {

// Whether a byte ends a bare CSV field or cannot be in one.
struct bare_field_stops {
  explicit bare_field_stops(char separator) {
    stop[static_cast<unsigned char>(separator)] = true;
    stop[static_cast<unsigned char>('\r')] = true;
    stop[static_cast<unsigned char>('\n')] = true;
    stop[static_cast<unsigned char>('"')] = true;
  }
  std::array<bool, 256> stop{};
};

// The separator of the header row: the first comma, semicolon or tab on
// its line (no column's name holds one), a comma where there is none.
char separator_of(std::string_view text) {
  const std::size_t line_end = text.find_first_of("\r\n");
  const std::string_view header = text.substr(0, line_end);
  const std::size_t at = header.find_first_of(",;\t");
  return at == std::string_view::npos ? ',' : header[at];
}

// The most fields of a header each told by name when they are unknown.
constexpr std::size_t kHeaderFieldsTold = 4 * kColumns;

// Reads CSV rows, RFC 4180 style, one at a time. A row's cells are views
// of the text, or of the reader's own copies where a doubled quote had to
// be undone; they hold until the next row is read.
class csv_reader {
 public:
  csv_reader(std::string_view text, char separator, long first_line)
      : text_(text),
        separator_(separator),
        bare_stops_(separator),
        line_(first_line) {}

  bool at_end() const { return at_ >= text_.size(); }
  std::size_t at() const { return at_; }
  long line() const { return line_; }

  // Reads the next row into `cells`, at most `most` of them: `*count` says
  // how many the row has, so that a row of more fields than any record has
  // costs no more memory than one of them. False, with `*fault` set, where
  // the text is malformed there (the rest of its line is passed over). A
  // quote never closed leaves nothing to read.
  bool next_row(std::vector<std::string_view>* cells, std::size_t most,
                std::size_t* count, std::string* fault) {
    cells->clear();
    *count = 0;
    unquoted_used_ = 0;
    for (;;) {
      std::string_view cell;
      const bool kept = cells->size() < most;
      if (!read_cell(&cell, kept, fault)) return false;
      ++*count;
      if (kept) cells->push_back(cell);
      if (at_end()) return true;
      if (text_[at_] == separator_) {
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

  // Reads one cell; where it is not `kept`, no copy of it is made.
  bool read_cell(std::string_view* cell, bool kept, std::string* fault) {
    if (at_ < text_.size() && text_[at_] == '"') {
      return read_quoted(cell, kept, fault);
    }
    const std::size_t from = at_;
    at_ = bare_end(at_);
    if (at_ < text_.size() && text_[at_] == '"') {
      *fault = "a double quote inside a field that does not begin with one";
      skip_line();
      return false;
    }
    *cell = text_.substr(from, at_ - from);
    return true;
  }

  bool read_quoted(std::string_view* cell, bool kept, std::string* fault) {
    const long opened = line_;
    const std::size_t from = ++at_;
    std::string* unquoted = nullptr;  // where a doubled quote was undone
    for (;;) {
      const std::size_t quote = next_quote(at_);
      if (quote == text_.size()) {
        *fault = "a quoted field opened on line " + std::to_string(opened) +
                 " is never closed";
        at_ = text_.size();
        return false;
      }
      const std::string_view part = text_.substr(at_, quote - at_);
      at_ = quote + 1;
      const bool doubled = at_ < text_.size() && text_[at_] == '"';
      if (doubled && unquoted == nullptr && kept) {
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
      if (unquoted != nullptr) unquoted->push_back('"');
      ++at_;
    }
    if (at_ < text_.size() && text_[at_] != separator_ && text_[at_] != '\n' &&
        text_[at_] != '\r') {
      *fault = "text after the closing quote of a field";
      skip_line();
      return false;
    }
    return true;
  }

  // Where the bare cell from `at` ends: its first byte that ends it or
  // cannot be in it, else the end of the text. Eight bytes at a time where
  // eight are left.
  std::size_t bare_end(std::size_t at) const {
    for (; at + 8 <= text_.size(); at += 8) {
      const std::uint64_t word = word_at(at);
      const std::uint64_t stops =
          bytes_equal(word, static_cast<std::uint8_t>(separator_)) |
          bytes_equal(word, '\r') | bytes_equal(word, '\n') |
          bytes_equal(word, '"');
      if (stops != 0) return at + first_byte(stops);
    }
    while (at < text_.size() &&
           !bare_stops_.stop[static_cast<unsigned char>(text_[at])]) {
      ++at;
    }
    return at;
  }

  // The next double quote from `at` (the end of the text where there is
  // none), counting the line ends before it.
  std::size_t next_quote(std::size_t at) {
    for (; at + 8 <= text_.size(); at += 8) {
      const std::uint64_t word = word_at(at);
      const std::uint64_t quotes = bytes_equal(word, '"');
      std::uint64_t line_ends = bytes_equal(word, '\n');
      if (quotes != 0) line_ends &= (quotes & (~quotes + 1)) - 1;
      line_ += static_cast<long>(count_bytes(line_ends));
      if (quotes != 0) return at + first_byte(quotes);
    }
    for (; at < text_.size() && text_[at] != '"'; ++at) {
      if (text_[at] == '\n') ++line_;
    }
    return at;
  }

  std::uint64_t word_at(std::size_t at) const {
    return decode_fixed64(reinterpret_cast<const std::uint8_t*>(text_.data()) +
                          at);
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
  char separator_;
  bare_field_stops bare_stops_;
  std::size_t at_ = 0;
  long line_;
  std::deque<std::string> unquoted_;  // stable addresses as it grows
  std::size_t unquoted_used_ = 0;
};

// Which field each column of the header is; false where the header is not
// the one kvr-dump writes (the errors say why).
bool read_header(const std::vector<std::string_view>& cells, std::size_t count,
                 record_rows& rows,
                 std::array<std::size_t, kColumns>* field_of_column) {
  if (count > cells.size()) {
    rows.error(1, "",
               "the header has " + std::to_string(count) + " fields; " +
                   "kvr-dump writes " + std::to_string(kColumns));
    return false;
  }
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

// Whether a row holds nothing but separators, as a spreadsheet writes an
// empty row.
bool is_empty_row(const std::vector<std::string_view>& cells,
                  std::size_t count) {
  return count <= cells.size() &&
         std::all_of(cells.begin(), cells.end(),
                     [](std::string_view cell) { return cell.empty(); });
}

}  // namespace

bool read_csv_header(std::string_view text, record_rows& rows,
                     csv_header* header) {
  header->separator = separator_of(text);
  csv_reader reader(text, header->separator, 1);
  std::vector<std::string_view> cells;
  std::size_t count = 0;
  std::string fault;
  if (reader.at_end()) {
    rows.error(1, "", "no header row: the text is empty");
    return false;
  }
  // A header may name a few columns too many, each told; one of many more
  // is told as such.
  if (!reader.next_row(&cells, kHeaderFieldsTold, &count, &fault)) {
    rows.error(1, "", fault);
    return false;
  }
  if (!read_header(cells, count, rows, &header->field_of_column)) return false;
  header->rows_from = reader.at();
  header->rows_line = reader.line();
  return true;
}

long read_csv_rows(std::string_view text, long first_line,
                   const csv_header& header, bool spreadsheet,
                   record_rows& rows) {
  csv_reader reader(text, header.separator, first_line);
  std::vector<std::string_view> cells;
  std::size_t count = 0;
  std::string fault;
  std::string scratch;
  cells.reserve(kColumns + 1);
  while (!reader.at_end()) {
    const long line = reader.line();
    rows.begin_row();
    if (!reader.next_row(&cells, kColumns + 1, &count, &fault)) {
      rows.error(line, "", fault);
      continue;
    }
    if (is_empty_row(cells, count)) continue;
    if (count != kColumns) {
      rows.error(line, "",
                 "the row has " + std::to_string(count) +
                     " fields; the header has " + std::to_string(kColumns));
      continue;
    }
    for (std::size_t column = 0; column < kColumns; ++column) {
      std::string_view cell = cells[column];
      const std::size_t field = header.field_of_column[column];
      if (spreadsheet) {
        if (cell.starts_with('\'')) cell.remove_prefix(1);
        if (field != 0) cell = glyphs_as_bytes(cell, scratch);
      }
      rows.put_column(line, field, cell);
    }
    if (!rows.end_row(line)) break;
  }
  return reader.line();
}

char read_csv(std::string_view text, bool spreadsheet, record_rows& rows) {
  csv_header header;
  if (read_csv_header(text, rows, &header)) {
    read_csv_rows(text.substr(header.rows_from), header.rows_line, header,
                  spreadsheet, rows);
  }
  return header.separator;
}

namespace {

// How many double quotes `text` holds, counted in runs of a fixed length
// that the compiler turns into vector compares (a text of random bytes
// holds a quote every hundred bytes or so, too many to find one by one).
std::size_t quotes_in(std::string_view text) {
  constexpr std::size_t kRun = 64;
  std::size_t count = 0;
  std::size_t at = 0;
  for (; at + kRun <= text.size(); at += kRun) {
    unsigned in_run = 0;
    for (std::size_t i = 0; i < kRun; ++i) in_run += text[at + i] == '"';
    count += in_run;
  }
  for (; at < text.size(); ++at) count += text[at] == '"';
  return count;
}

}  // namespace

std::vector<std::size_t> csv_cuts(std::string_view text, std::size_t parts,
                                  std::size_t least,
                                  platform::work_crew& crew) {
  const std::vector<std::size_t> wanted =
      wanted_cuts(text.size(), parts, least);
  // Whether the double quotes before each place wanted are odd: those of
  // the stretches between the places counted at once, a thread each.
  std::vector<unsigned char> odd_before(wanted.size());
  std::vector<std::function<void()>> counts;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    counts.push_back([&, i] {
      const std::size_t from = i == 0 ? 0 : wanted[i - 1];
      odd_before[i] = quotes_in(text.substr(from, wanted[i] - from)) & 1;
    });
  }
  platform::run_all(counts, crew);
  for (std::size_t i = 1; i < odd_before.size(); ++i) {
    odd_before[i] ^= odd_before[i - 1];
  }
  std::size_t asked = 0;  // the place wanted that is asked for
  bool quoted = false;    // at `at`, by the double quotes before it
  std::size_t at = 0;
  return cuts_near(text.size(), wanted, [&](std::size_t place) {
    // The first line end from the place wanted outside a quoted field.
    while (wanted[asked] != place) ++asked;
    if (place > at) {
      quoted = odd_before[asked] != 0;
      at = place;
    }
    for (;;) {
      at = quoted ? text.find('"', at) : text.find_first_of("\"\r\n", at);
      if (at == std::string_view::npos) return text.size();
      ++at;
      if (text[at - 1] == '"') {
        quoted = !quoted;
        continue;
      }
      if (text[at - 1] == '\r' && at < text.size() && text[at] == '\n') ++at;
      return at;
    }
  });
}

}  // namespace kvr::load
