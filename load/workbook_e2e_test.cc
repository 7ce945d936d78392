// Workbooks end to end: kvr-dump --xlsx and kvr-load of a workbook, every
// byte of every field back through the workbook and through LibreOffice's
// own saving of it, and the workbooks a spreadsheet may make of the
// records refused with the cell or the cause, nothing changed. The hostile
// workbooks are made with the library kvr-dump writes with.

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <xlsxwriter.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format/data_record.h"
#include "load/workbook_rows.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::program_result;

program_result run_in(const testing::scratch_dir& dir,
                      std::vector<std::string> command) {
  return testing::run_program(command, dir.path());
}

using testing::with_zeros_behind_nuls;

// Tricky and random records, one with every code page 437 character, and
// one of cells a spreadsheet would take for numbers, dates and formulas.
bytes every_byte_records() {
  return testing::tricky_records(kDataRecordFields, kDataRecordSize) +
         testing::every_character_record(42) + testing::lookalike_record(7);
}

// Every byte of every field comes back from a workbook, as kvr-dump wrote
// it and as LibreOffice saves it again (shared strings, its own styles).
TEST(Workbook, EveryByteComesBackAsWrittenAndAsLibreOfficeSavesIt) {
  const bytes records = every_byte_records();
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", records);
  const program_result dumped =
      run_in(dir, {KVR_DUMP_PATH, "--xlsx", "-o", "records.xlsx"});
  ASSERT_EQ(dumped.exit_code, 0) << dumped.err;
  EXPECT_EQ(dumped.err, "");
  EXPECT_TRUE(testing::read_file(dir / "records.xlsx").starts_with("PK"));
  std::vector<std::string> workbooks = {"records.xlsx"};
  if (testing::have_tool("soffice")) {
    const program_result saved = run_in(
        dir, {"soffice",
              "-env:UserInstallation=file://" + (dir / "profile").string(),
              "--headless", "--convert-to", "xlsx:Calc MS Excel 2007 XML",
              "--outdir", "saved", "records.xlsx"});
    ASSERT_EQ(saved.exit_code, 0) << saved.out << saved.err;
    workbooks.push_back("saved/records.xlsx");
  } else {
    std::cout << "LibreOffice (soffice) is not installed: its saving is not "
                 "tried\n";
  }
  for (const std::string& workbook : workbooks) {
    testing::write_file(dir / "KALVENOR.KVR", "");
    const program_result loaded = run_in(dir, {KVR_LOAD_PATH, "-q", workbook});
    ASSERT_EQ(loaded.exit_code, 0) << workbook << loaded.err;
    EXPECT_TRUE(testing::same_bytes(testing::read_file(dir / "KALVENOR.KVR"),
                                    with_zeros_behind_nuls(records)))
        << workbook;
  }
  // Chosen by what it holds: a workbook under another name, and on
  // standard input (through a shell's redirection, where there is one).
  fs::copy_file(dir / "records.xlsx", dir / "records.bin");
  testing::write_file(dir / "KALVENOR.KVR", "");
  EXPECT_EQ(run_in(dir, {KVR_LOAD_PATH, "-q", "records.bin"}).exit_code, 0);
#ifndef _WIN32
  testing::write_file(dir / "KALVENOR.KVR", "");
  const program_result piped =
      run_in(dir, {"sh", "-c", "\"$0\" -q - < records.xlsx", KVR_LOAD_PATH});
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
#endif
  EXPECT_TRUE(testing::same_bytes(testing::read_file(dir / "KALVENOR.KVR"),
                                  with_zeros_behind_nuls(records)));
}

