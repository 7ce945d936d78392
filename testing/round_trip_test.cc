// kvr-dump and kvr-load together: every record a dump shows loads back to
// the bytes it came from, in CSV, in JSON Lines and through a spreadsheet's
// protected cells.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format/data_record.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

using testing::bytes;
using testing::program_result;

using testing::with_zeros_behind_nuls;

program_result run_in(const testing::scratch_dir& dir,
                      std::vector<std::string> command) {
  return testing::run_program(command, dir.path());
}

TEST(DumpAndLoad, EveryRecordComesBackInBothFormats) {
  const bytes original =
      testing::tricky_records(kDataRecordFields, kDataRecordSize);
  const struct {
    const char* name;
    std::vector<std::string> dump_options;
    std::vector<std::string> load_options;
  } formats[] = {
      {"csv", {}, {}},
      {"json lines", {"--json"}, {"--json"}},
      {"spreadsheet csv", {"--spreadsheet"}, {"--spreadsheet"}},
  };
  for (const auto& format : formats) {
    testing::scratch_dir from;
    testing::write_file(from / "KALVENOR.KVR", original);
    std::vector<std::string> dump = {KVR_DUMP_PATH};
    dump.insert(dump.end(), format.dump_options.begin(),
                format.dump_options.end());
    const program_result shown = run_in(from, dump);
    ASSERT_EQ(shown.exit_code, 0) << format.name << shown.err;

    testing::scratch_dir to;
    testing::write_file(to / "records", shown.out);
    std::vector<std::string> load = {KVR_LOAD_PATH, "-q"};
    load.insert(load.end(), format.load_options.begin(),
                format.load_options.end());
    load.emplace_back("records");
    const program_result loaded = run_in(to, load);
    ASSERT_EQ(loaded.exit_code, 0) << format.name << loaded.err;
    EXPECT_TRUE(testing::same_bytes(testing::read_file(to / "KALVENOR.KVR"),
                                    with_zeros_behind_nuls(original)))
        << format.name;
    EXPECT_EQ(run_in(to, dump).out, shown.out) << format.name;
  }
}

// Each cell a spreadsheet would take for a formula, or that begins with the
// apostrophe that protects one, is protected by one more apostrophe, and
// loads back exactly; plain CSV keeps every cell as it is.
TEST(DumpAndLoad, ProtectedSpreadsheetCellsComeBackExactly) {
  const std::vector<std::string> starts = {
      "=SUM(A1)", "+1",  "-2", "@x", "\tt", "\rr", "'a",
      "''b",      "ok=", "x'", "",   "=",   "5"};
  bytes record = testing::data_record_image(-7);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    testing::put_string(record, kDataRecordFields[i + 1], starts[i]);
  }
  testing::scratch_dir from;
  testing::write_file(from / "KALVENOR.KVR", record);
  const program_result sheet = run_in(from, {KVR_DUMP_PATH, "--spreadsheet"});
  ASSERT_EQ(sheet.exit_code, 0) << sheet.err;
  EXPECT_EQ(
      sheet.out,
      "\xEF\xBB\xBF"
      "number,lead1,lead2,lead3,lead4,lead5,text1,text2,text3,text4,"
      "tail1,tail2,tail3,tail4\r\n"
      "'-7,'=SUM(A1),'+1,'-2,'@x,'\u25CBt,'\u266Ar,''a,'''b,ok=,x',,'=,5\r\n");
  const program_result plain = run_in(from, {KVR_DUMP_PATH});
  EXPECT_EQ(plain.out,
            "number,lead1,lead2,lead3,lead4,lead5,text1,text2,text3,text4,"
            "tail1,tail2,tail3,tail4\r\n"
            "-7,=SUM(A1),+1,-2,@x,\tt,\"\rr\",'a,''b,ok=,x',,=,5\r\n");

  for (const bool spreadsheet : {true, false}) {
    testing::scratch_dir to;
    testing::write_file(to / "records", spreadsheet ? sheet.out : plain.out);
    std::vector<std::string> load = {KVR_LOAD_PATH, "-q", "records"};
    if (spreadsheet) load.insert(load.begin() + 1, "--spreadsheet");
    const program_result loaded = run_in(to, load);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    EXPECT_TRUE(
        testing::same_bytes(testing::read_file(to / "KALVENOR.KVR"), record))
        << spreadsheet;
  }
}

