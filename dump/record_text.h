// Records as text: each string field up to its first NUL (the whole field
// where it has none), turned from code page 437 into UTF-8, and the record
// number as a signed 16-bit value, written as CSV (RFC 4180) or as JSON
// Lines.

#ifndef KVR_DUMP_RECORD_TEXT_H_
#define KVR_DUMP_RECORD_TEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "format/data_record.h"

namespace kvr::dump {

enum class text_format { csv, json_lines };

// The most bytes one record's text can take in either format: every byte a
// JSON escape of six characters, plus the names, quotes and separators, and
// the few bytes past its end that writing it may write over.
inline constexpr std::size_t kMaxRecordText = 6 * kDataRecordSize + 512;

// Writes records of one layout as text, each appended to a caller's
// buffer: `fields` are those shown, in their order (the record number, at
// offset 0, and string fields).
class record_text {
 public:
  // With `spreadsheet` (CSV only), the text begins with the byte-order mark
  // spreadsheets look for, every cell a spreadsheet would take for a
  // formula (its first byte =, +, -, @, TAB or CR) gets a leading
  // apostrophe, as does one that begins with an apostrophe already, and
  // each control byte (0x01 to 0x1F, 0x7F) is the glyph a code page 437
  // screen shows for it: taking one leading apostrophe off every cell that
  // has one, and each glyph back to its byte, gives the cells back.
  record_text(text_format format, std::span<const field> fields,
              bool spreadsheet = false);

  // The CSV header row; empty for JSON Lines.
  std::string header() const;
  // Writes one record's row or line at `out`, which has room for
  // kMaxRecordText bytes, and answers the end of what it wrote.
  char* write_record(std::span<const std::uint8_t> record, char* out) const;

 private:
  char* write_csv(std::span<const std::uint8_t> record, char* out) const;
  char* write_json(std::span<const std::uint8_t> record, char* out) const;

  text_format format_;
  std::span<const field> fields_;
  bool spreadsheet_;
};

// The record number is the field at the record's start, in every layout.
inline bool is_number(const field& f) { return f.offset == 0; }

// The bytes of a string field up to its first NUL, or all of them.
std::span<const std::uint8_t> string_of(std::span<const std::uint8_t> record,
                                        const field& f);

// One field of `record` as a line may show it: the number's digits, or the
// string as a JSON string (quoted, control bytes escaped), so that every
// value is one line whatever it holds.
std::string field_text(std::span<const std::uint8_t> record, const field& f);

// One field of `record` as a spreadsheet's cell holds it: the number's
// digits, or the string in UTF-8 with each control byte as the glyph a
// code page 437 screen shows for it (as --spreadsheet writes it).
std::string cell_text(std::span<const std::uint8_t> record, const field& f);

// Whether field `f` is the same in two records: the number's value, or the
// string's bytes up to its NUL (what lies behind a NUL is no text).
bool same_field(std::span<const std::uint8_t> a,
                std::span<const std::uint8_t> b, const field& f);

}  // namespace kvr::dump

#endif  // KVR_DUMP_RECORD_TEXT_H_
