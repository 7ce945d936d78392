// Reading records back from text: what each format takes, byte for byte,
// and every error with its line, column and reason.

#include "load/text_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "format/cp437.h"
#include "format/utf8.h"
#include "load/csv_rows.h"
#include "testing/test_support.h"

namespace kvr::load {
namespace {

using testing::bytes;

using testing::kCsvHeader;

// The length goes with the pointer, so the zero bytes that pad a record's fields are copied too
// and take part in the comparison.
bytes image_of(const data_record& record) {
  return bytes(reinterpret_cast<const char*>(record.data()), record.size());
}

const field& f(data_field which) { return data_record_field(which); }

// The record of a row that gives `number`, `lead1` and `tail4` and leaves
// the rest empty.
bytes expected_record(std::int16_t number, std::string_view lead1,
                      std::string_view tail4) {
  // `lead1` goes through `put_string` at any length, so a case whose `lead1` fills its field can't
  // be built here and sets the bytes itself with `put_bytes`.
  bytes record = testing::data_record_image(number);
  testing::put_string(record, f(data_field::lead1), lead1);
  // A string as long as its field has no NUL after it, so it is put as bare bytes; a shorter one
  // goes through `put_string`.
  if (tail4.size() == f(data_field::tail4).width) {
    testing::put_bytes(record, f(data_field::tail4), tail4);
  } else {
    testing::put_string(record, f(data_field::tail4), tail4);
  }
  return record;
}

// One JSON line with its keys in the header's order. The values are pasted in as they are: the
// caller escapes strings, and may pass a number that is no valid JSON, such as `012` or `"1"`. The
// number begins at character 11, after the ten of `{"number":`, which is what the character
// positions in the error cases count from: for `012` the digit after the zero is character 12.
std::string json_line(std::string_view number, std::string_view lead1,
                      std::string_view tail4) {
  return "{\"number\":" + std::string(number) + ",\"lead1\":\"" +
         std::string(lead1) +
         "\",\"lead2\":\"\",\"lead3\":\"\",\"lead4\":\"\",\"lead5\":\"\","
         "\"text1\":\"\",\"text2\":\"\",\"text3\":\"\",\"text4\":\"\","
         "\"tail1\":\"\",\"tail2\":\"\",\"tail3\":\"\",\"tail4\":\"" +
         std::string(tail4) + "\"}\n";
}

// One CSV row of 14 fields: a comma after the number and twelve after `lead1`, which leave the
// eleven fields between `lead1` and `tail4` empty. Nothing is quoted here, so a value with a
// comma, quote or line end must come already quoted, or the field count goes wrong.
std::string csv_row(std::string_view number, std::string_view lead1,
                    std::string_view tail4) {
  return std::string(number) + "," + std::string(lead1) + ",,,,,,,,,,,," +
         std::string(tail4) + "\r\n";
}

// Each case is read with the default `text_reading`, one part, so its records are looked for in
// `records` alone. Text goes in as UTF-8 and is expected as code page 437: the two bytes C3 A9 of
// an e acute become the one byte 82.
TEST(TextRecords, GoodInputsGiveTheirRecordsExactly) {
  const struct {
    const char* name;
    text_format format;
    bool spreadsheet;
    std::string text;
    // The whole image of each record, so a byte written into a field that the row leaves empty
    // fails the case too.
    std::vector<bytes> records;
  } cases[] = {
      {"csv as kvr-dump writes it",
       text_format::csv,
       false,
       std::string(kCsvHeader) + csv_row("7", "\"a,b\"", "caf\xC3\xA9") +
           csv_row("-32768", "ABCDEFGHIJKLM", "end"),
       {expected_record(7, "a,b", "caf\x82"),
        expected_record(-32768, "ABCDEFGHIJKLM", "end")}},
      {"byte-order mark, LF line ends, no last line end",
       text_format::csv,
       false,
       "\xEF\xBB\xBFnumber,lead1,lead2,lead3,lead4,lead5,text1,text2,text3,"
       "text4,tail1,tail2,tail3,tail4\n1,x,,,,,,,,,,,,y",
       {expected_record(1, "x", "y")}},
      {"columns in another order",
       text_format::csv,
       false,
       "tail4,lead1,number,lead2,lead3,lead4,lead5,text1,text2,text3,text4,"
       "tail1,tail2,tail3\r\nz,x,32767,,,,,,,,,,,\r\n",
       {expected_record(32767, "x", "z")}},
      {"quoted fields, doubled quotes, a line end inside",
       text_format::csv,
       false,
       std::string(kCsvHeader) +
           "\"5\",\"say \"\"hi\"\"\",,,,,,,,,,,,\"a\r\nb\"\r\n",
       {expected_record(5, "say \"hi\"", "a\r\nb")}},
      {"a full field has no NUL",
       text_format::csv,
       false,
       std::string(kCsvHeader) + csv_row("1", "ABCDEFGHIJKLMN", ""),
       {[] {
         // `lead1` holds 14 bytes and these are 14 letters, so no room is left for a NUL. The 13
         // letters of the first case are the longest that still end in one.
         bytes record = testing::data_record_image(1);
         testing::put_bytes(record, f(data_field::lead1), "ABCDEFGHIJKLMN");
         return record;
       }()}},
      {"empty lines are no rows",
       text_format::csv,
       false,
       std::string(kCsvHeader) + "\r\n" + csv_row("2", "x", "") + "\r\n\r\n",
       {expected_record(2, "x", "")}},
      {"spreadsheet: one apostrophe off each cell",
       text_format::csv,
       true,
       std::string(kCsvHeader) + csv_row("'-3", "'=1+2", "''quoted"),
       {expected_record(-3, "=1+2", "'quoted")}},
      {"json lines",
       text_format::json_lines,
       false,
       json_line("7", "a\\\"b\\\\", "caf\xC3\xA9") +
           json_line("-2", "\\u00e9\\u0001", ""),
       {expected_record(7, "a\"b\\", "caf\x82"),
        expected_record(-2, "\x82\x01", "")}},
      {"json keys in any order, spaces, CR LF",
       text_format::json_lines,
       false,
       "{ \"tail4\" : \"t\" , \"lead1\":\"l\",\"number\": 9,\"lead2\":\"\","
       "\"lead3\":\"\",\"lead4\":\"\",\"lead5\":\"\",\"text1\":\"\","
       "\"text2\":\"\",\"text3\":\"\",\"text4\":\"\",\"tail1\":\"\","
       "\"tail2\":\"\",\"tail3\":\"\"}\r\n",
       {expected_record(9, "l", "t")}},
      {"json escapes of every kind",
       text_format::json_lines,
       false,
       json_line("1", "\\\"\\\\\\/\\b\\f", "\\n\\r\\t\\u00C9"),
       {expected_record(1, "\"\\/\b\f", "\n\r\t\x90")}},
  };
  for (const auto& c : cases) {
    const text_records read =
        read_text_records(c.text, c.format, c.spreadsheet);
    // An expectation that lets the case go on, so that the reason of the first error is printed;
    // `errors` is looked into just where it holds something.
    EXPECT_EQ(read.error_count, 0)
        << c.name << ": " << (read.errors.empty() ? "" : read.errors[0].reason);
    // This must stop the test on a mismatch: the loop below indexes both lists by the expected
    // count and would run past the end of a shorter `read.records`.
    ASSERT_EQ(read.records.size(), c.records.size()) << c.name;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      EXPECT_TRUE(testing::same_bytes(image_of(read.records[i]), c.records[i]))
          << c.name << ", record " << i;
    }
  }
}

// One fault a case, compared by the first error told. A fault that belongs to the row or the whole
// text, such as a wrong field count or malformed JSON, has an empty column.
TEST(TextRecords, EveryBadInputIsToldWithItsLineAndColumn) {
  const std::string header(kCsvHeader);
  const struct {
    const char* name;
    text_format format;
    // A `std::string`, since some cases hold NUL bytes and give their length. The 7 bytes of the
    // UTF-16 case are a two-byte mark, two whole characters and one odd byte, and that last one is
    // the fault.
    std::string text;
    long line;
    std::string column;
    std::string reason;  // the start of it
  } cases[] = {
      {"empty", text_format::csv, "", 1, "", "no header row"},
      {"unknown column", text_format::csv,
       "number,lead1,lead2,lead3,lead4,lead5,text1,text2,text3,text4,tail1,"
       "tail2,tail3,tail5\r\n",
       1, "", "unknown column 'tail5'"},
      {"missing column", text_format::csv,
       "number,lead1,lead2,lead3,lead4,lead5,text1,text2,text3,text4,tail1,"
       "tail2,tail3\r\n",
       1, "", "column 'tail4' is missing"},
      {"column twice", text_format::csv,
       "number,lead1,lead1,lead3,lead4,lead5,text1,text2,text3,text4,tail1,"
       "tail2,tail3,tail4\r\n",
       1, "", "column 'lead1' appears twice"},
      {"wrong field count", text_format::csv, header + "1,a,b\r\n", 2, "",
       "the row has 3 fields; the header has 14"},
      {"unclosed quote", text_format::csv,
       header + csv_row("1", "x", "") + "2,\"open,,,,,,,,,,,,\r\n", 3, "",
       "a quoted field opened on line 3 is never closed"},
      {"text after a closing quote", text_format::csv,
       header + "1,\"a\"b,,,,,,,,,,,,\r\n", 2, "",
       "text after the closing quote"},
      {"quote inside a bare field", text_format::csv,
       header + "1,a\"b,,,,,,,,,,,,\r\n", 2, "", "a double quote inside"},
      {"a row after line ends inside quotes", text_format::csv,
       header + csv_row("1", "\"a\nb\n\nfourth\"", "") + csv_row("x", "", ""),
       6, "number", "'x' is not a whole number"},
      {"number out of range", text_format::csv,
       header + csv_row("32768", "", ""), 2, "number",
       "'32768' is not a whole number from -32768 to 32767"},
      {"number not whole", text_format::csv, header + csv_row("1.5", "", ""), 2,
       "number", "'1.5' is not a whole number"},
      {"character without a code page 437 byte", text_format::csv,
       header + csv_row("1", "price \xE2\x82\xAC", ""), 2, "lead1",
       "'\xE2\x82\xAC' (U+20AC) has no code page 437 character"},
      {"field too long", text_format::csv,
       header + csv_row("1", "ABCDEFGHIJKLMNO", ""), 2, "lead1",
       "'ABCDEFGHIJKLMNO' is 15 characters long; lead1 holds 14"},
      {"a field far longer than any", text_format::csv,
       header + csv_row("1", std::string(300, 'x'), ""), 2, "lead1",
       "'" + std::string(40, 'x') + "...' is 300 characters long"},
      {"invalid UTF-8", text_format::csv, header + csv_row("1", "a\xC3(", ""),
       2, "lead1", "is not UTF-8: byte 0xC3 at byte 2"},
      {"a box-drawing character cut short", text_format::csv,
       header + csv_row("1", "ab\xE2\x94", ""), 2, "lead1",
       "is not UTF-8: byte 0xE2 at byte 3"},
      {"a two-byte character code page 437 lacks", text_format::csv,
       header + csv_row("1", "\xC4\x80", ""), 2, "lead1",
       "'\xC4\x80' (U+0100) has no code page 437 character"},
      {"UTF-16 cut in half a character", text_format::csv,
       std::string("\xFF\xFEn\0u\0m", 7), 1, "",
       "the UTF-16 text ends in half a character"},
      {"UTF-16 with half a surrogate pair", text_format::csv,
       std::string("\xFE\xFF\0n\xD8\x3D\0x", 8), 1, "",
       "is not UTF-16: half of a surrogate pair"},
      {"U+0000 in a field", text_format::csv,
       header + csv_row("1", std::string("a\0b", 3), ""), 2, "lead1",
       "holds U+0000"},
      {"json: U+0000 by escape", text_format::json_lines,
       json_line("1", "a\\u0000", ""), 1, "lead1", "holds U+0000"},
      {"json: malformed", text_format::json_lines, "{\"number\":1,\n", 1, "",
       "malformed JSON at character 13: expected a string"},
      {"json: not an object", text_format::json_lines, "[1]\n", 1, "",
       "malformed JSON at character 1: a line must hold one JSON object"},
      {"json: unknown key", text_format::json_lines, "{\"numbr\":1}\n", 1, "",
       "unknown key 'numbr'"},
      {"json: missing key", text_format::json_lines,
       "{\"number\":1,\"lead1\":\"\"}\n", 1, "", "key 'lead2' is missing"},
      {"json: key twice", text_format::json_lines,
       "{\"number\":1,\"number\":2}\n", 1, "number", "the key appears twice"},
      {"json: a leading zero", text_format::json_lines,
       json_line("012", "", ""), 1, "",
       "malformed JSON at character 12: a number may not begin with 0 and "
       "another digit"},
      {"json: a negative leading zero", text_format::json_lines,
       json_line("-012", "", ""), 1, "",
       "malformed JSON at character 13: a number may not begin with 0 and "
       "another digit"},
      {"json: minus zero one", text_format::json_lines,
       json_line("-01", "", ""), 1, "",
       "malformed JSON at character 13: a number may not begin with 0 and "
       "another digit"},
      {"json: a plus", text_format::json_lines, json_line("+1", "", ""), 1, "",
       "malformed JSON at character 11: a number may not begin with '+'"},
      {"json: a number as a string", text_format::json_lines,
       json_line("\"1\"", "", ""), 1, "number", "must be a number"},
      {"json: a string as a number", text_format::json_lines,
       "{\"number\":1,\"lead1\":5}\n", 1, "lead1", "must be a string"},
      {"json: a raw control character", text_format::json_lines,
       json_line("1", "a\tb", ""), 1, "",
       "malformed JSON at character 23: a "
       "control character"},
      {"json: lone surrogate", text_format::json_lines,
       json_line("1", "\\ud83d", ""), 1, "", "malformed JSON"},
      {"json: a character beyond code page 437", text_format::json_lines,
       json_line("-2", "\\u00e9\\t\\u0001", "\\ud83d\\ude00x"), 1, "tail4",
       "'\xF0\x9F\x98\x80' (U+1F600) has no code page 437 character"},
  };
  for (const auto& c : cases) {
    const text_records read = read_text_records(c.text, c.format, false);
    ASSERT_GE(read.error_count, 1) << c.name;
    // Checked apart from the count, because `errors[0]` is read next and an empty list there would
    // be undefined behaviour.
    ASSERT_FALSE(read.errors.empty()) << c.name;
    const text_error& first = read.errors[0];
    EXPECT_EQ(first.line, c.line) << c.name;
    EXPECT_EQ(first.column, c.column) << c.name;
    // A case may give just the beginning of the reason, so the wording after it can change without
    // breaking the test.
    EXPECT_TRUE(first.reason.starts_with(c.reason))
        << c.name << ": " << first.reason;
    // Some cases have a good row before the bad one, as the unclosed quote does;
    // `read_text_records` drops those records too once any error is counted.
    EXPECT_TRUE(read.records.empty()) << c.name << ": nothing when any is bad";
  }
}

// A field's bytes from its text read a character at a time, as the rule
// has it: nothing where any character is no UTF-8, NUL, has no code page
// 437 byte, or there are more than the field holds.
std::optional<bytes> field_bytes_by_rule(std::string_view text,
                                         std::size_t width) {
  // An empty text gives an empty value, which is a field that loads; `nullopt` alone means the
  // field is refused.
  bytes out;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t size = decode_utf8(text, at, &c);
    // The length is tested first: a zero means nothing was decoded, and going on with it would
    // leave `at` where it is and loop forever.
    if (size == 0 || c == 0 || unicode_to_cp437(c) < 0) return std::nullopt;
    out.push_back(static_cast<char>(unicode_to_cp437(c)));
    at += size;
  }
  // The width limits code page 437 bytes, not UTF-8 ones: seven e acutes are 14 bytes of text but
  // take 7 in the field. Exactly the width is still allowed.
  if (out.size() > width) return std::nullopt;
  return out;
}

