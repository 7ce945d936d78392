// kvr-load of a workbook (.xlsx): its one sheet read back into records,
// the first row the header, as a CSV's is. Shared and inline strings are
// taken, rich text runs joined, each control byte's glyph taken back to
// its byte; a number in the General format is taken as its shortest
// decimal text. A formula, a truth value, an error, a number in any other
// format (a date) and a second sheet are refused, naming the cell: what a
// spreadsheet made of a record's text is not guessed back.

#ifndef KVR_LOAD_WORKBOOK_ROWS_H_
#define KVR_LOAD_WORKBOOK_ROWS_H_

#include <string_view>

#include "load/text_read.h"

namespace kvr::load {

// Whether `bytes` are a zip (a workbook, or a damaged one): what is read
// as a workbook, whatever the file is called.
bool looks_like_workbook(std::string_view bytes);

// Reads the records of the workbook `bytes`. Errors name the sheet's row as
// their line; one that is no row's (a damaged zip, a second sheet) has line
// 0.
text_records read_workbook_records(std::string_view bytes);

}  // namespace kvr::load

#endif  // KVR_LOAD_WORKBOOK_ROWS_H_
