// Records as text: each string field up to its first NUL (the whole field
// where it has none), turned from code page 437 into UTF-8, and the record
// number as a signed 16-bit value, written as CSV (RFC 4180) or as JSON
// Lines.

#ifndef KVR_DUMP_RECORD_TEXT_H_
#define KVR_DUMP_RECORD_TEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "format/data_record.h"

namespace kvr::dump {

enum class text_format { csv, json_lines };

// The most bytes one record's text can take in either format: every byte a
// JSON escape of six characters, plus the names, quotes and separators.
inline constexpr std::size_t kMaxRecordText = 6 * kDataRecordSize + 512;

// Writes records of one layout (`fields`: the number first, then the 13
// string fields) as text, each appended to a caller's buffer.
class record_text {
 public:
  // With `spreadsheet` (CSV only), the text begins with the byte-order mark
  // spreadsheets look for, and every cell a spreadsheet would take for a
  // formula (its first character =, +, -, @, TAB or CR) gets a leading
  // apostrophe, as does one that begins with an apostrophe already: taking
  // one leading apostrophe off every cell that has one gives the cells back.
  record_text(text_format format, std::span<const field> fields,
              bool spreadsheet = false);

  // The CSV header row; empty for JSON Lines.
  std::string header() const;
  // Writes one record's row or line at `out`, which has room for
  // kMaxRecordText bytes, and answers the end of what it wrote.
  char* write_record(std::span<const std::uint8_t> record, char* out) const;

 private:
  char* write_csv(std::span<const std::uint8_t> record, char* out) const;
  char* write_json(std::span<const std::uint8_t> record, char* out) const;

  text_format format_;
  std::span<const field> fields_;
  bool spreadsheet_;
};

}  // namespace kvr::dump

#endif  // KVR_DUMP_RECORD_TEXT_H_