// Puts the text in quotes and doubles those inside, so `say "hi"` becomes `"say ""hi"""`. Commas
// and line ends then need nothing more.
std::string csv_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Texts of every code page 437 character at random lengths, some of them
// then broken (a byte changed, or cut off where a character may end), load
// exactly as the rule reads them, each row alone.
TEST(TextRecords, MixedCharactersLoadAsReadOneAtATime) {
  // A fixed seed, and plain remainders in place of the library's distributions, whose results
  // differ between standard libraries: a failing row number names the same row on every run.
  std::mt19937 random(437);
  int good_rows = 0;
  for (int row = 0; row < 3000; ++row) {
    bytes expected = testing::data_record_image(1);
    std::string text = std::string(kCsvHeader) + "1";
    bool loads = true;
    // Field 0 is the number, already written as `1` in both the text and the expected image. The
    // others are written in the table's order with no names, so this relies on the header having
    // the same order.
    for (std::size_t i = 1; i < kDataRecordFields.size(); ++i) {
      // Hides the function `f` inside this loop.
      const field& f = kDataRecordFields[i];
      std::string value;
      // From none to one more than the field holds: for a width of 14, 0 to 15 characters, the
      // last being refused as too long.
      const std::size_t characters = random() % (f.width + 2);
      for (std::size_t n = 0; n < characters; ++n) {
        append_utf8(
            cp437_to_unicode(static_cast<std::uint8_t>(1 + random() % 255)),
            value);
      }
      if (!value.empty() && random() % 24 == 0) {
        // The new byte may equal the old or make another good character, so a changed value is not
        // taken to be bad: `field_bytes_by_rule` decides below. The right side is evaluated first
        // since C++17, which keeps the order of the two draws fixed.
        value[random() % value.size()] = static_cast<char>(random() % 256);
      } else if (!value.empty() && random() % 24 == 0) {
        // Shortens the value by at least one byte, perhaps in the middle of a character of two or
        // three bytes.
        value.resize(random() % value.size());
      }
      // Taken after the damage above, so it judges the very bytes that go into the text.
      const std::optional<bytes> by_rule = field_bytes_by_rule(value, f.width);
      // One refused field makes the whole row refused, whatever the later fields hold.
      loads = loads && by_rule.has_value();
      // `put_bytes`, because a value may fill its field and leave no place for a NUL.
      if (by_rule) testing::put_bytes(expected, f, *by_rule);
      // Quoted without exception: code page 437's characters here include the comma, the quote, CR
      // and LF.
      text += "," + csv_quoted(value);
    }
    text += "\r\n";
    const text_records read = read_text_records(text, text_format::csv, false);
    ASSERT_EQ(read.error_count == 0, loads) << "row " << row;
    // A refused row has no record to compare; that it was refused is all that is checked.
    if (!loads) continue;
    // Counted so that the test can't pass with the byte comparison above hardly ever reached.
    ++good_rows;
    ASSERT_EQ(read.records.size(), 1u);
    ASSERT_TRUE(testing::same_bytes(image_of(read.records[0]), expected))
        << "row " << row;
  }
  EXPECT_GT(good_rows, 30);  // both kinds of row met
}

