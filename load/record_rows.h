// The rows kvr-load reads, whatever their format: each row's columns put
// into a record and checked, the good rows kept, the errors told with the
// line and the column.

#ifndef KVR_LOAD_RECORD_ROWS_H_
#define KVR_LOAD_RECORD_ROWS_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "format/data_record.h"
#include "load/text_records.h"

namespace kvr::load {

inline constexpr std::size_t kColumns = kDataRecordFields.size();

// A value as an error quotes it, cut short where it is long.
std::string quoted(std::string_view value);

// A character as an error shows it: itself where it can be seen, and its
// code point.
std::string shown(char32_t c, std::string_view utf8);

// Where a text of `size` bytes may be cut into about `parts` parts of at
// least `least` bytes, to be read apart: for each place a cut is wanted,
// rising, `row_after(wanted)` answers the first place at or after it where
// a row begins, or `size` where none does. Rising; empty where the text is
// one part.
template <typename RowAfter>
std::vector<std::size_t> cuts_near(std::size_t size, std::size_t parts,
                                   std::size_t least, RowAfter&& row_after) {
  std::vector<std::size_t> cuts;
  parts = std::min(parts, size / std::max<std::size_t>(least, 1));
  for (std::size_t part = 1; part < parts; ++part) {
    const std::size_t wanted = size / parts * part;
    if (!cuts.empty() && wanted <= cuts.back()) continue;
    const std::size_t cut = row_after(wanted);
    if (cut >= size) break;
    cuts.push_back(cut);
  }
  return cuts;
}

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
