// kvr-load's JSON Lines: one object a line, with the keys kvr-dump
// writes.

#ifndef KVR_LOAD_JSON_LINES_ROWS_H_
#define KVR_LOAD_JSON_LINES_ROWS_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "load/record_rows.h"

namespace kvr::load {

// Reads every line of `text`, whose first line is line `first_line`, into
// `rows`; blank lines are passed over. Answers the line after the text.
long read_json_lines(std::string_view text, long first_line, record_rows& rows);

// Where JSON Lines may be cut into about `parts` parts of at least `least`
// bytes, to be read apart: just after a line end, which always ends a row.
std::vector<std::size_t> json_lines_cuts(std::string_view text,
                                         std::size_t parts, std::size_t least);

}  // namespace kvr::load

#endif  // KVR_LOAD_JSON_LINES_ROWS_H_
