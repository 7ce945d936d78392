// End-to-end tests of the built kvr-load program in fresh folders: whole
// files and byte streams for a load into a new and over an existing data
// file, the word it takes to replace records, and bad input that touches
// nothing. kvr-load is no DOS program: nothing on standard output, one line
// on standard error for what it did.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "format/data_record.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::program_result;

// Holds the program's exit code, both output streams and the files it leaves against what each
// test expects. The fixture gives each test a scratch folder of its own; put() fills it and load()
// runs the program inside it, so the fixed name KALVENOR.KVR always means the test's own file.
// make_sample() builds the same records as a data file image and as text, so the bytes a load
// writes are compared with bytes made without the program. Runs within one test share the folder,
// so their order matters: a later run meets the data file an earlier one left.
constexpr const char* kLoad = KVR_LOAD_PATH;
using testing::kCsvHeader;

// `count` records numbered from `first` down, with a name, and the same as
// CSV and as JSON Lines.
struct sample {
  bytes records;
  // Starts with the header row, so that make_sample() only appends rows; JSON Lines needs none, as
  // each object names its own keys.
  std::string csv{kCsvHeader};
  std::string json;
};

// The numbers run down while the names count up: make_sample(5, 40) gives 40 to 36 with "name 0"
// to "name 4". A load that sorted or reversed its rows would therefore not match. The numbers must
// stay within 16 signed bits, or the cast below changes them in the image but not in the text.
sample make_sample(int count, int first) {
  sample made;
  for (int i = 0; i < count; ++i) {
    const int number = first - i;
    const std::string name = "name " + std::to_string(i);
    bytes record =
        testing::data_record_image(static_cast<std::int16_t>(number));
    testing::put_string(record, data_record_field(data_field::lead1), name);
    made.records += record;
    // Number and lead1, then twelve commas for the twelve columns left empty: fourteen columns in
    // all, the same as the JSON object's keys.
    made.csv += std::to_string(number) + "," + name + ",,,,,,,,,,,,\r\n";
    made.json += "{\"number\":" + std::to_string(number) + ",\"lead1\":\"" +
                 name +
                 "\",\"lead2\":\"\",\"lead3\":\"\",\"lead4\":\"\",\"lead5\":"
                 "\"\",\"text1\":\"\",\"text2\":\"\",\"text3\":\"\",\"text4\":"
                 "\"\",\"tail1\":\"\",\"tail2\":\"\",\"tail3\":\"\",\"tail4\":"
                 "\"\"}\n";
  }
  return made;
}

class LoadProgram : public ::testing::Test {
 protected:
  // Takes the arguments by value because the program's path has to go in front of them; callers
  // pass only what a user would type after the program's name.
  program_result load(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), kLoad);
    return testing::run_program(arguments, dir_.path());
  }
  fs::path data_path() const { return dir_ / "KALVENOR.KVR"; }
  void put(const std::string& name, const bytes& content) const {
    testing::write_file(dir_ / name, content);
  }

  // googletest makes a new fixture object for each test, so no test sees files another one wrote.
  testing::scratch_dir dir_;
};

TEST_F(LoadProgram, LoadsIntoANewDataFileAndSaysSoInOneLine) {
  const sample five = make_sample(5, 40);
  for (const bool json : {false, true}) {
    // The second format must also meet a folder without a data file: the five records of the first
    // pass would otherwise be refused without --replace. The error code overload keeps remove()
    // from throwing.
    std::error_code ignored;
    fs::remove(data_path(), ignored);
    put("records", json ? five.json : five.csv);
    std::vector<std::string> arguments = {"records"};
    if (json) arguments.insert(arguments.begin(), "--json");
    const program_result result = load(arguments);
    EXPECT_EQ(result.exit_code, 0) << json << result.err;
    EXPECT_TRUE(
        testing::same_bytes(testing::read_file(data_path()), five.records));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              testing::with_platform_line_ends(
                  "kvr-load: KALVENOR.KVR now holds 5 records; it is new\n"));
    // The load goes through a temporary file that takes the data file's place, so none may be left
    // after a success.
    EXPECT_FALSE(fs::exists(dir_ / "KALVENOR.TMP"));
  }
#ifndef _WIN32
  // The mode any new file gets: the umask's.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(data_path().c_str(), &info), 0);
  // With a umask of 022, for example, the expected mode is 0666 & ~022, which is 0644.
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
#endif
}

