// End-to-end tests of the built kvr-dump program: whole output bytes for a
// small file of each layout, the remainder note, errors, and that the file
// is only read.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dump/table_records_test.h"
#include "format/data_record.h"
#include "format/old_data_record.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::program_result;

// The path of the built program, set by the build.
constexpr const char* kDump = KVR_DUMP_PATH;
using testing::kCsvHeader;

// Gives each test a scratch folder of its own, which is also the folder the program runs in. That
// is why the tests can pass bare file names, and why a run without a FILE argument finds the
// KALVENOR.KVR that set_data_file wrote.
class DumpProgram : public ::testing::Test {
 protected:
  program_result dump(std::vector<std::string> arguments = {}) const {
    // The program's path goes first, as run_program takes the whole command line as one list.
    arguments.insert(arguments.begin(), kDump);
    return testing::run_program(arguments, dir_.path());
  }
  void set_data_file(const bytes& content) const {
    testing::write_file(dir_ / "KALVENOR.KVR", content);
  }
  testing::scratch_dir dir_;
};

// Two current-layout records: one with a comma, a quote and a high byte,
// one numbered -2 with a full 13-character lead1 and no NUL in tail1.
bytes two_records() {
  bytes first = testing::data_record_image(7);
  // The comma forces quotes around the CSV cell. The quotes in text1 below have to be doubled in
  // CSV and escaped with a backslash in JSON, so one record tries the quoting rules of both
  // formats.
  testing::put_string(first, data_record_field(data_field::lead1), "a,b");
  testing::put_string(first, data_record_field(data_field::text1),
                      "say \"hi\"");
  // Byte 0x82 is one byte in the file but two in the output, C3 A9 in UTF-8.
  testing::put_string(first, data_record_field(data_field::tail4),
                      "caf\x82");  // é
  bytes second = testing::data_record_image(-2);
  // Thirteen characters and a NUL fill the 14 bytes of lead1 exactly.
  testing::put_string(second, data_record_field(data_field::lead1),
                      "ABCDEFGHIJKLM");
  // put_bytes rather than put_string, so that the eight bytes fill the field and no NUL ends them.
  // The dump has to stop at the field's width.
  testing::put_bytes(second, data_record_field(data_field::tail1), "12345678");
  return first + second;
}

// The number, lead1 and text1 of table_records, as wide as they are.
constexpr const char* kWholeTable =
    "\u250C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u252C"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u252C"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2510\n"
    "\u2502 number \u2502 lead1         \u2502 text1"
    "                                    \u2502\n"
    "\u251C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u253C"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u253C"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2524\n"
    "\u2502      7 \u2502 caf\u00E9          \u2502 "
    "\u263A\u2190[2J\u2022\u00B6\u00A7\u2302\u2588"
    "                               \u2502\n"
    "\u2502     -2 \u2502 ABCDEFGHIJKLM \u2502 "
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx \u2502\n"
    "\u2502     12 \u2502               \u2502 tab\u25CBhere"
    "                                 \u2502\n"
    "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2534"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2534"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2518\n";

