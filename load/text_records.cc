#include "load/text_records.h"

#include <string>
#include <string_view>

#include "format/cp437.h"
#include "format/utf8.h"
#include "load/csv_rows.h"
#include "load/json_lines_rows.h"
#include "load/record_rows.h"
#include "load/text_parts.h"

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

// Whether every run of characters outside ASCII in `text` (UTF-8), taken
// back to code page 437 bytes, is UTF-8 again, and there is such a run.
bool utf8_seen_as_cp437(std::string_view text) {
  bool any = false;
  std::string run;
  const auto run_is_utf8 = [&] {
    for (std::size_t at = 0; at < run.size();) {
      char32_t c = 0;
      const std::size_t length = decode_utf8(run, at, &c);
      if (length == 0) return false;
      at += length;
    }
    return true;
  };
  for (std::size_t at = 0; at <= text.size();) {
    char32_t c = 0;
    const std::size_t length = at < text.size() ? decode_utf8(text, at, &c) : 0;
    if (at < text.size() && length == 0) return false;  // no UTF-8 at all
    if (at < text.size() && c >= 0x80) {
      const int byte = unicode_to_cp437(c);
      if (byte < 0) return false;
      run += static_cast<char>(byte);
      at += length;
      continue;
    }
    if (!run.empty()) {
      if (!run_is_utf8()) return false;
      any = true;
      run.clear();
    }
    if (at == text.size()) break;
    at += length;
  }
  return any;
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
  out.encoding.utf8_seen_as_cp437 = utf8_seen_as_cp437(text);
  if (format == text_format::csv) {
    csv_header header;
    const bool good_header = read_csv_header(text, rows, &header);
    out.encoding.separator = header.separator;
    if (good_header) {
      const std::string_view body = text.substr(header.rows_from);
      read_rows(
          body, csv_cuts(body, reading.parts, reading.least_part), out,
          header.rows_line,
          [&](std::string_view part, long first_line, text_records& into) {
            record_rows part_rows(&into);
            return read_csv_rows(part, first_line, header, spreadsheet,
                                 part_rows);
          });
    }
  } else {
    read_rows(text, json_lines_cuts(text, reading.parts, reading.least_part),
              out, 1,
              [](std::string_view part, long first_line, text_records& into) {
                record_rows part_rows(&into);
                return read_json_lines(part, first_line, part_rows);
              });
  }
  if (out.error_count > 0) {
    out.records.clear();
    out.later_parts.clear();
  }
  return out;
}

}  // namespace kvr::load
