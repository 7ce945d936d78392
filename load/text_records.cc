#include "load/text_records.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "format/utf8.h"
#include "load/csv_rows.h"
#include "load/json_lines_rows.h"
#include "load/record_rows.h"
#include "platform/process.h"

namespace kvr::load {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLittleEndianMark = "\xFF\xFE";
constexpr std::string_view kBigEndianMark = "\xFE\xFF";

// The UTF-16 `text` (its byte-order mark gone) as UTF-8 in `*out`; false,
// with the error told, where it is no UTF-16: an odd byte at its end, or
// half a surrogate pair.
bool utf16_to_utf8(std::string_view text, bool big_endian, std::string* out,
                   record_rows& rows) {
  out->reserve(text.size() / 2 * 3);
  const auto unit_at = [&](std::size_t at) -> char32_t {
    const auto first = static_cast<unsigned char>(text[at]);
    const auto second = static_cast<unsigned char>(text[at + 1]);
    return big_endian ? (char32_t{first} << 8) | second
                      : (char32_t{second} << 8) | first;
  };
  long line = 1;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    if (at + 1 == text.size()) {
      rows.error(line, "", "the UTF-16 text ends in half a character");
      return false;
    }
    char32_t c = unit_at(at);
    if (c >= 0xD800 && c <= 0xDBFF && at + 3 < text.size() &&
        unit_at(at + 2) >= 0xDC00 && unit_at(at + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit_at(at + 2) - 0xDC00);
      at += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      rows.error(line, "", "is not UTF-16: half of a surrogate pair");
      return false;
    }
    if (c == '\n') ++line;
    append_utf8(c, *out);
  }
  return true;
}

// How many LF bytes `text` holds, by memchr: std::count takes a byte at
// a time, and this runs over the whole text before it is read.
std::size_t line_ends(std::string_view text) {
  std::size_t count = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const void* found =
        std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (found == nullptr) break;
    ++count;
    at = static_cast<const char*>(found) + 1;
  }
  return count;
}

// Room for the records of the rows of `text`, a row a line at the most:
// no record is moved as the list grows.
void make_room(std::string_view text, text_records& out) {
  out.records.reserve(std::min<std::size_t>(
      line_ends(text) + 1, static_cast<std::size_t>(kMaxRecords)));
}

// Where JSON Lines may be cut into about `parts` parts of at least
// `least` bytes: just after a line end, which always ends a row.
std::vector<std::size_t> line_cuts(std::string_view text, std::size_t parts,
                                   std::size_t least) {
  return cuts_near(text.size(), parts, least, [text](std::size_t wanted) {
    const std::size_t end = text.find('\n', wanted);
    return end == std::string_view::npos ? text.size() : end + 1;
  });
}

// Reads each part of `text` between `cuts` with `read`, all at once
// (platform::run_all), the first into `first`; answers the later parts'
// records and errors, in order.
std::vector<text_records> read_in_parts(
    std::string_view text, std::span<const std::size_t> cuts,
    text_records& first,
    const std::function<void(std::string_view, text_records&)>& read) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    parts.push_back(text.substr(from, cut - from));
    from = cut;
  }
  parts.push_back(text.substr(from));
  std::vector<text_records> later(parts.size() - 1);
  std::vector<std::function<void()>> works;
  works.push_back([&] {
    make_room(parts[0], first);
    read(parts[0], first);
  });
  for (std::size_t i = 0; i < later.size(); ++i) {
    works.push_back([&, i] {
      make_room(parts[i + 1], later[i]);
      read(parts[i + 1], later[i]);
    });
  }
  platform::run_all(works);
  return later;
}

// The later parts' records after the first's, where no part met an error
// and there are no more than a file holds; false where the text must be
// read again whole.
bool join_parts(text_records& first, std::vector<text_records>& later) {
  std::size_t total = first.records.size();
  bool good = first.error_count == 0;
  for (const text_records& part : later) {
    total += part.records.size();
    good = good && part.error_count == 0;
  }
  if (!good || total > static_cast<std::size_t>(kMaxRecords)) return false;
  for (text_records& part : later) {
    first.later_parts.push_back(std::move(part.records));
  }
  return true;
}

// Reads the rows in parts where `cuts` has any, else whole; answers
// whether that gave the same as reading them whole (else `out` is as it
// was before, to be read whole).
bool read_rows_in_parts(
    std::string_view text, std::span<const std::size_t> cuts, text_records& out,
    const std::function<void(std::string_view, text_records&)>& read) {
  if (cuts.empty()) return false;
  std::vector<text_records> later = read_in_parts(text, cuts, out, read);
  if (join_parts(out, later)) return true;
  out.records.clear();
  out.later_parts.clear();
  out.errors.clear();
  out.error_count = 0;
  return false;
}

}  // namespace

text_records read_text_records(std::string_view text, text_format format,
                               bool spreadsheet, const text_reading& reading) {
  text_records out;
  record_rows rows(&out);
  // UTF-16 is read as the UTF-8 it stands for.
  std::string from_utf16;
  const bool little = text.starts_with(kLittleEndianMark);
  if (little || text.starts_with(kBigEndianMark)) {
    out.encoding.utf16 = little ? "UTF-16LE" : "UTF-16BE";
    if (!utf16_to_utf8(text.substr(kLittleEndianMark.size()), !little,
                       &from_utf16, rows)) {
      return out;
    }
    text = from_utf16;
  }
  if (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  if (format == text_format::csv) {
    csv_header header;
    const bool good_header = read_csv_header(text, rows, &header);
    out.encoding.separator = header.separator;
    if (good_header) {
      const std::string_view body = text.substr(header.rows_from);
      const auto read_part = [&](std::string_view part, text_records& into) {
        record_rows part_rows(&into);
        read_csv_rows(part, header.rows_line, header, spreadsheet, part_rows);
      };
      if (!read_rows_in_parts(body,
                              csv_cuts(body, reading.parts, reading.least_part),
                              out, read_part)) {
        make_room(body, out);
        read_csv_rows(body, header.rows_line, header, spreadsheet, rows);
      }
    }
  } else {
    const auto read_part = [](std::string_view part, text_records& into) {
      record_rows part_rows(&into);
      read_json_lines(part, part_rows);
    };
    if (!read_rows_in_parts(text,
                            line_cuts(text, reading.parts, reading.least_part),
                            out, read_part)) {
      make_room(text, out);
      read_json_lines(text, rows);
    }
  }
  if (out.error_count > 0) {
    out.records.clear();
    out.later_parts.clear();
  }
  return out;
}

}  // namespace kvr::load
