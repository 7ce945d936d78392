// kvr-load's CSV: the header kvr-dump writes (its columns in any order),
// then one row a record, RFC 4180 style, its fields separated by commas,
// semicolons (as spreadsheets in many European languages save CSV) or
// tabs, as the header row has them.

#ifndef KVR_LOAD_CSV_ROWS_H_
#define KVR_LOAD_CSV_ROWS_H_

#include <string_view>

#include "load/record_rows.h"

namespace kvr::load {

// Reads every row of `text` into `rows`; with `spreadsheet`, one leading
// apostrophe comes off every cell that has one. A row of nothing but
// separators (a spreadsheet's empty row) is passed over. Answers the
// separator it read.
char read_csv(std::string_view text, bool spreadsheet, record_rows& rows);

}  // namespace kvr::load

#endif  // KVR_LOAD_CSV_ROWS_H_
