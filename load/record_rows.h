// The rows kvr-load reads, whatever their format: each row's columns put
// into a record and checked, the good rows kept, the errors told with the
// line and the column.

#ifndef KVR_LOAD_RECORD_ROWS_H_
#define KVR_LOAD_RECORD_ROWS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "format/data_record.h"
#include "load/text_read.h"

namespace kvr::load {

inline constexpr std::size_t kColumns = kDataRecordFields.size();

// A value as an error quotes it, cut short where it is long.
std::string quoted(std::string_view value);

// A character as an error shows it: itself where it can be seen, and its
// code point.
std::string shown(char32_t c, std::string_view utf8);

// The text of a spreadsheet's cell with each control byte's glyph (☺ for
// 0x01, ¶ for 0x14, ...) taken back to the byte, as kvr-dump --spreadsheet
// wrote it; `cell` itself where it holds none. `scratch` keeps the text
// answered.
std::string_view glyphs_as_bytes(std::string_view cell, std::string& scratch);

// Collects the rows' records and errors.
class record_rows {
 public:
  explicit record_rows(text_records* out) : out_(out) {}

  void error(long line, std::string_view column, std::string reason);

  void begin_row() {
    row_failed_ = false;
    record_.fill(0);
  }
  data_record& record() { return record_; }
  bool row_failed() const { return row_failed_; }

  // Keeps the row's record, if it is good; false once there are too many.
  bool end_row(long line);

  // Puts the text of one column (0: number) into the row's record.
  void put_column(long line, std::size_t column, std::string_view text);

 private:
  // The field's bytes: each character's code page 437 byte, then a NUL
  // and zeros where there is room.
  void put_string(long line, const field& f, std::string_view text);

  text_records* out_;
  data_record record_{};
  bool row_failed_ = false;
};

}  // namespace kvr::load

#endif  // KVR_LOAD_RECORD_ROWS_H_