// --fields and --records hold for a workbook; it goes to a file only.
TEST(Workbook, ChosenFieldsAndRecordsGoToAFileOnly) {
  testing::scratch_dir dir;
  bytes records;
  for (std::int16_t n = 1; n <= 3; ++n)
    records += testing::data_record_image(n);
  testing::write_file(dir / "KALVENOR.KVR", records);
  ASSERT_EQ(run_in(dir, {KVR_DUMP_PATH, "--xlsx", "--fields=text1,number",
                         "--records=2-", "-o", "part.xlsx"})
                .exit_code,
            0);
  // What the sheet holds, read back by kvr-load into the fields asked for.
  testing::write_file(dir / "KALVENOR.KVR", "");
  const program_result loaded = run_in(dir, {KVR_LOAD_PATH, "-q", "part.xlsx"});
  EXPECT_EQ(loaded.exit_code, 2);
  EXPECT_NE(loaded.err.find("the header has no column lead1"),
            std::string::npos)
      << loaded.err;
#ifndef _WIN32
  const program_result shown = run_in(
      dir,
      {"sh", "-c",
       "unzip -p part.xlsx xl/worksheets/sheet1.xml | grep -o '<t>[^<]*'"});
  EXPECT_EQ(shown.out, "<t>text1\n<t>number\n<t>2\n<t>3\n");
  ::mkfifo((dir / "pipe").c_str(), 0600);
#endif
  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } refused[] = {
      {{"--xlsx"},
       "kvr-dump: option '--xlsx' writes a workbook, which goes to a file: "
       "give -o FILE\nTry 'kvr-dump --help'.\n"},
      {{"--xlsx", "-o", "-"},
       "kvr-dump: option '--xlsx' writes a workbook, which goes to a file: "
       "give -o FILE\nTry 'kvr-dump --help'.\n"},
      {{"--xlsx", "--json", "-o", "x.xlsx"},
       "kvr-dump: option '--xlsx' is a format of its own, not with "
       "'--json'\nTry 'kvr-dump --help'.\n"},
#ifndef _WIN32
      {{"--xlsx", "-o", "pipe"},
       "kvr-dump: -o pipe is no regular file: a workbook is written by "
       "seeking back, so it goes to a file (a new name, or one to "
       "replace)\n"},
#endif
  };
  for (const auto& c : refused) {
    std::vector<std::string> command = {KVR_DUMP_PATH};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const program_result result = run_in(dir, command);
    EXPECT_EQ(result.exit_code, 2) << c.error;
    EXPECT_EQ(result.err, testing::with_platform_line_ends(c.error));
  }
  EXPECT_FALSE(fs::exists(dir / "x.xlsx"));
}

// A workbook made by `make` (on its one sheet, below a header row of every
// field), loaded over a data file of one record: what it tells, and the
// data file afterwards.
program_result load_made(
    const std::function<void(lxw_workbook*, lxw_worksheet*)>& make,
    bytes* left) {
  testing::scratch_dir dir;
  const std::string path = (dir / "records.xlsx").string();
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  for (std::size_t i = 0; i < kDataRecordFields.size(); ++i) {
    worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(i),
                           std::string(kDataRecordFields[i].name).c_str(),
                           nullptr);
  }
  make(book, sheet);
  workbook_close(book);
  const bytes before = testing::data_record_image(9);
  testing::write_file(dir / "KALVENOR.KVR", before);
  program_result result =
      run_in(dir, {KVR_LOAD_PATH, "--replace", "--backup", "records.xlsx"});
  *left = testing::read_file(dir / "KALVENOR.KVR");
  if (result.exit_code != 0) {
    EXPECT_EQ(*left, before) << result.err;
  }
  return result;
}

