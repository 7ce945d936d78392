// kvr-load's CSV: the header kvr-dump writes (its columns in any order),
// then one row a record, RFC 4180 style, its fields separated by commas,
// semicolons (as spreadsheets in many European languages save CSV) or
// tabs, as the header row has them.

#ifndef KVR_LOAD_CSV_ROWS_H_
#define KVR_LOAD_CSV_ROWS_H_

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "load/record_rows.h"
#include "platform/process.h"

namespace kvr::load {

// What a CSV text's header row says: the separator, the field each column
// is, and where the rows begin (the byte and the line).
struct csv_header {
  char separator = ',';
  std::array<std::size_t, kColumns> field_of_column{};
  std::size_t rows_from = 0;
  long rows_line = 1;
};

// Reads the header row of `text`; false, with what is wrong told in
// `rows`, where it is not the one kvr-dump writes (the separator is set
// even then).
bool read_csv_header(std::string_view text, record_rows& rows,
                     csv_header* header);

// Reads the rows of `text`, which begins a row on line `first_line`, into
// `rows`, as the header has them; answers the line after the text (where a
// row after it would begin).
long read_csv_rows(std::string_view text, long first_line,
                   const csv_header& header, bool spreadsheet,
                   record_rows& rows);

// Where CSV rows (text after the header) may be cut into about `parts`
// parts of at least `least` bytes, to be read apart: just after a line
// end outside any quoted field, as the parity of the double quotes before
// it says. That is exact wherever the text before the cut is good CSV;
// where it is not, a cut may fall inside a field, and a part read from
// there meets an error too. Rising; empty where the text is one part.
// The quotes are counted on `crew`.
std::vector<std::size_t> csv_cuts(std::string_view text, std::size_t parts,
                                  std::size_t least, platform::work_crew& crew);

// Reads the header, then every row of `text` into `rows`; with `spreadsheet`,
// one leading apostrophe comes off every cell that has one. A row of nothing
// but separators (a spreadsheet's empty row) is passed over. Answers the
// separator it read.
char read_csv(std::string_view text, bool spreadsheet, record_rows& rows);

}  // namespace kvr::load

#endif  // KVR_LOAD_CSV_ROWS_H_