// What a read gave, as one text, to compare two reads whole.
std::string outcome_of(const text_records& read) {
  // Takes in the separator, the full error count (which may be more than the errors listed) and
  // each kept error with its line and column. The UTF-16 and code page marks are not part of it.
  std::string out = "separator " + std::string(1, read.encoding.separator) +
                    ", " + std::to_string(read.error_count) + " errors\n";
  for (const text_error& e : read.errors) {
    out += std::to_string(e.line) + ":" + e.column + ": " + e.reason + "\n";
  }
  for (const data_record& record : read.records) out += image_of(record);
  // Later parts follow the first with nothing between them, so the same records give the same text
  // however they were split.
  for (const std::vector<data_record>& part : read.later_parts) {
    for (const data_record& record : part) out += image_of(record);
  }
  return out;
}

// A random text of short rows in either format, its strings drawn from
// characters that need quoting or escaping, its line ends of every kind;
// one text in three then has a byte changed.
std::string random_text(std::mt19937& random, text_format format) {
  static const char* const kPieces[] = {"a",    "Z",        " ",           ",",
                                        ";",    "\"",       "\r",          "\n",
                                        "\r\n", "\xC3\xA9", "\xE2\x94\x82"};
  static const char* const kLineEnds[] = {"\r\n", "\n", "\r"};
  const bool csv = format == text_format::csv;
  std::string text = csv ? std::string(kCsvHeader) : "";
  const int rows = static_cast<int>(random() % 60);
  for (int row = 0; row < rows; ++row) {
    // About one row in ten has an empty line before it, which is no row but still moves the line
    // numbers after it.
    if (random() % 10 == 0) text += csv ? kLineEnds[random() % 3] : "\n";
    std::string values[2];
    for (std::string& value : values) {
      const std::size_t pieces = random() % 6;
      for (std::size_t i = 0; i < pieces; ++i) {
        value += kPieces[random() % std::size(kPieces)];
      }
    }
    const std::string number =
        std::to_string(static_cast<int>(random() % 200) - 100);
    if (csv) {
      text += csv_row(number, csv_quoted(values[0]), csv_quoted(values[1]));
      text.resize(text.size() - 2);  // csv_row's own CR LF
      text += kLineEnds[random() % 3];
    } else {
      // Handles just what the pieces above can hold. None of them has a backslash; if one is
      // added, it must be escaped here as well.
      const auto escaped = [](const std::string& value) {
        std::string out;
        for (const char c : value) {
          if (c == '"')
            out += "\\\"";
          else if (c == '\r')
            out += "\\r";
          else if (c == '\n')
            out += "\\n";
          else
            out += c;
        }
        return out;
      };
      text += json_line(number, escaped(values[0]), escaped(values[1]));
    }
  }
  // JSON Lines text with no rows is empty, and a remainder by its size of zero would be undefined.
  if (!text.empty() && random() % 3 == 0) {
    static const char kBreakers[] = {'"', ',', 'x', '\n', '\xC3', '{'};
    // `sizeof` gives the count of choices because they are single chars in a braced list, with no
    // NUL at the end. The place may be in the header, and the text may still be good afterwards.
    text[random() % text.size()] = kBreakers[random() % sizeof kBreakers];
  }
  return text;
}