// A number in the General format is its shortest decimal text; an empty
// row is passed over. A date, a formula, a truth value and a second sheet
// are refused naming the cell or the cause, and so are a damaged zip and
// a text under a workbook's name; nothing is changed.
TEST(Workbook, WhatASpreadsheetMadeOfACellIsRefusedByItsReference) {
  bytes left;
  const program_result numbers = load_made(
      [](lxw_workbook*, lxw_worksheet* sheet) {
        worksheet_write_number(sheet, 1, 0, 12, nullptr);
        worksheet_write_number(sheet, 1, 10, 0.5, nullptr);
        worksheet_write_string(sheet, 3, 0, "13", nullptr);
      },
      &left);
  ASSERT_EQ(numbers.exit_code, 0) << numbers.err;
  bytes twelve = testing::data_record_image(12);
  testing::put_string(twelve, data_record_field(data_field::tail1), "0.5");
  EXPECT_TRUE(
      testing::same_bytes(left, twelve + testing::data_record_image(13)));

  const struct {
    const char* name;
    std::function<void(lxw_workbook*, lxw_worksheet*)> make;
    const char* error;
  } refused[] = {
      {"a date",
       [](lxw_workbook* book, lxw_worksheet* sheet) {
         lxw_format* date = workbook_add_format(book);
         format_set_num_format(date, "yyyy-mm-dd");
         worksheet_write_string(sheet, 1, 0, "1", nullptr);
         worksheet_write_number(sheet, 1, 1, 45000, date);
       },
       "kvr-load: records.xlsx:2: B2 holds the number 45000 in a format of "
       "its own (a date?): a cell of the records holds text (give its column "
       "the format Text, and type the value again)\n"},
      {"a formula",
       [](lxw_workbook*, lxw_worksheet* sheet) {
         worksheet_write_string(sheet, 1, 0, "1", nullptr);
         worksheet_write_formula_num(sheet, 16, 1, "=1+1", nullptr, 2);
       },
       "kvr-load: records.xlsx:17: B17 holds the formula =1+1: a cell of the "
       "records holds text (give its column the format Text, and type the "
       "value again)\n"},
      {"a truth value",
       [](lxw_workbook*, lxw_worksheet* sheet) {
         worksheet_write_string(sheet, 1, 0, "1", nullptr);
         worksheet_write_boolean(sheet, 1, 2, 1, nullptr);
       },
       "kvr-load: records.xlsx:2: C2 holds a truth value (1): a cell of the "
       "records holds text (give its column the format Text, and type the "
       "value again)\n"},
      {"a column the header does not name",
       [](lxw_workbook*, lxw_worksheet* sheet) {
         worksheet_write_string(sheet, 0, 3, "Lead3", nullptr);
         worksheet_write_string(sheet, 1, 0, "1", nullptr);
         worksheet_write_string(sheet, 1, 3, "x", nullptr);
       },
       "kvr-load: records.xlsx:1: the header's cell 'Lead3' names no field\n"
       "kvr-load: records.xlsx:1: the header has no column lead3\n"
       "kvr-load: records.xlsx:2: D2 is in no column the header names\n"},
      {"a second sheet",
       [](lxw_workbook* book, lxw_worksheet* sheet) {
         worksheet_write_string(sheet, 1, 0, "1", nullptr);
         workbook_add_worksheet(book, "more");
       },
       "kvr-load: records.xlsx: it has 2 sheets; the records are read from "
       "one, and the others would be lost: move them into the first sheet, "
       "or delete the other sheets\n"},
  };
  for (const auto& c : refused) {
    const program_result result = load_made(c.make, &left);
    EXPECT_EQ(result.exit_code, 2) << c.name;
    EXPECT_EQ(result.err,
              testing::with_platform_line_ends(
                  std::string(c.error) +
                  "kvr-load: nothing was loaded; KALVENOR.KVR is as it was\n"))
        << c.name;
  }

  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(9));
  bytes zip = testing::read_file(dir / "KALVENOR.KVR");
  ASSERT_EQ(run_in(dir, {KVR_DUMP_PATH, "--xlsx", "-o", "good.xlsx"}).exit_code,
            0);
  bytes damaged = testing::read_file(dir / "good.xlsx");
  damaged.resize(damaged.size() / 2);
  testing::write_file(dir / "damaged.bin", damaged);
  testing::write_file(dir / "text.xlsx", std::string(testing::kCsvHeader));
  const struct {
    const char* file;
    const char* error;
  } broken[] = {
      {"damaged.bin",
       "kvr-load: damaged.bin: it is no workbook: its zip cannot be read "
       "(damaged?)\nkvr-load: nothing was loaded; KALVENOR.KVR is as it was\n"},
      {"text.xlsx",
       "kvr-load: text.xlsx is named as a workbook, but holds none (no zip): "
       "to load it as text, give it a name of its own\n"},
  };
  for (const auto& c : broken) {
    const program_result result =
        run_in(dir, {KVR_LOAD_PATH, "--replace", c.file});
    EXPECT_EQ(result.exit_code, 2) << c.file;
    EXPECT_EQ(result.err, testing::with_platform_line_ends(c.error));
    EXPECT_EQ(testing::read_file(dir / "KALVENOR.KVR"), zip);
  }
}

