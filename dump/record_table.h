// Records as a table for the eye (kvr-dump --table): a box of aligned
// columns, one a field, every character as a code page 437 screen shows
// it, control bytes as their glyphs, so a cell takes one column a byte and
// nothing in a record acts on the terminal. Fitted to a width by cutting
// the widest columns first, a cut cell ending in a mark; the header row
// comes again at the top of every screen.

#ifndef KVR_DUMP_RECORD_TABLE_H_
#define KVR_DUMP_RECORD_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/data_record.h"

namespace kvr::dump {

// The mark that ends a cell cut to fit: "…".
inline constexpr std::string_view kCutMark = "\xE2\x80\xA6";

class record_table {
 public:
  explicit record_table(std::span<const field> fields);

  // Takes the cells of one record.
  void add(std::span<const std::uint8_t> record);

  // Writes the table in UTF-8 through `out`, a block at a time: `width`
  // columns at most (0: as wide as its cells), and the header again at
  // the top of every `rows`-line screen (0: once). Stops where `out`
  // answers false.
  void write(std::size_t width, std::size_t rows,
             const std::function<bool(std::string_view)>& out) const;

 private:
  std::vector<std::size_t> fitted_widths(std::size_t width) const;

  std::vector<field> fields_;
  std::vector<std::string> cells_;   // row after row, code page 437 bytes
  std::vector<std::size_t> widths_;  // each column's widest cell or name
};

}  // namespace kvr::dump

#endif  // KVR_DUMP_RECORD_TABLE_H_