// Texts good and broken, read in parts of every size, give exactly what
// reading them whole gives: the same records, or the same errors on the
// same lines.
// A field's text of every length in bytes around each multiple of eight
// (the quick way reads it a word at a time), in characters of one, two and
// three bytes, loads as exactly its code page 437 bytes.
TEST(TextRecords, EveryByteLengthAroundAWordLoadsExactly) {
  const field& text1 = f(data_field::text1);
  const std::uint8_t kinds[] = {'a', 0x82, 0xC4};  // 'a', e acute, a box line
  for (std::size_t bytes_long = 1; bytes_long <= 3 * text1.width - 3;
       ++bytes_long) {
    for (const std::uint8_t last : kinds) {
      // x's, then one of `last`, to `bytes_long` bytes of UTF-8.
      std::string value;
      std::string cp437;
      std::string last_utf8;
      append_utf8(cp437_to_unicode(last), last_utf8);
      // Without this the subtraction below would wrap: one byte wanted, less a three-byte
      // character, is a huge unsigned number.
      if (bytes_long < last_utf8.size()) continue;
      const std::size_t ones = bytes_long - last_utf8.size();
      // The value is `ones + 1` characters long and must stay below the width, so that a NUL still
      // fits after it.
      if (ones + 1 >= text1.width) continue;
      value.assign(ones, 'x');
      cp437.assign(ones, 'x');
      value += last_utf8;
      cp437.push_back(static_cast<char>(last));
      // Six commas pass the number and the five `lead` fields to reach `text1`; the seven after it
      // stand for `text2` to `tail4`. The value has no comma or quote, so it can go in bare.
      const std::string text =
          std::string(kCsvHeader) + "1,,,,,," + value + ",,,,,,,\r\n";
      const text_records read =
          read_text_records(text, text_format::csv, false);
      ASSERT_EQ(read.error_count, 0) << bytes_long;
      ASSERT_EQ(read.records.size(), 1u);
      bytes expected = testing::data_record_image(1);
      testing::put_string(expected, text1, cp437);
      EXPECT_TRUE(testing::same_bytes(image_of(read.records[0]), expected))
          << bytes_long << " bytes ending in " << int{last};
    }
  }
}