TEST_F(DumpProgram, WritesCsvAndJsonLinesByteForByte) {
  set_data_file(two_records());
  const program_result csv = dump();
  EXPECT_EQ(csv.exit_code, 0);
  EXPECT_EQ(csv.err, "");
  // Compared as raw bytes, without with_platform_line_ends: CSV lines end in CR LF on every
  // platform. The second row also shows that a negative number is written as it stands and that a
  // text without special characters gets no quotes.
  EXPECT_EQ(csv.out,
            bytes(kCsvHeader) +
                "7,\"a,b\",,,,,\"say \"\"hi\"\"\",,,,,,,caf\xC3\xA9\r\n"
                "-2,ABCDEFGHIJKLM,,,,,,,,,12345678,,,\r\n");
  const program_result json = dump({"--json"});
  EXPECT_EQ(json.exit_code, 0);
  // JSON lines end in a bare LF, again on every platform. Empty fields are written as empty
  // strings rather than left out, and the number has no quotes.
  EXPECT_EQ(json.out,
            "{\"number\":7,\"lead1\":\"a,b\",\"lead2\":\"\",\"lead3\":\"\","
            "\"lead4\":\"\",\"lead5\":\"\",\"text1\":\"say \\\"hi\\\"\","
            "\"text2\":\"\",\"text3\":\"\",\"text4\":\"\",\"tail1\":\"\","
            "\"tail2\":\"\",\"tail3\":\"\",\"tail4\":\"caf\xC3\xA9\"}\n"
            "{\"number\":-2,\"lead1\":\"ABCDEFGHIJKLM\",\"lead2\":\"\","
            "\"lead3\":\"\",\"lead4\":\"\",\"lead5\":\"\",\"text1\":\"\","
            "\"text2\":\"\",\"text3\":\"\",\"text4\":\"\",\"tail1\":"
            "\"12345678\",\"tail2\":\"\",\"tail3\":\"\",\"tail4\":\"\"}\n");
}

TEST_F(DumpProgram, ReadsTheEarlierLayoutAndNamesTheRemainder) {
  bytes earlier = testing::old_data_record_image(3);
  // Field 6 is text1: the number is field 0 and lead1 to lead5 come between, which gives the six
  // commas before the text in the expected row. The next field is filled too, so reading past the
  // 40 bytes would show.
  testing::put_bytes(earlier, kOldDataRecordFields[6], std::string(40, 'w'));
  testing::put_string(earlier, kOldDataRecordFields[7], "next");
  // 292 + 17 = 309 bytes: one whole earlier record and a remainder too short to be another.
  testing::write_file(dir_ / "old.kvr", earlier + bytes(17, 'r'));
  const program_result result = dump({"--earlier", "old.kvr"});
  EXPECT_EQ(result.exit_code, 0);
  // A 40-byte text without NUL is the whole field.
  EXPECT_EQ(result.out, bytes(kCsvHeader) + "3,,,,,," + std::string(40, 'w') +
                            ",next,,,,,,\r\n");
  // The remainder is a note on standard error; the exit status stays 0 and standard output holds
  // nothing but records.
  EXPECT_EQ(result.err, testing::with_platform_line_ends(
                            "kvr-dump: old.kvr: 17 bytes after the last "
                            "whole record are not a record\n"));
}

// A file that looks like the other layout than the one asked for is shown
// as asked, with a suggestion on standard error.
TEST_F(DumpProgram, SuggestsTheLayoutTheFileLooksLike) {
  bytes earlier;
  // Numbered 1 to 31 in order, in 31 * 292 = 9052 bytes. That is no whole number of 452-byte
  // records: 20 of them take 9040 and leave 12.
  for (int i = 1; i <= 31; ++i) {
    bytes record = testing::old_data_record_image(static_cast<std::int16_t>(i));
    earlier += record;
  }
  const struct {
    const char* name;
    bytes content;
    std::vector<std::string> arguments;
    std::string err;  // empty: nothing but what else is said
  } cases[] = {
      {"earlier file shown as current",
       earlier,
       {},
       "kvr-dump: KALVENOR.KVR looks like the earlier layout; --earlier "
       "shows it as such\n"},
      {"current file shown as earlier",
       two_records(),
       {"--earlier"},
       "kvr-dump: KALVENOR.KVR looks like the current layout; it needs no "
       "--earlier\n"},
      {"earlier file shown as earlier", earlier, {"--earlier"}, ""},
      {"current file shown as current", two_records(), {}, ""},
  };
  for (const auto& c : cases) {
    // Each case writes over the same KALVENOR.KVR, so a case does not depend on the one before it.
    set_data_file(c.content);
    const program_result result = dump(c.arguments);
    EXPECT_EQ(result.exit_code, 0) << c.name;
    // Looks for the suggestion alone, so that another note on standard error would not fail a case
    // that is about the layout.
    if (c.err.empty()) {
      EXPECT_EQ(result.err.find("looks like"), std::string::npos) << c.name;
    } else {
      // Only the start is compared, because a file read in the wrong layout also leaves a
      // remainder to be told. The two current records are 904 bytes; read as three earlier ones,
      // 876 bytes, they leave 28.
      EXPECT_TRUE(
          result.err.starts_with(testing::with_platform_line_ends(c.err)))
          << c.name << ": " << result.err;
    }
  }
}

