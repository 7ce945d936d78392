#include "load/text_records.h"

#include <algorithm>
#include <string_view>

#include "load/csv_rows.h"
#include "load/json_lines_rows.h"
#include "load/record_rows.h"

namespace kvr::load {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

text_records read_text_records(std::string_view text, text_format format,
                               bool spreadsheet) {
  text_records out;
  // A row a line at the most: no record is moved as the list grows.
  out.records.reserve(std::min<std::size_t>(
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
      static_cast<std::size_t>(kMaxRecords)));
  record_rows rows(&out);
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
