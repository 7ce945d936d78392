// kvr-load's CSV: the header kvr-dump writes (its columns in any order),
// then one row a record, RFC 4180 style.

#ifndef KVR_LOAD_CSV_ROWS_H_
#define KVR_LOAD_CSV_ROWS_H_

#include <string_view>

#include "load/record_rows.h"

namespace kvr::load {

// Reads every row of `text` into `rows`; with `spreadsheet`, one leading
// apostrophe comes off every cell that has one.
void read_csv(std::string_view text, bool spreadsheet, record_rows& rows);

}  // namespace kvr::load

#endif  // KVR_LOAD_CSV_ROWS_H_
