// kvr-dump built where the workbook library could not be had: the workbook
// commands say so, and nothing else changes.

#include "dump/workbook_writer.h"

namespace kvr::dump {

bool workbooks_available(std::string* why) {
  *why = "this kvr-dump was built without workbooks";
  return false;
}

void workbook_writer::add(std::span<const std::uint8_t>) {}

bool workbook_writer::write(const std::string&, const std::string&,
                            std::string* why) const {
  *why = "this kvr-dump was built without workbooks";
  return false;
}

}  // namespace kvr::dump