// No control byte reaches a spreadsheet: in spreadsheet CSV each of the 32
// a text field can hold is the glyph a DOS screen showed for it, and
// kvr-load --spreadsheet takes each back to its byte, as it still takes a
// raw one. Plain CSV keeps the bytes, and its load refuses a glyph, saying
// what --spreadsheet would make of it.
TEST(DumpAndLoad, ControlBytesReachASpreadsheetAsTheirGlyphs) {
  std::string controls;
  for (int byte = 1; byte < 0x20; ++byte) {
    controls.push_back(static_cast<char>(byte));
  }
  controls.push_back('\x7F');
  bytes record = testing::data_record_image(1);
  testing::put_string(record, data_record_field(data_field::text1), controls);
  testing::put_string(record, data_record_field(data_field::lead1), "\r\n");
  testing::scratch_dir from;
  testing::write_file(from / "KALVENOR.KVR", record);
  const program_result sheet = run_in(from, {KVR_DUMP_PATH, "--spreadsheet"});
  ASSERT_EQ(sheet.exit_code, 0) << sheet.err;
  const std::string row = sheet.out.substr(sheet.out.find("\r\n") + 2);
  EXPECT_EQ(row.find_first_of(controls), row.size() - 2) << row;  // its CR
  EXPECT_NE(row.find("\u266A\u25D9"), std::string::npos) << row;  // the lead1
  EXPECT_NE(row.find("\u263A\u263B\u2665"), std::string::npos) << row;
  EXPECT_NE(row.find("\u00B6\u00A7"), std::string::npos) << row;
  EXPECT_NE(row.find("\u2302"), std::string::npos) << row;

  const auto load_back = [](const bytes& text, bool spreadsheet) {
    testing::scratch_dir to;
    testing::write_file(to / "records", text);
    std::vector<std::string> load = {KVR_LOAD_PATH, "-q", "records"};
    if (spreadsheet) load.insert(load.begin() + 1, "--spreadsheet");
    program_result loaded = run_in(to, load);
    if (loaded.exit_code == 0) {
      loaded.out = testing::read_file(to / "KALVENOR.KVR");
    }
    return loaded;
  };
  const program_result glyphs = load_back(sheet.out, true);
  ASSERT_EQ(glyphs.exit_code, 0) << glyphs.err;
  EXPECT_TRUE(testing::same_bytes(glyphs.out, record));
  const program_result raw = load_back(run_in(from, {KVR_DUMP_PATH}).out, true);
  ASSERT_EQ(raw.exit_code, 0) << raw.err;
  EXPECT_TRUE(testing::same_bytes(raw.out, record));

  const program_result plain = load_back(
      std::string(testing::kCsvHeader) + "1,\u00A7,,,,,,,,,,,,\r\n", false);
  EXPECT_EQ(plain.exit_code, 2);
  EXPECT_EQ(plain.err,
            testing::with_platform_line_ends(
                "kvr-load: records:2: lead1: '\u00A7' (U+00A7) has no code "
                "page 437 character; it is the glyph a DOS screen shows for "
                "the byte 0x15, which --spreadsheet takes as that byte\n"));
}

#ifndef _WIN32
// Through LibreOffice itself, as the README tells users to go: the
// spreadsheet CSV imported with every column as text, saved as CSV UTF-8,
// and loaded back gives every record byte for byte: random bytes, every
// code page 437 character, leading zeros, what looks like a date or a
// formula, fields full to their width.
TEST(DumpAndLoad, SpreadsheetCsvComesBackThroughLibreOffice) {
  if (!testing::have_tool("soffice")) {
    GTEST_SKIP() << "LibreOffice (soffice, libreoffice-calc-nogui) is not "
                    "installed";
  }
  const bytes records =
      testing::tricky_records(kDataRecordFields, kDataRecordSize) +
      testing::every_character_record(42) + testing::lookalike_record(7);

  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", records);
  ASSERT_EQ(run_in(dir, {KVR_DUMP_PATH, "--spreadsheet", "-o", "records.csv"})
                .exit_code,
            0);
  // Import: commas, quotes, UTF-8 (76), from line 1, each of the 14 columns
  // of the type Text (2); export the same way.
  std::string columns;
  for (std::size_t column = 1; column <= kDataRecordFields.size(); ++column) {
    columns += (column == 1 ? "" : "/") + std::to_string(column) + "/2";
  }
  const program_result saved = run_in(
      dir,
      {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(),
       "--headless", "--infilter=CSV:44,34,76,1," + columns, "--convert-to",
       "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,"
       "false,false",
       "--outdir", "saved", "records.csv"});
  ASSERT_EQ(saved.exit_code, 0) << saved.out << saved.err;
  testing::write_file(dir / "KALVENOR.KVR", "");
  const program_result loaded =
      run_in(dir, {KVR_LOAD_PATH, "-q", "--spreadsheet", "saved/records.csv"});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_TRUE(testing::same_bytes(testing::read_file(dir / "KALVENOR.KVR"),
                                  with_zeros_behind_nuls(records)));
}
#endif