// A text whose every run of characters outside ASCII is UTF-8 read as code
// page 437 or 850 (what Windows PowerShell 5.1's > makes of a dump) is
// marked with it,
// for a warning; a text of the characters themselves, DOS line drawing
// among them, never is.
TEST(TextRecords, UtfEightSeenThroughAConsoleCodePageIsMarked) {
  // In the first case U+251C and U+2310 are the code page 437 bytes C3 and A9, together the UTF-8
  // of an e acute. In the 850 case U+00AE is A9 there but has no 437 byte, so 437 is ruled out and
  // 850 tried. The true box line gives C4 C4, which is not UTF-8, and plain ASCII has no run to
  // judge.
  const struct {
    const char* name;
    std::string lead1;
    std::string_view through;
  } cases[] = {
      {"Caf\u00E9 seen as Caf\u251C\u2310", "Caf\xE2\x94\x9C\xE2\x8C\x90",
       "437"},
      {"a box line seen so", "\xCE\x93\xC3\xB6\xC3\x87", "437"},
      {"Caf\u00E9 itself", "Caf\xC3\xA9", ""},
      {"Caf\u00E9 seen through code page 850", "Caf\xE2\x94\x9C\xC2\xAE",
       "850"},
      {"a box line itself", "\xE2\x94\x80\xE2\x94\x80", ""},
      {"ASCII", "plain", ""},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string(kCsvHeader) + csv_row("1", c.lead1, "");
    const text_records read = read_text_records(text, text_format::csv, false);
    // Seen through 850, a text may hold what code page 437 lacks ("\u00AE"),
    // and be refused for it: the mark says why.
    EXPECT_EQ(std::string_view(read.encoding.utf8_seen_through), c.through)
        << c.name;
  }
}

