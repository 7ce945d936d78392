/*
 * Gathers records as UTF-8 cell text and writes them out together as one sheet. add() appends one
 * cell per field to a flat vector, so a cell lies at row * columns + column. write() only reads
 * that vector, makes its library calls through the table xlsxwriter_library() returns, and answers
 * false with a reason in *why when a step it checks fails.
 */
#include "dump/workbook_writer.h"

#include <xlsxwriter.h>

#include <algorithm>

#include "dump/record_text.h"
#include "dump/xlsxwriter_library.h"
#include "format/utf8.h"

namespace kvr::dump {
namespace {

// The widest a column is made, in characters: wider cells wrap nothing and
// are read in the formula bar.
constexpr double kWidestColumn = 60;

// The number format built into every spreadsheet for text: "@".
constexpr std::uint8_t kTextFormat = 49;

// How many characters a UTF-8 text shows.
std::size_t characters_in(const std::string& text) {
  // Counts the bytes that do not continue a character: "é" is 0xC3 0xA9, and 0xA9 & 0xC0 is 0x80,
  // so it counts once.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(),
      [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

bool workbooks_available(std::string* why) {
  return xlsxwriter_library(why) != nullptr;
}

void workbook_writer::add(std::span<const std::uint8_t> record) {
  for (const field& f : fields_) cells_.push_back(cell_text(record, f));
}

bool workbook_writer::write(const std::string& path,
                            const std::string& scratch_folder,
                            std::string* why) const {
  const xlsxwriter_calls* calls = xlsxwriter_library(why);
  if (calls == nullptr) return false;
  std::string scratch = scratch_folder;
  lxw_workbook_options options{};
  // Rows are written out as they come, their strings in the cells.
  options.constant_memory = LXW_TRUE;
  // tmpdir takes a char*, hence the local copy of the const folder name.
  options.tmpdir = scratch.data();
  lxw_workbook* book = calls->workbook_new_opt(path.c_str(), &options);
  if (book == nullptr) {
    *why = "the workbook could not be started";
    return false;
  }
  lxw_worksheet* sheet = calls->workbook_add_worksheet(book, "records");
  lxw_format* text = calls->workbook_add_format(book);
  calls->format_set_num_format_index(text, kTextFormat);
  lxw_format* header = calls->workbook_add_format(book);
  calls->format_set_num_format_index(header, kTextFormat);
  calls->format_set_bold(header);
  const std::size_t columns = fields_.size();
  // With no fields there are no columns to divide by, and the sheet stays empty.
  const std::size_t rows = columns == 0 ? 0 : cells_.size() / columns;
  for (std::size_t column = 0; column < columns; ++column) {
    // The header name sets the least width; a longest cell of 13 characters gives 14, one of 75 is
    // held to 60.
    std::size_t widest = fields_[column].name.size();
    for (std::size_t row = 0; row < rows; ++row) {
      widest = std::max(widest, characters_in(cells_[row * columns + column]));
    }
    const auto at = static_cast<lxw_col_t>(column);
    calls->worksheet_set_column(
        sheet, at, at, std::min(kWidestColumn, static_cast<double>(widest) + 1),
        text);
  }
  calls->worksheet_freeze_panes(sheet, 1, 0);
  lxw_error error = LXW_NO_ERROR;
  for (std::size_t column = 0; column < columns && error == LXW_NO_ERROR;
       ++column) {
    error = calls->worksheet_write_string(
        sheet, 0, static_cast<lxw_col_t>(column),
        std::string(fields_[column].name).c_str(), header);
  }
  // In constant_memory mode a row is flushed once a later one begins, so cells must go in row
  // order, after the header in row 0.
  for (std::size_t row = 0; row < rows && error == LXW_NO_ERROR; ++row) {
    for (std::size_t column = 0; column < columns && error == LXW_NO_ERROR;
         ++column) {
      error = calls->worksheet_write_string(
          sheet, static_cast<lxw_row_t>(row + 1),
          static_cast<lxw_col_t>(column),
          cells_[row * columns + column].c_str(), text);
    }
  }
  // Closing also frees the book, so it runs even after a failed write; the earlier error is the
  // one reported.
  const lxw_error closed = calls->workbook_close(book);
  if (error == LXW_NO_ERROR) error = closed;
  if (error != LXW_NO_ERROR) {
    *why = calls->lxw_strerror(error);
    return false;
  }
  return true;
}

}  // namespace kvr::dump