// The cells of each row of RFC 4180 CSV with commas, as kvr-dump writes it.
std::vector<std::vector<std::string>> csv_rows(std::string_view text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
        cell += '"';
        ++at;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(cell));
      cell.clear();
    } else if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
      rows.back().push_back(std::move(cell));
      cell.clear();
      rows.emplace_back();
      ++at;
    } else {
      cell += c;
    }
  }
  rows.pop_back();  // after the last line end
  return rows;
}

// `rows` as a spreadsheet saves them with `separator`, each row followed
// by `empty_rows` rows of nothing but separators.
std::string spreadsheet_csv(const std::vector<std::vector<std::string>>& rows,
                            char separator, int empty_rows) {
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += separator;
      const std::string& cell = row[i];
      if (cell.find_first_of(std::string("\"\r\n") + separator) ==
          std::string::npos) {
        text += cell;
        continue;
      }
      text += '"';
      for (const char c : cell)
        text += c == '"' ? std::string("\"\"") : std::string(1, c);
      text += '"';
    }
    text += "\r\n";
    for (int i = 0; i < empty_rows && &row != &rows.front(); ++i) {
      text += std::string(row.size() - 1, separator) + "\r\n";
    }
  }
  return text;
}

// `utf8` as UTF-16 with its byte-order mark.
std::string utf16(std::string_view utf8, bool big_endian) {
  std::string out;
  const auto unit = [&](std::uint32_t u) {
    const char high = static_cast<char>(u >> 8);
    const char low = static_cast<char>(u & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  };
  unit(0xFEFF);
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                                             : 4;
    std::uint32_t c = length == 1   ? lead
                      : length == 2 ? lead & 0x1Fu
                      : length == 3 ? lead & 0x0Fu
                                    : lead & 0x07u;
    for (std::size_t i = 1; i < length; ++i) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3Fu);
    }
    at += length;
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// The ways spreadsheets and shells save CSV: semicolons (Excel in many
// European languages), tabs, rows left empty, UTF-16 from Windows
// PowerShell 5.1. Each loads back to the very file it came from.
TEST(DumpAndLoad, EverySpreadsheetsWayOfSavingComesBack) {
  const bytes original =
      testing::tricky_records(kDataRecordFields, kDataRecordSize);
  testing::scratch_dir from;
  testing::write_file(from / "KALVENOR.KVR", original);
  const program_result shown = run_in(from, {KVR_DUMP_PATH});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  const auto rows = csv_rows(shown.out);
  ASSERT_EQ(rows.size(), 204u);

  const struct {
    const char* name;
    std::string text;
    std::string note;  // what standard error says of it
  } saved[] = {
      {"semicolons", spreadsheet_csv(rows, ';', 0),
       "kvr-load: records separates its fields with semicolons, as its "
       "header row does\n"},
      {"tabs", spreadsheet_csv(rows, '\t', 0),
       "kvr-load: records separates its fields with tabs, as its header row "
       "does\n"},
      {"empty rows between", spreadsheet_csv(rows, ',', 2), ""},
      {"UTF-16 little endian", utf16(shown.out, false),
       "kvr-load: records is UTF-16LE text, read as such\n"},
      {"UTF-16 big endian, semicolons",
       utf16(spreadsheet_csv(rows, ';', 1), true),
       "kvr-load: records is UTF-16BE text, read as such\n"
       "kvr-load: records separates its fields with semicolons, as its "
       "header row does\n"},
  };
  for (const auto& s : saved) {
    testing::scratch_dir to;
    testing::write_file(to / "records", s.text);
    const program_result loaded = run_in(to, {KVR_LOAD_PATH, "records"});
    ASSERT_EQ(loaded.exit_code, 0) << s.name << ": " << loaded.err;
    EXPECT_TRUE(testing::same_bytes(testing::read_file(to / "KALVENOR.KVR"),
                                    with_zeros_behind_nuls(original)))
        << s.name;
    EXPECT_EQ(loaded.err,
              testing::with_platform_line_ends(
                  s.note + "kvr-load: KALVENOR.KVR now holds 203 records; it "
                           "is new\n"))
        << s.name;
  }
}

}  // namespace
}  // namespace kvr