// A workbook damaged anywhere (a byte changed, the file cut short) is read
// as far as it goes and refused or taken whole: never a crash, never a
// record made of a part of a row.
TEST(Workbook, ADamagedWorkbookIsReadSafely) {
  testing::scratch_dir dir;
  const std::string path = (dir / "records.xlsx").string();
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  for (lxw_row_t row = 0; row < 4; ++row) {
    for (lxw_col_t column = 0; column < kDataRecordFields.size(); ++column) {
      const std::string text = row == 0
                                   ? std::string(kDataRecordFields[column].name)
                                   : std::to_string(row * 100 + column);
      worksheet_write_string(sheet, row, column, text.c_str(), nullptr);
    }
  }
  workbook_close(book);
  const bytes whole = testing::read_file(dir / "records.xlsx");
  const load::text_records good = load::read_workbook_records(whole);
  ASSERT_EQ(good.error_count, 0);
  ASSERT_EQ(good.records.size(), 3u);
  int refused = 0;
  for (std::size_t at = 0; at < whole.size(); at += 7) {
    bytes changed = whole;
    changed[at] = static_cast<char>(changed[at] ^ 0x5A);
    for (const bytes& damaged : {changed, whole.substr(0, at)}) {
      const load::text_records read = load::read_workbook_records(damaged);
      // Taken only as it was: a change the zip keeps no check on (a time
      // stamp) may pass, a changed record may not.
      if (read.error_count == 0) {
        EXPECT_EQ(read.records, good.records) << at;
      } else {
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0);
}

// A workbook of the parts `sheet` and `strings` (sharedStrings.xml, where
// not empty), zipped by hand, as spreadsheets other than the one kvr-dump
// writes with lay them out.
bytes workbook_of(const testing::scratch_dir& dir, const std::string& sheet,
                  const std::string& strings = {}) {
  const std::string path = (dir / "made.xlsx").string();
  zipFile zip = zipOpen64(path.c_str(), 0);
  const auto put = [&](const char* name, const std::string& text) {
    zipOpenNewFileInZip64(zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr,
                          Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0);
    zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size()));
    zipCloseFileInZip(zip);
  };
  put("xl/workbook.xml",
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
      "main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/"
      "2006/relationships\"><sheets><sheet name=\"a\" sheetId=\"1\" "
      "r:id=\"rId1\"/></sheets></workbook>");
  put("xl/_rels/workbook.xml.rels",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
      "relationships\"><Relationship Id=\"rId1\" Target=\"/xl/worksheets/"
      "sheet1.xml\"/></Relationships>");
  put("xl/worksheets/sheet1.xml", sheet);
  if (!strings.empty()) put("xl/sharedStrings.xml", strings);
  zipClose(zip, nullptr);
  return testing::read_file(dir / "made.xlsx");
}

// The header row of every field, as inline strings in `prefix`'s
// namespace ("x:" or none).
std::string header_row(const std::string& prefix) {
  std::string row = "<" + prefix + "row r=\"1\">";
  for (const field& f : kDataRecordFields) {
    row += "<" + prefix + "c t=\"inlineStr\"><" + prefix + "is><" + prefix +
           "t>" + std::string(f.name) + "</" + prefix + "t></" + prefix +
           "is></" + prefix + "c>";
  }
  return row + "</" + prefix + "row>";
}

// Workbooks as other programs write them: a namespace prefix on every
// element, cells with no reference, rich text runs joined, phonetic runs
// left out, shared strings; and a cell outside any row, which no
// spreadsheet writes, is no record's.
TEST(Workbook, OtherProgramsWorkbooksAreReadAsTheyMeanIt) {
  testing::scratch_dir dir;
  const std::string main_space =
      "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const bytes prefixed = workbook_of(
      dir,
      "<x:worksheet " + main_space + "><x:sheetData>" + header_row("x:") +
          "<x:row r=\"2\"><x:c><x:v>5</x:v></x:c><x:c t=\"inlineStr\"><x:is>"
          "<x:r><x:t>ab</x:t></x:r><x:r><x:t>cd</x:t></x:r></x:is></x:c>"
          "<x:c t=\"s\"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>",
      "<x:sst " + main_space +
          "><x:si><x:t>shared</x:t><x:rPh><x:t>ignored"
          "</x:t></x:rPh></x:si></x:sst>");
  const load::text_records read = load::read_workbook_records(prefixed);
  ASSERT_EQ(read.error_count, 0) << read.errors.front().reason;
  ASSERT_EQ(read.records.size(), 1u);
  bytes expected = testing::data_record_image(5);
  testing::put_string(expected, data_record_field(data_field::lead1), "abcd");
  testing::put_string(expected, data_record_field(data_field::lead2), "shared");
  EXPECT_TRUE(testing::same_bytes(
      bytes(read.records[0].begin(), read.records[0].end()), expected));

  const bytes stray = workbook_of(
      dir, "<worksheet><sheetData>" + header_row("") +
               "</sheetData><c r=\"A2\"><v>1</v></c><row r=\"3\"><c r=\"A3\">"
               "<v>2</v></c></row></worksheet>");
  const load::text_records strayed = load::read_workbook_records(stray);
  ASSERT_EQ(strayed.error_count, 0);
  ASSERT_EQ(strayed.records.size(), 1u);
  EXPECT_TRUE(testing::same_bytes(
      bytes(strayed.records[0].begin(), strayed.records[0].end()),
      testing::data_record_image(2)));
}

