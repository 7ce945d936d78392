// What reading records from text gives, whatever the format: the records
// of the good rows, the errors, and how the text was written.

#ifndef KVR_LOAD_TEXT_READ_H_
#define KVR_LOAD_TEXT_READ_H_

#include <cstddef>
#include <string>
#include <vector>

#include "format/data_record.h"

namespace kvr::load {

// One thing wrong with the text.
struct text_error {
  long line = 0;       // where the row (or the fault) begins, from 1
  std::string column;  // the column's name; empty where it is no column's
  std::string reason;  // what is wrong, with the character or value
};

// How many errors are kept to be told; the rest are only counted.
inline constexpr std::size_t kErrorsKept = 20;

// How the text was written, where it was not kvr-dump's own way.
struct text_encoding {
  char separator = ',';    // CSV: ',', ';' or '\t', as the header has it
  const char* utf16 = "";  // "UTF-16LE", "UTF-16BE", or "" for UTF-8
  // The console code page ("437", "850") through which every run of
  // characters outside ASCII reads as UTF-8 ("Café" seen as "Caf├⌐"): what
  // Windows PowerShell 5.1's `>` saves of a dump; "" where there is none
  // (line-drawing characters alone never are).
  const char* utf8_seen_through = "";
};

struct text_records {
  // One record a good row, in order: those of the text's first part, then
  // each later part's (a text read whole is one part).
  std::vector<data_record> records;
  std::vector<std::vector<data_record>> later_parts;
  std::vector<text_error> errors;  // the first kErrorsKept
  long error_count = 0;
  text_encoding encoding;
};

}  // namespace kvr::load

#endif  // KVR_LOAD_TEXT_READ_H_
