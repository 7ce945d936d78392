#include "dump/record_table.h"

#include <algorithm>

#include "dump/record_text.h"
#include "format/coding.h"
#include "format/cp437.h"
#include "format/utf8.h"

namespace kvr::dump {
namespace {

// The box's lines, code page 437's own.
constexpr std::string_view kVertical = "\xE2\x94\x82";    // │
constexpr std::string_view kHorizontal = "\xE2\x94\x80";  // ─

struct rule_corners {
  std::string_view left, middle, right;
};
constexpr rule_corners kTop{"\xE2\x94\x8C", "\xE2\x94\xAC", "\xE2\x94\x90"};
constexpr rule_corners kBelowHeader{"\xE2\x94\x9C", "\xE2\x94\xBC",
                                    "\xE2\x94\xA4"};
constexpr rule_corners kBottom{"\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\x98"};

// The narrowest a column is cut to: three characters and the mark. A
// table that cannot fit so is left wider than asked: cells of one
// character would show nothing at all.
constexpr std::size_t kNarrowest = 4;

// A field's text up to its first NUL, as code page 437 bytes; the number
// as its decimal digits.
std::string cell_of(std::span<const std::uint8_t> record, const field& f) {
  if (is_number(f)) return std::to_string(decode_signed16(record.data()));
  const auto text = string_of(record, f);
  return std::string(text.begin(), text.end());
}

// Appends `cell` (code page 437 bytes) in a column `width` wide: padded,
// or cut with the mark; numbers to the right.
void put_cell(std::string_view cell, std::size_t width, bool right,
              std::string& out) {
  const bool cut = cell.size() > width;
  const std::size_t shown = cut ? width - 1 : cell.size();
  const std::size_t pad = width - (cut ? width : cell.size());
  if (right) out.append(pad, ' ');
  for (std::size_t i = 0; i < shown; ++i) {
    append_utf8(cp437_screen_glyph(static_cast<std::uint8_t>(cell[i])), out);
  }
  if (cut) out += kCutMark;
  if (!right) out.append(pad, ' ');
}

void put_rule(const rule_corners& corners,
              const std::vector<std::size_t>& widths, std::string& out) {
  out += corners.left;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) out += corners.middle;
    for (std::size_t n = 0; n < widths[i] + 2; ++n) out += kHorizontal;
  }
  out += corners.right;
  out += '\n';
}

}  // namespace

record_table::record_table(std::span<const field> fields)
    : fields_(fields.begin(), fields.end()) {
  for (const field& f : fields_) widths_.push_back(f.name.size());
}

void record_table::add(std::span<const std::uint8_t> record) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    cells_.push_back(cell_of(record, fields_[i]));
    widths_[i] = std::max(widths_[i], cells_.back().size());
  }
}

// The columns' widths within `width`: the widest text column is cut by one
// until the whole fits, or every one is as narrow as it goes. The number
// is never cut: a part of it would be another number.
std::vector<std::size_t> record_table::fitted_widths(std::size_t width) const {
  std::vector<std::size_t> widths = widths_;
  if (width == 0) return widths;
  // A row: a line before each column, one after the last, a space each
  // side of every cell.
  std::size_t total = 1;
  for (const std::size_t w : widths) total += w + 3;
  while (total > width) {
    std::size_t widest = widths.size();
    for (std::size_t i = 0; i < widths.size(); ++i) {
      if (!is_number(fields_[i]) && widths[i] > kNarrowest &&
          (widest == widths.size() || widths[i] > widths[widest])) {
        widest = i;
      }
    }
    if (widest == widths.size()) break;
    --widths[widest];
    --total;
  }
  return widths;
}

void record_table::write(
    std::size_t width, std::size_t rows,
    const std::function<bool(std::string_view)>& out) const {
  constexpr std::size_t kBlock = std::size_t{64} * 1024;
  const std::vector<std::size_t> widths = fitted_widths(width);
  const std::size_t columns = fields_.size();
  std::string text;
  // One row of cells; `names` for the header, whose cells all go left.
  const auto put_row = [&](const std::string* cells, bool names) {
    for (std::size_t i = 0; i < columns; ++i) {
      text += kVertical;
      text += ' ';
      put_cell(names ? std::string_view(fields_[i].name) : cells[i], widths[i],
               !names && is_number(fields_[i]), text);
      text += ' ';
    }
    text += kVertical;
    text += '\n';
  };
  const auto put_header = [&](const rule_corners& above) {
    put_rule(above, widths, text);
    put_row(nullptr, true);
    put_rule(kBelowHeader, widths, text);
  };
  put_header(kTop);
  // Every screen begins with the header's three lines: a screen of `rows`
  // lines holds rows - 3 records below them. Screens too short for that
  // get the header once.
  const std::size_t per_screen = rows > 4 ? rows - 3 : 0;
  const std::size_t records = columns == 0 ? 0 : cells_.size() / columns;
  for (std::size_t r = 0; r < records; ++r) {
    if (per_screen != 0 && r != 0 && r % per_screen == 0) {
      put_header(kBelowHeader);
    }
    put_row(&cells_[r * columns], false);
    if (text.size() >= kBlock) {
      if (!out(text)) return;
      text.clear();
    }
  }
  put_rule(kBottom, widths, text);
  out(text);
}

}  // namespace kvr::dump
