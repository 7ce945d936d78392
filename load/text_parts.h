// A text read in parts at once, one a processor: where it may be cut, and
// its parts read side by side and joined, or given up for a reading of the
// whole, which gives the same records and says the same errors.

#ifndef KVR_LOAD_TEXT_PARTS_H_
#define KVR_LOAD_TEXT_PARTS_H_

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "load/text_read.h"
#include "platform/process.h"

namespace kvr::load {

// Where a text of `size` bytes is to be cut into about `parts` parts of
// at least `least` bytes: evenly, rising; empty where it is one part.
std::vector<std::size_t> wanted_cuts(std::size_t size, std::size_t parts,
                                     std::size_t least);

// Where a text of `size` bytes may be cut near `wanted` (wanted_cuts), to
// be read apart: for each place a cut is wanted past the last cut made,
// `row_after(wanted)` answers the first place at or after it where a row
// begins, or `size` where none does. Rising; empty where the text is one
// part.
template <typename RowAfter>
std::vector<std::size_t> cuts_near(std::size_t size,
                                   std::span<const std::size_t> wanted,
                                   RowAfter&& row_after) {
  std::vector<std::size_t> cuts;
  for (const std::size_t place : wanted) {
    if (!cuts.empty() && place <= cuts.back()) continue;
    const std::size_t cut = row_after(place);
    if (cut >= size) break;
    cuts.push_back(cut);
  }
  return cuts;
}

// Reads the rows of a piece of text (the whole, or a part beginning a row),
// whose first line is the line given, into the records given; answers the
// line after the piece, as its reader counts lines.
using row_reader =
    std::function<long(std::string_view, long first_line, text_records&)>;

// Reads the rows of `text`, whose first line is `first_line`, into `out`
// with `read`: the parts between `cuts` all at once on `crew`
// (platform::run_all), the first into `out` and each later one into
// `out.later_parts`, each part's first line counted where it is cut.
// Where a part meets an error, the text is read again from that part's
// start to its end (the parts before it held good rows, so that is where
// their rows end), and where the parts hold more rows than a file, read
// again whole: either way what reading it whole gives, errors and lines
// too.
void read_rows(std::string_view text, std::span<const std::size_t> cuts,
               platform::work_crew& crew, text_records& out, long first_line,
               const row_reader& read);

}  // namespace kvr::load

#endif  // KVR_LOAD_TEXT_PARTS_H_