// A workbook whose sheet inflates past what any sheet of 32767 records
// can hold (a zip made to fill the memory) is refused once it has read
// that much, not read on to its end.
TEST(Workbook, ASheetLargerThanAnyIsRefusedWithoutReadingItAll) {
  testing::scratch_dir dir;
  const std::string path = (dir / "large.xlsx").string();
  zipFile zip = zipOpen64(path.c_str(), 0);
  const auto put = [&](const char* name, const std::string& text,
                       std::size_t repeats) {
    zipOpenNewFileInZip64(zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr,
                          Z_DEFLATED, Z_BEST_SPEED, 1);
    for (std::size_t i = 0; i < repeats; ++i) {
      zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size()));
    }
    zipCloseFileInZip(zip);
  };
  put("xl/workbook.xml",
      "<workbook><sheets><sheet r:id=\"rId1\" xmlns:r=\"urn:r\"/></sheets>"
      "</workbook>",
      1);
  put("xl/_rels/workbook.xml.rels",
      "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/s.xml\"/>"
      "</Relationships>",
      1);
  // 272 MiB of blanks.
  put("xl/worksheets/s.xml", std::string(std::size_t{1} << 20, ' '), 272);
  zipClose(zip, nullptr);
  const load::text_records read =
      load::read_workbook_records(testing::read_file(dir / "large.xlsx"));
  ASSERT_EQ(read.error_count, 1);
  EXPECT_EQ(read.errors[0].reason,
            "xl/worksheets/s.xml in its zip is larger than a sheet of 32767 "
            "records can be");
}

#ifdef __linux__
// Every library file a traced run of `command` in `dir` opened.
std::string libraries_opened(const testing::scratch_dir& dir,
                             std::vector<std::string> command) {
  const std::string trace = (dir / ".trace").string();
  command.insert(command.begin(),
                 {"strace", "-f", "-e", "trace=openat", "-o", trace});
  const program_result result = run_in(dir, command);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::string opened;
  for (const char* library : {"libxlsxwriter", "libminizip", "libexpat"}) {
    if (testing::read_file(trace).find(library) != std::string::npos) {
      opened += std::string(library) + " ";
    }
  }
  fs::remove(trace);
  return opened;
}

// A dump or a load maps the workbook libraries only for a workbook: every
// other run starts without them (where they are the system's shared ones,
// loaded when asked for; a static build has them inside).
TEST(Workbook, LibrariesAreLoadedOnlyForAWorkbook) {
  if (const std::string why = testing::why_strace_cannot_trace(); !why.empty())
    GTEST_SKIP() << why;
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(3));
  EXPECT_EQ(libraries_opened(dir, {KVR_DUMP_PATH, "-o", "records.csv"}), "");
  EXPECT_EQ(libraries_opened(dir, {KVR_LOAD_PATH, "--replace", "records.csv"}),
            "");
  const std::string written =
      libraries_opened(dir, {KVR_DUMP_PATH, "--xlsx", "-o", "records.xlsx"});
  const std::string read =
      libraries_opened(dir, {KVR_LOAD_PATH, "--replace", "records.xlsx"});
#ifdef KVR_WORKBOOK_LIBRARIES_LOADED
  EXPECT_EQ(written, "libxlsxwriter libminizip ");  // it zips with minizip
  EXPECT_EQ(read, "libminizip libexpat ");
#else
  EXPECT_EQ(written, "");
  EXPECT_EQ(read, "");
#endif
}
#endif

}  // namespace
}  // namespace kvr