TEST(TextRecords, ReadInPartsGivesWhatReadingWholeGives) {
  std::mt19937 random(2);
  // Used for the `csv_cuts` calls below alone. The readings name no crew, so each read makes its
  // own of one thread fewer than its parts; 63 is that number for 64 parts.
  platform::work_crew crew(63);
  for (int round = 0; round < 400; ++round) {
    const text_format format =
        round % 2 == 0 ? text_format::csv : text_format::json_lines;
    const std::string text = random_text(random, format);
    const text_records read_whole = read_text_records(text, format, false);
    const std::string whole = outcome_of(read_whole);
    // A text with errors may have a quote left open, and then the checks on its cuts would not
    // hold.
    if (format == text_format::csv && read_whole.error_count == 0) {
      // Good CSV is cut only where a row ends.
      const std::string_view body =
          std::string_view(text).substr(kCsvHeader.size());
      // Up to 64 parts of as little as one byte, to get cuts in as many places as these short
      // texts allow.
      for (const std::size_t cut : csv_cuts(body, 64, 1, crew)) {
        const std::string_view before = body.substr(0, cut);
        // An even count of quotes before the cut means that no quoted field is open there; a
        // doubled quote adds two and changes nothing.
        EXPECT_EQ(std::count(before.begin(), before.end(), '"') % 2, 0)
            << "round " << round << ", cut " << cut;
        // A CR by itself ends a row, but one followed by LF does not yet: a cut between the two
        // would leave the LF to begin the next part.
        EXPECT_TRUE(
            before.ends_with('\n') ||
            (before.ends_with('\r') && !body.substr(cut).starts_with('\n')))
            << "round " << round << ", cut " << cut;
      }
    }
    // Two parts, parts held to a least size, and far more parts than most of these texts have
    // rows. With a least of 40 bytes, `wanted_cuts` would split 120 bytes into min(5, 120 / 40) =
    // 3 parts.
    for (const text_reading reading :
         {text_reading{2, 1}, text_reading{5, 40}, text_reading{64, 1}}) {
      ASSERT_EQ(outcome_of(read_text_records(text, format, false, reading)),
                whole)
          << "round " << round << ", " << reading.parts << " parts:\n"
          << text;
    }
  }
  // More rows than a file holds, each part holding fewer.
  std::string many(kCsvHeader);
  // `<=` makes one row too many, 32768. Four parts of about 8192 rows meet no error by themselves,
  // so it is the total taken in `read_rows` that finds the excess and sends the text to be read
  // again whole, where the error is told.
  for (int i = 0; i <= kMaxRecords; ++i) many += csv_row("1", "", "");
  EXPECT_EQ(outcome_of(read_text_records(many, text_format::csv, false,
                                         text_reading{4, 1})),
            outcome_of(read_text_records(many, text_format::csv, false)));
}

