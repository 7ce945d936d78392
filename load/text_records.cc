#include "load/text_records.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "format/byte_words.h"
#include "format/coding.h"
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
  // A two-byte unit becomes at most three UTF-8 bytes, and a four-byte surrogate pair becomes
  // four, so `out` never outgrows this.
  out->reserve(text.size() / 2 * 3);
  const auto unit_at = [&](std::size_t at) -> char32_t {
    const auto first = static_cast<unsigned char>(text[at]);
    const auto second = static_cast<unsigned char>(text[at + 1]);
    return big_endian ? (char32_t{first} << 8) | second
                      : (char32_t{second} << 8) | first;
  };
  long line = 1;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    // Comes before unit_at, which also reads the byte after `at`.
    if (at + 1 == text.size()) {
      rows.error(line, "", "the UTF-16 text ends in half a character");
      return false;
    }
    char32_t c = unit_at(at);
    if (c >= 0xD800 && c <= 0xDBFF && at + 3 < text.size() &&
        unit_at(at + 2) >= 0xDC00 && unit_at(at + 2) <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of two skips the
      // pair's second unit.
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

// Code page 850's characters for the bytes 0x80 to 0xFF (Western Europe's
// DOS and console code page), for telling a text seen through it.
constexpr std::array<char16_t, 128> kCodePage850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA,
    0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6,
    0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC,
    0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC,
    0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1,
    0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5,
    0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0,
    0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518,
    0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4,
    0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2,
    0x25A0, 0x00A0};

// The code page 850 byte of `c`, or -1 where it has none.
int unicode_to_cp850(char32_t c) {
  for (std::size_t i = 0; i < kCodePage850.size(); ++i) {
    if (kCodePage850[i] == c) return static_cast<int>(0x80 + i);
  }
  return -1;
}

// Whether every run of characters outside ASCII in `text` (UTF-8), taken
// back to the bytes of a code page by `to_byte`, is UTF-8 again, and there
// is such a run.
template <typename ToByte>
bool utf8_seen_through(std::string_view text, ToByte to_byte) {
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
  const auto* const bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t at = 0; at <= text.size();) {
    // ASCII, most of any text, eight bytes at a time.
    while (run.empty() && at + 8 <= text.size() &&
           (decode_fixed64(bytes + at) & every_byte(0x80)) == 0) {
      at += 8;
    }
    char32_t c = 0;
    const std::size_t length = at < text.size() ? decode_utf8(text, at, &c) : 0;
    if (at < text.size() && length == 0) return false;  // no UTF-8 at all
    if (at < text.size() && c >= 0x80) {
      const int byte = to_byte(c);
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

// The console code page through which `text` reads as UTF-8 ("437",
// "850"), or "".
const char* code_page_seen_through(std::string_view text) {
  if (utf8_seen_through(text, unicode_to_cp437)) return "437";
  if (utf8_seen_through(text, unicode_to_cp850)) return "850";
  return "";
}

}  // namespace

text_records read_text_records(std::string_view text, text_format format,
                               bool spreadsheet, const text_reading& reading) {
  text_records out;
  record_rows rows(&out);
  std::optional<platform::work_crew> own_crew;
  platform::work_crew& crew =
      reading.crew != nullptr
          ? *reading.crew
          : own_crew.emplace(std::max<std::size_t>(reading.parts, 1) - 1);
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
  out.encoding.utf8_seen_through = code_page_seen_through(text);
  if (format == text_format::csv) {
    csv_header header;
    const bool good_header = read_csv_header(text, rows, &header);
    out.encoding.separator = header.separator;
    if (good_header) {
      const std::string_view body = text.substr(header.rows_from);
      read_rows(
          body, csv_cuts(body, reading.parts, reading.least_part, crew), crew,
          out, header.rows_line,
          [&](std::string_view part, long first_line, text_records& into) {
            record_rows part_rows(&into);
            return read_csv_rows(part, first_line, header, spreadsheet,
                                 part_rows);
          });
    }
  } else {
    read_rows(text, json_lines_cuts(text, reading.parts, reading.least_part),
              crew, out, 1,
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
