// Records from text: the CSV (with the header kvr-dump writes) or the JSON
// Lines that kvr-dump writes, read back into current-layout records. Every
// row is checked; a row with an error gives no record, and the errors say
// where (line and column) and what is wrong.

#ifndef KVR_LOAD_TEXT_RECORDS_H_
#define KVR_LOAD_TEXT_RECORDS_H_

#include <cstddef>
#include <string_view>

#include "load/text_read.h"
#include "platform/process.h"

namespace kvr::load {

enum class text_format { csv, json_lines };

// How a text is read: in as many as `parts` parts at once, each on a
// thread (of `crew`'s, where one is given; else of a crew of the
// reading's own) and of at least `least_part` bytes, or whole. A text read in
// parts gives exactly what it gives read whole: where any part meets an error,
// it is read again whole, for the errors and their lines. A part of the least
// size takes about thirty times what starting its thread costs.
struct text_reading {
  std::size_t parts = 1;
  std::size_t least_part = std::size_t{512} * 1024;
  platform::work_crew* crew = nullptr;
};

// Reads every row of `text`: UTF-8, or UTF-16 of either byte order with
// its byte-order mark (as Windows PowerShell 5.1 writes). A byte-order mark
// at its start, CR LF or LF line ends, quoted or bare CSV fields, and a
// comma, semicolon or tab between them are taken. With `spreadsheet`
// (CSV only), one leading apostrophe is taken off every cell that has one,
// as kvr-dump --spreadsheet adds it. Each string must be UTF-8 whose every
// character has a code page 437 byte, and fit its field: at most its width
// less one byte (then a NUL, the rest zero), or exactly its width (no NUL).
// `number` is a whole number from -32768 to 32767, kept as given. More than
// kMaxRecords rows are refused.
text_records read_text_records(std::string_view text, text_format format,
                               bool spreadsheet,
                               const text_reading& reading = {});

}  // namespace kvr::load

#endif  // KVR_LOAD_TEXT_RECORDS_H_