TEST(TextRecords, ErrorsAreKeptUpToABoundAndCountedBeyondIt) {
  std::string text(kCsvHeader);
  for (int i = 0; i < 30; ++i) text += csv_row("x", "", "");
  const text_records read = read_text_records(text, text_format::csv, false);
  EXPECT_EQ(read.error_count, 30);
  EXPECT_EQ(read.errors.size(), kErrorsKept);
  EXPECT_EQ(read.errors.back().line, static_cast<long>(kErrorsKept) + 1);
}

TEST(TextRecords, MoreRecordsThanAFileHoldsAreRefused) {
  std::string text(kCsvHeader);
  for (int i = 0; i <= kMaxRecords; ++i) text += csv_row("1", "", "");
  const text_records read = read_text_records(text, text_format::csv, false);
  ASSERT_EQ(read.error_count, 1);
  // Row n is on line n + 1, after the header, so the first row too many, number `kMaxRecords` + 1,
  // is on line `kMaxRecords` + 2.
  EXPECT_EQ(read.errors[0].line, kMaxRecords + 2);
  EXPECT_TRUE(read.errors[0].reason.starts_with("more than 32767 records"));
  EXPECT_TRUE(read.records.empty());

  // The other side of the limit: exactly `kMaxRecords` rows must all load, which a bound off by
  // one would refuse.
  std::string most(kCsvHeader);
  for (int i = 0; i < kMaxRecords; ++i) most += csv_row("1", "", "");
  EXPECT_EQ(read_text_records(most, text_format::csv, false).records.size(),
            static_cast<std::size_t>(kMaxRecords));
}

}  // namespace
}  // namespace kvr::load