TEST_F(DumpProgram, ReadsOnlyAndChangesNothing) {
  const bytes content = two_records();
  set_data_file(content);
  // An ASSERT, since an unchanged file would prove nothing after a run that failed.
  ASSERT_EQ(dump().exit_code, 0);
  EXPECT_TRUE(
      testing::same_bytes(testing::read_file(dir_ / "KALVENOR.KVR"), content));
  EXPECT_FALSE(fs::exists(dir_ / "KALVENOR.TMP"));
  // Counting the entries catches a leftover of whatever name, where the check above knows just
  // one.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    // Uses the loop variable, so that compilers do not warn of it as unused.
    static_cast<void>(entry);
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// A missing file is exit status 1, and touches nothing.
TEST_F(DumpProgram, MissingFileExitsOne) {
  const program_result missing = dump({"nothing.kvr"});
  // Status 1 here, but 2 under --check and --diff, where 1 already means findings or differences.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("kvr-dump: cannot open nothing.kvr ("))
      << missing.err;
  // Opening for reading must not create the file.
  EXPECT_FALSE(fs::exists(dir_ / "nothing.kvr"));
}

// The command line is every tool's: the same lines for a usage error, exit
// status 2, nothing written on standard output.
TEST_F(DumpProgram, UsageErrorsAreToldAsEveryToolTellsThem) {
  // With a good data file in place, the refusals below can come from nothing but the command line.
  set_data_file(two_records());
  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } cases[] = {
      {{"--csv"}, "unknown option '--csv'"},
      {{"-x", "KALVENOR.KVR"}, "unknown option '-x'"},
      {{"KALVENOR.KVR", "second"}, "unexpected argument 'second'"},
      {{"-n"}, "unknown option '-n'"},
      {{"--backup"}, "unknown option '--backup'"},
      {{"--replace"}, "unknown option '--replace'"},
      {{"--layout-check=off"}, "unknown option '--layout-check=off'"},
      {{"--json=yes"}, "option '--json' takes no value"},
      {{"-C"}, "option '-C' needs a folder"},
      {{"--json", "--spreadsheet"},
       "option '--spreadsheet' is for CSV, not with '--json'"},
  };
  for (const auto& c : cases) {
    const program_result refused = dump(c.arguments);
    EXPECT_EQ(refused.exit_code, 2) << c.error;
    EXPECT_EQ(refused.out, "") << c.error;
    // Standard error is compared whole, so a second message, or a missing hint at --help, would
    // fail the case.
    EXPECT_EQ(refused.err, testing::with_platform_line_ends(
                               "kvr-dump: " + std::string(c.error) +
                               "\nTry 'kvr-dump --help'.\n"));
  }
  // "--" ends the options: what follows is FILE.
  testing::write_file(dir_ / "-x", two_records());
  // The same "-x" is refused as an unknown option in the list above; after "--" it is the name of
  // a file.
  const program_result after_dashes = dump({"--", "-x"});
  EXPECT_EQ(after_dashes.exit_code, 0) << after_dashes.err;
  // Both files hold the same two records, so equal output shows that the file named -x was read as
  // data.
  EXPECT_EQ(after_dashes.out, dump().out);
}