TEST_F(LoadProgram, RecordsAreReplacedOnlyWhenTheUserAsks) {
  // The two samples differ in count and in numbers (9 to 7 against 40 to 36), so neither the
  // messages nor the bytes can be mistaken for each other.
  const sample old_records = make_sample(3, 9);
  const sample new_records = make_sample(5, 40);
  put("KALVENOR.KVR", old_records.records);
  put("records.csv", new_records.csv);
  const auto before = testing::folder_listing(dir_.path());

  const program_result refused = load({"records.csv"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(testing::folder_listing(dir_.path()), before);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, testing::with_platform_line_ends(
                             "kvr-load: KALVENOR.KVR holds 3 records: give "
                             "--replace to replace them (with --backup, "
                             "KALVENOR.BAK keeps the old file)\n"));

  const program_result replaced =
      load({"--replace", "--backup", "records.csv"});
  EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
  EXPECT_TRUE(testing::same_bytes(testing::read_file(data_path()),
                                  new_records.records));
  EXPECT_TRUE(testing::same_bytes(testing::read_file(dir_ / "KALVENOR.BAK"),
                                  old_records.records));
  EXPECT_EQ(replaced.out, "");
  EXPECT_EQ(replaced.err,
            testing::with_platform_line_ends(
                "kvr-load: KALVENOR.KVR now holds 5 records; it "
                "held 3 records; the old file is KALVENOR.BAK\n"));

  // Kept quiet, a success says nothing at all.
  const program_result quiet = load({"-q", "--replace", "records.csv"});
  // The load before this one left five records in place, so --replace was still needed; -q
  // silences the report, not the refusal.
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
}

// The records a data file holds are counted in its own layout, and one in
// the earlier layout is said to be so.
TEST_F(LoadProgram, AnEarlierLayoutFileIsCountedInItsOwnRecords) {
  bytes earlier;
  for (int i = 1; i <= 10; ++i) {
    earlier += testing::old_data_record_image(static_cast<std::int16_t>(i));
  }
  put("KALVENOR.KVR", earlier);
  put("records.csv", make_sample(12, 40).csv);
  const program_result refused = load({"records.csv"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            testing::with_platform_line_ends(
                "kvr-load: KALVENOR.KVR holds 10 records in the earlier "
                "layout: give --replace to replace them (with --backup, "
                "KALVENOR.BAK keeps the old file)\n"));
  const program_result replaced = load({"--replace", "records.csv"});
  EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
  EXPECT_EQ(replaced.err,
            testing::with_platform_line_ends(
                "kvr-load: KALVENOR.KVR now holds 12 records; it held 10 "
                "records in the earlier layout\n"));
}

// An empty data file holds nothing to lose: it is filled without
// --replace.
TEST_F(LoadProgram, AnEmptyDataFileIsFilledWithoutReplace) {
  const sample five = make_sample(5, 40);
  put("KALVENOR.KVR", "");
  put("records.csv", five.csv);
  const program_result result = load({"records.csv"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(
      testing::same_bytes(testing::read_file(data_path()), five.records));
  // The file was there, though empty, so the report says it held 0 records and not that it is new.
  EXPECT_EQ(result.err, testing::with_platform_line_ends(
                            "kvr-load: KALVENOR.KVR now holds 5 records; it "
                            "held 0 records\n"));
}

// Nothing is written unless every row is good: each bad row is told on
// standard error, and the folder stays exactly as it was.
TEST_F(LoadProgram, BadRecordsTouchNothingAndAreToldWhereTheyAre) {
  // A std::string, so that + can join the rows to it in the cases below.
  const std::string header(kCsvHeader);
  const struct {
    const char* name;
    std::vector<std::string> options;
    bytes text;
    // Only the lines about the rows; the closing line that nothing was loaded is the same for each
    // case and is added in the comparison.
    std::string err;
  } cases[] = {
      {"a row with a bad number and one with a long field",
       {},
       header + "1,ok,,,,,,,,,,,,\r\nx,ok,,,,,,,,,,,,\r\n"
                "2,ABCDEFGHIJKLMNO,,,,,,,,,,,,\r\n",
       "kvr-load: records:3: number: 'x' is not a whole number from -32768 to "
       "32767\n"
       "kvr-load: records:4: lead1: 'ABCDEFGHIJKLMNO' is 15 characters long; "
       "lead1 holds 14\n"},
      {"an unclosed quote",
       {},
       header + "1,\"open,,,,,,,,,,,,\r\n",
       "kvr-load: records:2: a quoted field opened on line 2 is never "
       "closed\n"},
      {"a character code page 437 lacks",
       {},
       header + "1,\xE2\x82\xAC,,,,,,,,,,,,\r\n",
       "kvr-load: records:2: lead1: '\xE2\x82\xAC' (U+20AC) has no code page "
       "437 character\n"},
      {"malformed JSON",
       {"--json"},
       "{\"number\":1\n",
       "kvr-load: records:1: malformed JSON at character 12: expected ',' or "
       "'}'\n"},
  };
  // Records are in place and --replace is given below, so only the bad text can stop the load.
  put("KALVENOR.KVR", make_sample(3, 9).records);
  for (const auto& c : cases) {
    put("records", c.text);
    // Listed after the case's own input is written, so that the input does not count as a change.
    const auto before = testing::folder_listing(dir_.path());
    std::vector<std::string> arguments = c.options;
    arguments.emplace_back("--replace");
    arguments.emplace_back("records");
    const program_result result = load(arguments);
    EXPECT_EQ(result.exit_code, 2) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err,
              testing::with_platform_line_ends(
                  c.err + "kvr-load: nothing was loaded; KALVENOR.KVR is as "
                          "it was\n"))
        << c.name;
    EXPECT_EQ(testing::folder_listing(dir_.path()), before) << c.name;
  }
}

TEST_F(LoadProgram, OptionsAndArgumentsDoWhatTheySay) {
  put("records.csv", make_sample(5, 40).csv);
  const auto empty_folder = testing::folder_listing(dir_.path());
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
    std::string err_start;
  } cases[] = {
      {"dry run into a new file",
       {"-n", "records.csv"},
       0,
       "kvr-load: KALVENOR.KVR would hold 5 records; it would be new\n"},
      {"unknown option",
       {"--layout-check=off", "records.csv"},
       2,
       "kvr-load: unknown option '--layout-check=off'\nTry 'kvr-load "
       "--help'.\n"},
      {"two files",
       {"records.csv", "more.csv"},
       2,
       "kvr-load: unexpected argument 'more.csv'\n"},
      {"spreadsheet with JSON",
       {"--json", "--spreadsheet", "records.csv"},
       2,
       "kvr-load: option '--spreadsheet' is for CSV, not with '--json'\n"},
      {"a file that is not there",
       {"nothere.csv"},
       1,
       "kvr-load: cannot open nothere.csv ("},
      {"empty standard input",
       {"-"},
       2,
       "kvr-load: standard input:1: no header row"},
  };
  for (const auto& c : cases) {
    const program_result result = load(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_TRUE(
        result.err.starts_with(testing::with_platform_line_ends(c.err_start)))
        << c.name << ": " << result.err;
    EXPECT_EQ(testing::folder_listing(dir_.path()), empty_folder) << c.name;
  }
}

#ifndef _WIN32
// A text that holds no records never replaces records, with --backup or
// without: a closed standard input (as a service may start the load), an
// empty pipe, a CSV of its header row alone. The folder stays as it was.
TEST_F(LoadProgram, NoRecordsNeverReplaceRecords) {
  const std::string no_records =
      "kvr-load: the text holds no records, and KALVENOR.KVR holds 3 "
      "records: it is left as it is (to empty KALVENOR.KVR on purpose, "
      "remove it and load again)\n";
  const struct {
    const char* name;
    std::string command;  // $0 is kvr-load, $1 the format option or none
    std::string err;
    std::string csv_err = {};  // where CSV is told otherwise
  } cases[] = {
      {"a closed standard input", "exec \"$0\" $1 --replace $2 <&-",
       "kvr-load: standard input is closed: give a FILE, or send the records "
       "to standard input\n"},
      {"a closed standard input given as -",
       "exec \"$0\" $1 --replace $2 - <&-",
       "kvr-load: standard input is closed: give a FILE, or send the records "
       "to standard input\n"},
      {"an empty pipe", "printf '' | \"$0\" $1 --replace $2", no_records,
       "kvr-load: standard input:1: no header row: the text is empty\n"
       "kvr-load: nothing was loaded; KALVENOR.KVR is as it was\n"},
      {"a file of its header row alone", "\"$0\" $1 --replace $2 header",
       no_records},
  };
  put("KALVENOR.KVR", make_sample(3, 9).records);
  for (const char* format : {"--json", "--csv"}) {
    const bool json = std::string(format) == "--json";
    put("header", json ? "" : std::string(kCsvHeader));
    const auto before = testing::folder_listing(dir_.path());
    for (const auto& c : cases) {
      if (json && std::string(c.name).find("header") != std::string::npos) {
        continue;  // JSON Lines has no header row
      }
      for (const char* backup : {"", "--backup"}) {
        const program_result result = testing::run_program(
            {"sh", "-c", c.command, kLoad, json ? "--json" : "", backup},
            dir_.path());
        const std::string what =
            std::string(c.name) + " " + format + " " + backup;
        EXPECT_EQ(result.exit_code, 2) << what;
        EXPECT_EQ(result.err, json || c.csv_err.empty() ? c.err : c.csv_err)
            << what;
        EXPECT_EQ(testing::folder_listing(dir_.path()), before) << what;
      }
    }
  }
}

// A --replace that would leave fewer records than the data file holds (a
// text cut short, a part of a dump) is done only where --backup keeps the
// old file.
TEST_F(LoadProgram, FewerRecordsReplaceOnlyWithABackup) {
  const sample old_records = make_sample(5, 9);
  const sample fewer = make_sample(2, 40);
  put("KALVENOR.KVR", old_records.records);
  put("fewer.csv", fewer.csv);
  const auto before = testing::folder_listing(dir_.path());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--replace", "fewer.csv"},
        std::vector<std::string>{"--replace", "-n", "fewer.csv"}}) {
    const program_result refused = load(arguments);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err, testing::with_platform_line_ends(
                               "kvr-load: the text holds 2 records, and "
                               "KALVENOR.KVR holds 5 records: 3 records would "
                               "go; give --backup as well, and KALVENOR.BAK "
                               "keeps them\n"));
    EXPECT_EQ(testing::folder_listing(dir_.path()), before);
  }
  const program_result kept = load({"--replace", "-b", "fewer.csv"});
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_TRUE(
      testing::same_bytes(testing::read_file(data_path()), fewer.records));
  EXPECT_TRUE(testing::same_bytes(testing::read_file(dir_ / "KALVENOR.BAK"),
                                  old_records.records));
}

