// kvr-load's JSON Lines: one object a line, with the keys kvr-dump
// writes.

#ifndef KVR_LOAD_JSON_LINES_ROWS_H_
#define KVR_LOAD_JSON_LINES_ROWS_H_

#include <string_view>

#include "load/record_rows.h"

namespace kvr::load {

// Reads every line of `text` into `rows`; blank lines are passed over.
void read_json_lines(std::string_view text, record_rows& rows);

}  // namespace kvr::load

#endif  // KVR_LOAD_JSON_LINES_ROWS_H_