TEST_F(DumpProgram, HelpAndVersionAnswerEveryWayOfAsking) {
  const program_result help = dump({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // Just the usage lines are pinned to the byte; the rest of the help may change as long as the
  // options looked for below are still in it.
  EXPECT_TRUE(help.out.starts_with(testing::with_platform_line_ends(
      "Usage: kvr-dump [--earlier] [--json | --spreadsheet | --table | --check "
      "|\n       --diff=OTHER] [--fields=LIST] [--records=LIST] [-o OUTPUT] "
      "[-q]\n       [-C DIR] [FILE]\n")))
      << help.out;
  // Every option has a line of its own.
  for (const char* option :
       {"--json", "--spreadsheet", "--table", "--fields=LIST", "--records=LIST",
        "--check", "--diff=OTHER", "--earlier", "--directory=DIR", "--quiet",
        "--help", "--version", "-V", "-q", "-C", "/?"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // Each way of asking is compared with the text of --help, so the help has to be the same
  // whichever is used, "/?" included, on every platform.
  for (const char* asking : {"-h", "-?", "/?"}) {
    EXPECT_EQ(dump({asking}).out, help.out) << asking;
  }
  for (const char* asking : {"--version", "-V"}) {
    const program_result version = dump({asking});
    EXPECT_EQ(version.exit_code, 0) << asking;
    // The line is compared whole, so a new version number has to be put in here as well.
    EXPECT_EQ(version.out, testing::with_platform_line_ends(
                               "kvr-dump (KALVENOR tools) 1.10\n"))
        << asking;
  }
}

// -o writes exactly what standard output would get, in place of what was
// there; a name the passes give their files, or the file being read, is
// refused with everything untouched.
TEST_F(DumpProgram, OutputFileGetsTheRecordsInOneStep) {
  set_data_file(two_records());
  const program_result shown = dump({"--json"});
  // Older content under the output name, to show that it is replaced and not added to.
  testing::write_file(dir_ / "records.jsonl", "an older dump");
  const program_result written = dump({"--json", "-o", "records.jsonl"});
  EXPECT_EQ(written.exit_code, 0) << written.err;
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, "");
  // Compared with what the same command wrote to standard output, not with a text of its own, so
  // the two ways out cannot drift apart.
  EXPECT_TRUE(testing::same_bytes(testing::read_file(dir_ / "records.jsonl"),
                                  shown.out));
  // The data file and the output: a temporary file left behind would make three.
  EXPECT_EQ(testing::folder_listing(dir_.path()).size(), 2u);

  testing::write_file(dir_ / "copy.kvr", two_records());
  // The spellings vary on purpose: lower case against the upper-case names, and the option as -o
  // NAME, -oNAME and --output=NAME. The KALVENOR.BAK case reads copy.kvr, so the name is refused
  // even when the data file is not the one being read.
  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } refused[] = {
      {{"-o", "kalvenor.kvr"},
       "-o kalvenor.kvr would write over a data file; give the records "
       "another name"},
      {{"--output=KALVENOR.TMP"},
       "-o KALVENOR.TMP is a name the passes give their own files; give the "
       "records another name"},
      {{"-oKALVENOR.BAK", "copy.kvr"},
       "-o KALVENOR.BAK is a name the passes give their own files; give the "
       "records another name"},
      {{"-o", "kalvenor.kvr.~12~"},
       "-o kalvenor.kvr.~12~ is a name the passes give their own files; "
       "give the records another name"},
      {{"-o", "copy.kvr", "copy.kvr"},
       "-o copy.kvr is the file being read; give another name"},
  };
  // Taken once before the loop. No refusal may change the folder, so one listing serves all the
  // cases.
  const auto before = testing::folder_listing(dir_.path());
  for (const auto& c : refused) {
    const program_result result = dump(c.arguments);
    EXPECT_EQ(result.exit_code, 2) << c.error;
    // The status is 2, as for a usage error, but the message stands alone, without the line that
    // points to --help.
    EXPECT_EQ(result.err, testing::with_platform_line_ends(
                              "kvr-dump: " + std::string(c.error) + "\n"));
    EXPECT_EQ(testing::folder_listing(dir_.path()), before) << c.error;
  }
}

// --check tells what is wrong in a file, a line a finding, and writes
// nothing: exit 0 for a clean file, 1 for one with findings (each kind of
// fault, and random bytes), 2 for a file that cannot be opened; not with
// -o.
TEST_F(DumpProgram, CheckTellsWhatIsWrongAndWritesNothing) {
  bytes clean;
  for (std::int16_t number = 1; number <= 3; ++number) {
    clean += testing::data_record_image(number);
  }
  set_data_file(clean);
  const program_result good = dump({"--check"});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  EXPECT_EQ(good.err, "");
  // Three records of 452 bytes are 1356 bytes, and four of 292 bytes are 1168, which leaves 188.
  // So the size alone rules out the earlier layout, and the numbers 1 to 3 support the current
  // one.
  EXPECT_EQ(good.out,
            "layout: current (its 1356 bytes make no whole number of "
            "292-byte records, or 3 records of 452 bytes numbered 1 to 3)\n"
            "KALVENOR.KVR: 3 records, nothing found\n");

  // Each record carries its own kind of fault. Number 0 is out of range; the two records numbered
  // 5 make a repeat; the 3 after them is out of order and also has the two text faults.
  bytes faulty = testing::data_record_image(0);
  faulty += testing::data_record_image(5);
  faulty += testing::data_record_image(5);
  bytes fourth = testing::data_record_image(3);
  // Fourteen bytes into a field 14 bytes wide leave no room for a NUL.
  testing::put_bytes(fourth, data_record_field(data_field::lead1),
                     "ABCDEFGHIJKLMN");
  // The escape ends at the "[", which is no hex digit, so the text is "a", the byte 0x1B and
  // "[2J".
  testing::put_string(fourth, data_record_field(data_field::text1), "a\x1b[2J");
  // Four bytes behind the last record, for the finding about the remainder.
  faulty += fourth + "rest";
  testing::write_file(dir_ / "faulty.kvr", faulty);
  testing::write_file(dir_ / "random.kvr",
                      testing::tricky_records(kOldDataRecordFields, 333));
  const auto before = testing::folder_listing(dir_.path());
  const program_result found = dump({"--check", "faulty.kvr"});
  EXPECT_EQ(found.exit_code, 1) << found.err;
  // Six findings are listed here and the layout line is the seventh. Record 3 is told as a repeat
  // but not as out of order, since 5 is not less than 5. The layout line comes before these and is
  // checked by its start alone, so its reasons are not pinned.
  EXPECT_TRUE(
      found.out.ends_with("record 1: number 0 is not from 1 to 32767\n"
                          "record 3: number 5 repeats record 2's\n"
                          "record 4: number 3 comes after 5\n"
                          "record 4: lead1 has no NUL in its 14 bytes\n"
                          "record 4: text1 holds the control byte 0x1B\n"
                          "after record 4: 4 bytes are no whole record\n"
                          "faulty.kvr: 4 records, 7 findings\n"))
      << found.out;
  // Its remainder leaves it fitting no layout: a finding too.
  EXPECT_TRUE(found.out.starts_with("layout: unclear (")) << found.out;

  const program_result random = dump({"--check", "random.kvr"});
  // Bytes that make no sensible records still end in a report with status 1, not in a crash or a
  // read error.
  EXPECT_EQ(random.exit_code, 1);
  EXPECT_TRUE(random.out.starts_with("layout: unclear (")) << random.out;
  EXPECT_EQ(testing::folder_listing(dir_.path()), before);

  const program_result missing = dump({"--check", "none.kvr"});
  // Status 2 keeps a file that could not be checked apart from one that was checked and has
  // findings.
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.out, "");
  // KALVENOR.KVR is present and has no faults, so the status can come from nothing but the two
  // options together.
  const program_result with_output = dump({"--check", "-o", "x.csv"});
  EXPECT_EQ(with_output.exit_code, 2);
  EXPECT_TRUE(with_output.err.starts_with(testing::with_platform_line_ends(
      "kvr-dump: option '--check' writes no records, not with '-o'\n")))
      << with_output.err;
  // The same listing as before all the runs: neither a report nor a refusal has left a file, x.csv
  // among them.
  EXPECT_EQ(testing::folder_listing(dir_.path()), before);
}

TEST_F(DumpProgram, NameOutsideTheCodePageNamesTheFileRead) {
  const bytes mine = testing::data_record_image(1);
  testing::write_file(dir_ / "mine.kvr", mine);
  // The wanted output comes from the same content under a plain ASCII name, so the loop below
  // differs from it in the name alone.
  const program_result expected = dump({"mine.kvr"});
  ASSERT_EQ(expected.exit_code, 0);
  // What a best-fit mapping would make of the names.
  testing::write_file(dir_ / "O.KVR", testing::data_record_image(2));
  // The two decoys are numbered 2 and 3 where the wanted file has 1, so opening one of them by
  // mistake shows in the output.
  testing::write_file(dir_ / "a.KVR", testing::data_record_image(3));
  // The names are given as UTF-8 bytes, a Greek capital omega and an a with two dots. Code page
  // 437 has both letters, but other code pages lack one or the other.
  for (const std::string name : {"\xCE\xA9.KVR", "\xC3\xA4.KVR"}) {
    // The name goes through utf8_path, so that the file is created under these very letters on
    // each platform.
    testing::write_file(dir_.path() / testing::utf8_path(name), mine);
    const program_result result = dump({name});
    EXPECT_EQ(result.exit_code, 0) << name << result.err;
    EXPECT_EQ(result.out, expected.out) << name;
    EXPECT_EQ(result.err, "") << name;
  }
}

// Through a shell's redirection: the tests start programs on Windows with
// standard input from NUL, and have no shell there.
#ifndef _WIN32
TEST_F(DumpProgram, ReadsStandardInputForADash) {
  testing::write_file(dir_ / "records", two_records());
  const program_result from_file = dump({"records"});
  // The shell takes the first argument after its command text as $0, which is the program's path
  // here. The quotes around $0 keep a path with spaces in one piece.
  const program_result piped = testing::run_program(
      {"sh", "-c", "\"$0\" - < records", kDump}, dir_.path());
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  // The data has to come out the same whether it arrives by name or through standard input.
  EXPECT_EQ(piped.out, from_file.out);
}
#endif

// --fields and --records choose the fields, in the order given, and the
// records, by position, in file order, in every format; a name that is
// none of the header row's, or a position that is none, is refused.
TEST_F(DumpProgram, FieldsAndRecordsChooseWhatEveryFormatShows) {
  bytes records;
  // The numbers are 10, 20, 30 and 40 at positions 1 to 4, so a selection that went by number
  // instead of position would find nothing.
  for (std::int16_t number = 1; number <= 4; ++number) {
    bytes record =
        testing::data_record_image(static_cast<std::int16_t>(10 * number));
    testing::put_string(record, data_record_field(data_field::text1),
                        "r" + std::to_string(number));
    records += record;
  }
  set_data_file(records);
  // Both lists are out of file order. The fields must follow the list, text1 before number, while
  // the records must not: 4,1-2 gives positions 1, 2 and 4.
  const std::vector<std::string> chosen = {"--fields=text1,number",
                                           "--records=4,1-2"};
  // "--output=-" leaves the format at CSV and the output on standard output, so that the plain
  // case also has an argument for the loop to add. The spreadsheet form is the same CSV with the
  // UTF-8 byte order mark, EF BB BF, in front.
  const struct {
    const char* format;
    const char* out;
  } formats[] = {
      {"--output=-", "text1,number\r\nr1,10\r\nr2,20\r\nr4,40\r\n"},
      {"--spreadsheet",
       "\xEF\xBB\xBFtext1,number\r\nr1,10\r\nr2,20\r\nr4,40\r\n"},
      {"--json",
       "{\"text1\":\"r1\",\"number\":10}\n{\"text1\":\"r2\",\"number\":20}\n"
       "{\"text1\":\"r4\",\"number\":40}\n"},
  };
  for (const auto& c : formats) {
    // A fresh copy for each format, or the options of the earlier cases would pile up.
    std::vector<std::string> arguments = chosen;
    arguments.push_back(c.format);
    const program_result result = dump(arguments);
    EXPECT_EQ(result.exit_code, 0) << c.format << result.err;
    EXPECT_EQ(result.out, c.out) << c.format;
  }
  // An open range runs to the last record, so with four records 3- is the same as 3-4. The header
  // is taken from a full dump, which shows that choosing records leaves it alone.
  EXPECT_EQ(dump({"--records=3-"}).out,
            dump().out.substr(0, bytes(kCsvHeader).size()) +
                dump({"--records=3-4"}).out.substr(bytes(kCsvHeader).size()));
  // A range with no start begins at record 1, so -1 is the first record and not a negative
  // position.
  EXPECT_EQ(dump({"--records=-1", "--fields=number"}).out, "number\r\n10\r\n");

  // The cases part what looks alike: field names are matched by case, so Text1 is unknown; an
  // empty list has its own message, while a trailing comma makes an empty name that is reported as
  // unknown. The message quotes the one piece that is wrong, not the whole list.
  const struct {
    const char* argument;
    const char* error;
  } refused[] = {
      {"--fields=number,Text1",
       "option '--fields' takes names of the header row (number,lead1,lead2,"
       "lead3,lead4,lead5,text1,text2,text3,text4,tail1,tail2,tail3,tail4), "
       "not 'Text1'"},
      {"--fields=", "option '--fields' needs field names"},
      {"--fields=text1,",
       "option '--fields' takes names of the header row "
       "(number,lead1,lead2,lead3,lead4,lead5,text1,text2,"
       "text3,text4,tail1,tail2,tail3,tail4), not ''"},
      {"--fields=lead1,lead1", "option '--fields' names 'lead1' twice"},
      {"--records=0",
       "option '--records' takes positions from 1 (10-20, 5, "
       "7-, -3, joined by commas), not '0'"},
      {"--records=2-1",
       "option '--records' has '2-1', which ends before it "
       "begins"},
      {"--records=1-2-3",
       "option '--records' takes positions from 1 (10-20, "
       "5, 7-, -3, joined by commas), not '1-2-3'"},
      {"--records=1,,2",
       "option '--records' takes positions from 1 (10-20, "
       "5, 7-, -3, joined by commas), not ''"},
  };
  for (const auto& c : refused) {
    const program_result result = dump({c.argument});
    EXPECT_EQ(result.exit_code, 2) << c.argument;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, testing::with_platform_line_ends(
                              "kvr-dump: " + std::string(c.error) +
                              "\nTry 'kvr-dump --help'.\n"))
        << c.argument;
  }
}

