// kvr-dump --xlsx: the records as an Office Open XML workbook, written by
// libxlsxwriter. One sheet; the header row bold and frozen; every cell a
// string in a column of the text format, so that a spreadsheet guesses no
// number or date when it opens the file or when a cell is typed in; each
// control byte as the glyph a code page 437 screen shows for it; columns
// as wide as their widest value, up to a limit.

#ifndef KVR_DUMP_WORKBOOK_WRITER_H_
#define KVR_DUMP_WORKBOOK_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/data_record.h"

namespace kvr::dump {

// Whether this kvr-dump can write workbooks: it was built with the
// workbook library, and that library, where it is the system's, loads
// (it is loaded now). Where not, `*why` says which, and the workbook
// commands say so.
bool workbooks_available(std::string* why);

class workbook_writer {
 public:
  explicit workbook_writer(std::span<const field> fields)
      : fields_(fields.begin(), fields.end()) {}

  // Takes the cells of one record.
  void add(std::span<const std::uint8_t> record);

  // Writes the workbook to the file `path` names (which libxlsxwriter
  // opens itself), its own temporary files in `scratch_folder`; false,
  // with `*why` the library's reason, where that fails.
  bool write(const std::string& path, const std::string& scratch_folder,
             std::string* why) const;

 private:
  std::vector<field> fields_;
  std::vector<std::string> cells_;  // row after row, in UTF-8
};

}  // namespace kvr::dump

#endif  // KVR_DUMP_WORKBOOK_WRITER_H_