// -q says a failure in one line: the first bad row, and how many more.
TEST_F(LoadProgram, QuietBadRowsAreOneLine) {
  put("KALVENOR.KVR", make_sample(3, 9).records);
  std::string text(kCsvHeader);
  for (int row = 0; row < 30; ++row) text += "x,,,,,,,,,,,,,\r\n";
  put("bad.csv", text);
  put("one.csv", std::string(kCsvHeader) + "x,,,,,,,,,,,,,\r\n");
  const auto before = testing::folder_listing(dir_.path());
  const program_result many = load({"-q", "--replace", "bad.csv"});
  EXPECT_EQ(many.exit_code, 2);
  EXPECT_EQ(many.err,
            "kvr-load: bad.csv:2: number: 'x' is not a whole number from "
            "-32768 to 32767; and 29 more errors\n");
  const program_result one = load({"-q", "--replace", "one.csv"});
  EXPECT_EQ(one.err,
            "kvr-load: one.csv:2: number: 'x' is not a whole number from "
            "-32768 to 32767\n");
  EXPECT_EQ(testing::folder_listing(dir_.path()), before);
}
#endif

#ifdef _WIN32
// On Windows too a text that holds no records never replaces records:
// the NUL device as standard input and as FILE, a file of empty lines, a
// lone byte-order mark of UTF-8 or of UTF-16 (what PowerShell 5.1's >
// leaves when the command before it printed nothing).
TEST_F(LoadProgram, NoRecordsNeverReplaceRecordsOnWindows) {
  put("KALVENOR.KVR", make_sample(5, 9).records);
  put("empty lines", "\r\n\r\n");
  put("utf-8 mark", "\xEF\xBB\xBF");
  put("utf-16 mark", "\xFF\xFE");
  const auto before = testing::folder_listing(dir_.path());
  const std::vector<std::vector<std::string>> commands = {
      {"--json", "--replace"},  // standard input is NUL
      {"--json", "--replace", "NUL"},
      {"--json", "--replace", "empty lines"},
      {"--json", "--replace", "utf-8 mark"},
      {"--json", "--replace", "utf-16 mark"},
  };
  for (const auto& command : commands) {
    const program_result result = load(command);
    EXPECT_EQ(result.exit_code, 2) << command.back();
    EXPECT_NE(result.err.find("the text holds no records"), std::string::npos)
        << command.back() << ": " << result.err;
    EXPECT_EQ(testing::folder_listing(dir_.path()), before) << command.back();
  }
}
#endif

#ifndef _WIN32
// With no FILE, the records come from standard input; a terminal there
// sends none, and the program says so rather than wait.
TEST_F(LoadProgram, NoRecordsFromATerminalAreAskedForNotWaitedFor) {
  const auto before = testing::folder_listing(dir_.path());
  const program_result result =
      testing::run_on_terminal({kLoad}, dir_.path(), {});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.out.find("kvr-load: no records: give a FILE, or send them "
                            "to standard input"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(testing::folder_listing(dir_.path()), before);
}
#endif

}  // namespace
}  // namespace kvr