// --table lines the records up in a box, every byte as a code page 437
// screen shows it: control bytes as their glyphs, a tab among them, so a
// cell is one column a byte and nothing acts on the terminal. Written
// whole where no width is known, and the same through -o.
TEST_F(DumpProgram, TableShowsEveryByteAsTheScreenDid) {
  set_data_file(testing::table_records());
  const program_result shown = dump({"--table", "--fields=number,lead1,text1"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  // A column is as wide as its widest cell and a space on each side: 6 + 2 = 8 for the number, 13
  // + 2 = 15 for lead1, 40 + 2 = 42 for text1. The number is set to the right, the texts to the
  // left.
  EXPECT_EQ(shown.out, kWholeTable);
  const program_result written =
      dump({"--table", "--fields=number,lead1,text1", "-o", "table.txt"});
  EXPECT_EQ(written.exit_code, 0) << written.err;
  // Lines end in a bare LF in the file as well, so both ways out are held to the same constant.
  EXPECT_EQ(testing::read_file(dir_ / "table.txt"), kWholeTable);
  EXPECT_EQ(dump({"--table", "--json"}).err,
            testing::with_platform_line_ends(
                "kvr-dump: option '--table' is a format of its own, not with "
                "'--json'\nTry 'kvr-dump --help'.\n"));
}

// --diff compares two files record by record, by position: each changed
// field with its old and new value, each record only one file has, whole;
// the bytes behind a NUL are no part of a record. Exit 0 for the same
// records, 1 for different ones, 2 for a file that cannot be opened.
TEST_F(DumpProgram, DiffTellsEachChangedFieldAndRecord) {
  bytes first = testing::data_record_image(1);
  testing::put_string(first, data_record_field(data_field::text1), "same");
  bytes second = testing::data_record_image(2);
  testing::put_string(second, data_record_field(data_field::lead1),
                      "old \"a\"");
  bytes third = testing::data_record_image(3);
  set_data_file(first + second + third);
  // Only the bytes behind NULs differ.
  bytes behind = first;
  // "same" and its NUL take the first five bytes of text1, so offset 10 lies behind the string.
  behind[data_record_field(data_field::text1).offset + 10] = 'z';
  testing::write_file(dir_ / "behind.kvr", behind + second + third);
  const program_result equal = dump({"--diff", "behind.kvr"});
  EXPECT_EQ(equal.exit_code, 0) << equal.err;
  // A single line, so the changed byte gave no difference and nothing was told before the summary.
  EXPECT_EQ(equal.out,
            "KALVENOR.KVR (3 records), behind.kvr (3 records): the same "
            "records\n");

  bytes changed = second;
  testing::put_string(changed, data_record_field(data_field::lead1), "new\x01");
  // The number is stored low byte first and its high byte is 0, so this one byte turns 2 into 9.
  changed[0] = 9;
  bytes added = testing::data_record_image(4);
  testing::write_file(dir_ / "other.kvr", first + changed + third + added);
  const program_result differing = dump({"--diff=other.kvr"});
  EXPECT_EQ(differing.exit_code, 1) << differing.err;
  // Record 2 has two changed fields, and so two lines, but the summary counts it as 1 changed. The
  // fourth record is told whole, with its empty fields, in the form --json gives it.
  EXPECT_EQ(differing.out,
            "record 2: number 2 -> 9\n"
            "record 2: lead1 \"old \\\"a\\\"\" -> \"new\\u0001\"\n"
            "record 4 added: {\"number\":4,\"lead1\":\"\",\"lead2\":\"\","
            "\"lead3\":\"\",\"lead4\":\"\",\"lead5\":\"\",\"text1\":\"\","
            "\"text2\":\"\",\"text3\":\"\",\"text4\":\"\",\"tail1\":\"\","
            "\"tail2\":\"\",\"tail3\":\"\",\"tail4\":\"\"}\n"
            "KALVENOR.KVR (3 records), other.kvr (4 records): 1 changed, 1 "
            "added, 0 removed\n");
  // The same two files the other way round: the FILE argument is the old side and the one given to
  // --diff the new side, so the added record becomes a removed one. It also puts FILE before the
  // option and the value in an argument of its own.
  const program_result removed = dump({"other.kvr", "--diff", "KALVENOR.KVR"});
  EXPECT_EQ(removed.exit_code, 1);
  EXPECT_TRUE(removed.out.ends_with(
      "other.kvr (4 records), KALVENOR.KVR (3 records): 1 changed, 0 added, "
      "1 removed\n"))
      << removed.out;

  // The missing file is once the new side and once the old one. Either way nothing is compared and
  // standard output stays empty.
  for (const auto& arguments :
       {std::vector<std::string>{"--diff", "missing.kvr"},
        std::vector<std::string>{"missing.kvr", "--diff", "other.kvr"}}) {
    const program_result missing = dump(arguments);
    EXPECT_EQ(missing.exit_code, 2) << missing.err;
    EXPECT_EQ(missing.out, "");
  }
  // A comparison writes no records, so -o is refused with it, and before the output file is
  // created.
  EXPECT_EQ(dump({"--diff", "other.kvr", "-o", "x.csv"}).exit_code, 2);
  EXPECT_FALSE(fs::exists(dir_ / "x.csv"));
}

}  // namespace
}  // namespace kvr
