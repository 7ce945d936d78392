// Fuzz target: kvr-load's reading of records from text, over arbitrary
// bytes. Whatever the text, the reader answers within its bounds; where it
// takes every row, the records it made, written out again as kvr-dump
// writes them, read back to the very same records.
//
// The first input byte picks the format: bit 0 JSON Lines (else CSV), bit
// 1 the spreadsheet's protected cells (CSV only), its other bits how many
// parts a second reading takes; the rest of the input is the text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dump/record_text.h"
#include "load/text_records.h"

namespace {

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "rule broken: %s\n", what);
    std::abort();
  }
}

// The records as kvr-dump writes them.
std::string dumped(const std::vector<kvr::data_record>& records, bool json,
                   bool spreadsheet) {
  const kvr::dump::record_text text(
      json ? kvr::dump::text_format::json_lines : kvr::dump::text_format::csv,
      kvr::kDataRecordFields, spreadsheet);
  std::string out = text.header();
  std::vector<char> row(kvr::dump::kMaxRecordText);
  for (const kvr::data_record& record : records) {
    char* end = text.write_record(record, row.data());
    out.append(row.data(), static_cast<std::size_t>(end - row.data()));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const bool json = (data[0] & 1) != 0;
  const bool spreadsheet = !json && (data[0] & 2) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1),
                              size - 1);
  const auto format =
      json ? kvr::load::text_format::json_lines : kvr::load::text_format::csv;
  const kvr::load::text_records read =
      kvr::load::read_text_records(text, format, spreadsheet);

  require(read.errors.size() <= kvr::load::kErrorsKept, "errors kept");
  require(read.error_count >= static_cast<long>(read.errors.size()),
          "errors counted");
  require(read.error_count == 0 || read.records.empty(),
          "no record where a row is bad");
  require(read.records.size() <= static_cast<std::size_t>(kvr::kMaxRecords),
          "at most 32767 records");
  for (const kvr::load::text_error& error : read.errors) {
    require(error.line >= 1, "lines count from 1");
  }
  // Read in parts (of a byte at the least, so that they are cut anywhere
  // a row may end), it gives the very same.
  const kvr::load::text_records in_parts = kvr::load::read_text_records(
      text, format, spreadsheet,
      {.parts = 2 + static_cast<std::size_t>(data[0] >> 2) % 7,
       .least_part = 1});
  std::vector<kvr::data_record> joined = in_parts.records;
  for (const std::vector<kvr::data_record>& part : in_parts.later_parts) {
    joined.insert(joined.end(), part.begin(), part.end());
  }
  require(joined == read.records, "read in parts, the same records");
  require(in_parts.error_count == read.error_count &&
              in_parts.errors.size() == read.errors.size(),
          "read in parts, the same errors");
  for (std::size_t i = 0; i < read.errors.size(); ++i) {
    require(in_parts.errors[i].line == read.errors[i].line &&
                in_parts.errors[i].column == read.errors[i].column &&
                in_parts.errors[i].reason == read.errors[i].reason,
            "read in parts, the same errors");
  }
  if (read.error_count > 0) return 0;

  const std::string again = dumped(read.records, json, spreadsheet);
  const kvr::load::text_records reread =
      kvr::load::read_text_records(again, format, spreadsheet);
  require(reread.error_count == 0, "a dump of loaded records loads");
  require(reread.records == read.records, "a dump loads back exactly");
  return 0;
}
