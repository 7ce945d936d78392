// kvr-load built where the libraries that read workbooks could not be had:
// a workbook is refused in one line, and nothing else changes.

#include "load/workbook_rows.h"

namespace kvr::load {

bool looks_like_workbook(std::string_view bytes) {
  return bytes.starts_with(std::string_view("PK\x03\x04", 4));
}

text_records read_workbook_records(std::string_view) {
  text_records read;
  read.errors.push_back(
      {0, "",
       "it is a workbook, and this kvr-load was built without "
       "workbooks: save it as CSV UTF-8 and load that"});
  read.error_count = 1;
  return read;
}

}  // namespace kvr::load
