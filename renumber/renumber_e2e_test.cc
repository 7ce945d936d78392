// End-to-end tests: the built renumber program run in a fresh folder, its
// files and its whole console output compared byte for byte.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>

#include "cli/command_line.h"
#include "format/old_data_record.h"
#include "testing/renumber_fixture.h"

namespace kvr::renumber_testing {
namespace {

// Follows one ordinary pass over a file with a tail: what becomes of the records, the tail and the
// temporary file, and each byte shown on both output streams.
TEST_F(DataFileFolder, RenumbersAndShowsEveryByteOnRedirectedOutput) {
  // The 17 extra bytes are fewer than a record, so they can only be a tail. The expected file is
  // made from the first 5 * kDataRecordSize bytes, which leaves the tail out.
  const bytes old_file = sample_records(5, 40) + bytes(17, 'r');
  set_data_file(old_file);

  const program_result result = run();

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(testing::same_bytes(
      data_file(), renumbered(old_file.substr(0, 5 * kDataRecordSize))));
  // After a completed pass nothing may remain under the temporary name.
  EXPECT_FALSE(fs::exists(temp_path()));
  // Expected texts are written with plain line feeds and converted to the platform's line ends
  // just before the comparison, so one text serves every system.
  EXPECT_EQ(result.out, testing::with_platform_line_ends(
                            banner() + bytes(kProgress) + bytes(kTicks) +
                            bytes(kArrows) + bytes(kTicks) + bytes(kShades) +
                            bytes(kTicks) + bytes(kCompleted)));
  // The lost tail is reported on standard error with its exact length, and the exit status is
  // still 0.
  EXPECT_EQ(result.err, testing::with_platform_line_ends(
                            "renumber: 17 bytes after the last whole record of "
                            "KALVENOR.KVR are no record and do not reach the "
                            "new file\n"));
}

// A slip of the keyboard rewrites nothing: every argument the program does
// not know is refused before any file is touched, with a line naming it and
// a pointer to --help, exit status 2.
TEST_F(DataFileFolder, UnknownArgumentsAreRefusedBeforeAnythingIsTouched) {
  // Besides misspelt options and stray operands, the list has subtler cases: `-nx` bundles a known
  // letter with an unknown one, `--dry-run=yes` gives a value to an option that takes none, `-C`
  // lacks its folder, and what follows `--` is an operand even without a dash. `/h` is refused
  // although `/?` shows the help.
  const std::vector<std::vector<std::string>> refused = {
      {"--verison"},
      {"--hlep"},
      {"extra"},
      {"KALVENOR.KVR"},
      {"/h"},
      {"/HELP"},
      {"/V"},
      {"/Y"},
      {"-x"},
      {"-nx"},
      {"--dry-run=yes"},
      {"--", "file"},
      {"-C"},
      {"--layout-check=maybe"},
  };
  for (const auto& arguments : refused) {
    set_data_file(sample_records(2, 9));
    // The listing maps file names to contents, so comparing it afterwards catches a changed byte
    // as well as a file added or removed.
    const auto before = testing::folder_listing(dir_.path());
    std::vector<std::string> command = {kRenumber};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const program_result result = testing::run_program(command, dir_.path());
    const std::string label = arguments.front();
    EXPECT_EQ(result.exit_code, 2) << label;
    // Not even the banner may appear, since the refusal comes before the pass starts.
    EXPECT_EQ(result.out, "") << label;
    // Only the end is compared, because the text before it differs with the argument refused.
    EXPECT_TRUE(result.err.ends_with(
        testing::with_platform_line_ends("\nTry 'renumber --help'.\n")))
        << label << ": " << result.err;
    EXPECT_EQ(testing::folder_listing(dir_.path()), before) << label;
  }
}

// The options that change how a pass runs, each end to end in a fresh
// folder: the folder's whole listing and bytes afterwards, and what the
// user is shown.
TEST_F(DataFileFolder, OptionsDoWhatTheySay) {
  // Three whole records and a 10-byte tail; these are the counts the dry run has to report below.
  const bytes old_file = sample_records(3, 9) + bytes(10, 'r');
  const bytes new_file = renumbered(sample_records(3, 9));
  // One row for each run: the arguments, the exit status, the folder's complete contents
  // afterwards and the output expected.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
    std::map<std::string, bytes> after;
    bytes out;  // "*" for the usual full output
    // Only true is checked. False leaves standard error open, as in the rows that really rewrite
    // this file with its tail.
    bool err_empty;
  } cases[] = {
      {"dry run",
       {"--dry-run"},
       0,
       {{"KALVENOR.KVR", old_file}},
       "Renumbering KALVENOR.KVR would carry 3 records, change 3 record "
       "numbers and leave out 10 bytes after the last whole record; layout: "
       "unclear\n",
       true},
      {"dry run, short and bundled with quiet",
       {"-nq"},
       0,
       {{"KALVENOR.KVR", old_file}},
       "",
       true},
      {"backup",
       {"-b"},
       0,
       {{"KALVENOR.KVR", new_file}, {"KALVENOR.BAK", old_file}},
       "*",
       false},
      {"quiet", {"--quiet"}, 0, {{"KALVENOR.KVR", new_file}}, "", false},
      {"dry run and backup create nothing",
       {"--dry-run", "--backup"},
       0,
       {{"KALVENOR.KVR", old_file}},
       "*dry",
       true},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder. Otherwise the KALVENOR.BAK left by the backup case
    // would turn up in the listing of the quiet case after it.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      fs::remove_all(entry.path());
    }
    set_data_file(old_file);
    std::vector<std::string> command = {kRenumber};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const program_result result = testing::run_program(command, dir_.path());
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << result.err;
    EXPECT_EQ(testing::folder_listing(dir_.path()), c.after) << c.name;
    if (c.out == "*") {
      EXPECT_TRUE(result.out.ends_with(
          testing::with_platform_line_ends(bytes(kCompleted))))
          << c.name;
    } else if (c.out == "*dry") {
      // The opening words are enough here, as the first case already compares the whole sentence.
      EXPECT_TRUE(result.out.starts_with("Renumbering KALVENOR.KVR would"))
          << c.name;
    } else {
      EXPECT_EQ(result.out, testing::with_platform_line_ends(c.out)) << c.name;
    }
    if (c.err_empty) {
      EXPECT_EQ(result.err, "") << c.name;
    }
  }
}

// -C works in another folder as if started there; one that cannot be
// entered is said so, and nothing is created anywhere.
TEST_F(DataFileFolder, DirectoryOptionWorksThere) {
  const fs::path there = dir_ / "data";
  fs::create_directory(there);
  testing::write_file(there / "KALVENOR.KVR", sample_records(2, 9));
  // Four spellings of the same option: short and long, each with the folder attached and as a
  // separate argument. The file is not reset between the runs, because numbering a numbered file
  // again gives the same bytes.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-C", "data"},
        std::vector<std::string>{"--directory=data"},
        std::vector<std::string>{"--directory", "data"},
        std::vector<std::string>{"-Cdata"}}) {
    std::vector<std::string> command = {kRenumber};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const program_result result = testing::run_program(command, dir_.path());
    EXPECT_EQ(result.exit_code, 0) << arguments[0] << result.err;
  }
  // A fifth run over the same file, after which the contents are compared with a single
  // renumbering of the original records.
  const program_result done =
      testing::run_program({kRenumber, "-C", "data"}, dir_.path());
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_TRUE(testing::same_bytes(testing::read_file(there / "KALVENOR.KVR"),
                                  renumbered(sample_records(2, 9))));
  EXPECT_EQ(testing::folder_listing(dir_.path()).size(), 1u);  // just "data"
  // A folder whose name is not ASCII keeps its characters, on Windows too.
  const std::string utf8_name = "d\xC3\xA4t\xC3\xA4 \xE2\x82\xAC";  // "dätä €"
  // A path built from a std::u8string is read as UTF-8 on every system, while one built from a
  // plain std::string would go through the active code page on Windows.
  const fs::path other =
      dir_.path() / fs::path(std::u8string(utf8_name.begin(), utf8_name.end()));
  fs::create_directory(other);
  testing::write_file(other / "KALVENOR.KVR", sample_records(2, 9));
  EXPECT_EQ(
      testing::run_program({kRenumber, "-C", utf8_name}, dir_.path()).exit_code,
      0);
  EXPECT_TRUE(testing::same_bytes(testing::read_file(other / "KALVENOR.KVR"),
                                  renumbered(sample_records(2, 9))));
  // Removed so that the count at the end is 1 again, with only "data" left.
  fs::remove_all(other);
  const program_result missing =
      testing::run_program({kRenumber, "-C", "nowhere"}, dir_.path());
  // A folder that cannot be entered ends with status 1, unlike the status 2 of a refused argument.
  // Nothing goes to standard output, and the message must name the folder.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("nowhere"), std::string::npos) << missing.err;
  EXPECT_EQ(testing::folder_listing(dir_.path()).size(), 1u);
}

// Why the data file cannot be opened, on standard error; standard output
// keeps its bytes.
TEST_F(DataFileFolder, MissingDataFileSaysWhereAndWhy) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so nothing below it runs on Windows, where the lower-case
  // file would be opened as the data file.
  GTEST_SKIP() << "names on Windows do not tell letter case apart";
#endif
  // The name differs from the expected one in letter case alone, which lets the message point to
  // the file that is there.
  testing::write_file(dir_ / "kalvenor.kvr", sample_records(2, 9));
  const program_result result = run();
  EXPECT_EQ(result.exit_code, 1);
  // The space after \xFE also ends the escape, which would otherwise take in any hexadecimal
  // digits that follow.
  EXPECT_EQ(result.out, testing::with_platform_line_ends(
                            banner() + "\n \xFE KALVENOR.KVR missing .. \n"));
#ifndef _WIN32  // names there do not tell letter case apart
  EXPECT_NE(result.err.find("cannot open KALVENOR.KVR in "), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("the folder holds kalvenor.kvr"), std::string::npos)
      << result.err;
#endif
}

// A file in the earlier layout would be cut into 452-byte pieces: refused,
// untouched, with the reason and the way out on standard error.
TEST_F(DataFileFolder, EarlierLayoutFileIsRefusedUntouched) {
  bytes earlier;
  for (int i = 1; i <= 31; ++i) {
    bytes record = testing::old_data_record_image(static_cast<std::int16_t>(i));
    testing::put_string(record, kOldDataRecordFields[6], "an earlier text");
    earlier += record;
  }
  set_data_file(earlier);
  const program_result refused = run();
  // Status 2 tells a file that was refused from one that is missing, which gives 1.
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out,
            testing::with_platform_line_ends(
                banner() + "\n \xFE KALVENOR.KVR is not converted yet .. \n"));
  EXPECT_NE(refused.err.find("earlier layout"), std::string::npos)
      << refused.err;
  // The message has to name the very option that the forced run below uses.
  EXPECT_NE(refused.err.find("--layout-check=off"), std::string::npos);
  EXPECT_TRUE(testing::same_bytes(data_file(), earlier));
  EXPECT_FALSE(fs::exists(temp_path()));
  // The user who knows better.
  const program_result forced =
      testing::run_program({kRenumber, "--layout-check=off"}, dir_.path());
  EXPECT_EQ(forced.exit_code, 0);
  // With the check off, the same bytes are cut into 452-byte records. The 31 earlier records yield
  // 20 whole pieces, 20 * 452 = 9040 bytes, and the rest is left out as a tail.
  EXPECT_EQ(data_file().size(), 20 * kDataRecordSize);
}

// Lines of `text`, without their line ends.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    // find answers npos when no line feed is left, and min turns that into the end of the text, so
    // a last line without one is kept. "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
    const std::size_t end = std::min(text.find('\n', from), text.size());
    lines.emplace_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// Checks the help text itself first, then that every spelling of help and version prints its text,
// exits with 0 and leaves the data file as it was.
TEST_F(DataFileFolder, HelpAndVersionTouchNoFile) {
  const bytes old_file = sample_records(2, 9);
  // The help as the option lines are made (one place, kPassOptionsHelp),
  // between its usage line and its pointer to the manual.
  const std::string options(kPassOptionsHelp);
  // These are plain substring searches. The last entry has two spaces after the dashes so that it
  // matches the bare `--` and not the start of a long option.
  for (const char* option :
       {"-n", "--dry-run", "-b", "--backup", "-C", "--directory=DIR", "-q",
        "--quiet", "--layout-check=off", "-h", "-?", "/?", "--help", "-V",
        "--version", "--  "}) {
    EXPECT_NE(options.find(option), std::string::npos) << option;
  }
  const program_result help =
      testing::run_program({kRenumber, "--help"}, dir_.path());
  // As written on every system: the platform's line ends taken off.
  bytes usage;
  // Drops the carriage return of each "\r\n" where that is the platform's line end, so "a\r\n"
  // becomes "a\n". Where the line end is "\n" everything is kept, and a stray carriage return
  // would fail the comparisons below.
  for (std::size_t at = 0; at < help.out.size(); ++at) {
    if (help.out.compare(at, 2, "\r\n") != 0 ||
        testing::kPlatformLineEnd == "\n") {
      usage.push_back(help.out[at]);
    }
  }
  const std::string manual =
#ifdef _WIN32
      "Manual: " KVR_MANUAL_NAME ".html, beside the program\n";
#else
      "Manual: man " KVR_MANUAL_NAME "\n";
#endif
  EXPECT_TRUE(usage.starts_with("Usage: renumber [OPTION]...\n\n")) << usage;
  EXPECT_TRUE(usage.ends_with(options + "\n" + manual)) << usage;
  for (const std::string& line : lines_of(usage)) {
    // The help has to fit a console 80 columns wide without wrapping.
    EXPECT_LE(line.size(), 80u) << line;
  }
  // The expected help is what `--help` printed above, so the other three spellings must match it
  // byte for byte.
  const struct {
    const char* argument;
    bytes out;
  } cases[] = {
      {"--help", usage},
      {"-h", usage},
      {"/?", usage},
      {"-?", usage},
      {"--version", "renumber (KALVENOR tools) 1.10\n"},
      {"-V", "renumber (KALVENOR tools) 1.10\n"},
  };
  for (const auto& c : cases) {
    set_data_file(old_file);
    const program_result result =
        testing::run_program({kRenumber, c.argument}, dir_.path());
    EXPECT_EQ(result.exit_code, 0) << c.argument;
    EXPECT_EQ(result.out, testing::with_platform_line_ends(c.out))
        << c.argument;
    EXPECT_TRUE(testing::same_bytes(data_file(), old_file)) << c.argument;
    EXPECT_FALSE(fs::exists(temp_path())) << c.argument;
  }
}

// The folder holds no data file at all, not even one under another letter case.
TEST_F(DataFileFolder, MissingDataFileShowsTheMessageAndExitsOne) {
  const program_result result = run();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, testing::with_platform_line_ends(
                            banner() + "\n \xFE KALVENOR.KVR missing .. \n"));
  // The failed pass must not create a data file in place of the missing one.
  EXPECT_FALSE(fs::exists(data_path()));
  // Asks only that no bytes can be read under the temporary name; unlike the tests above, it does
  // not ask that the file be gone.
  EXPECT_EQ(testing::read_file(temp_path()), "");
}

// Starts two passes on the same file again and again. In each round either both complete one after
// the other or one is refused because the file is in use, and the data file must come out whole
// both ways.
TEST_F(DataFileFolder, TwoRunsAtOnceNeverDamageTheDataFile) {
  const bytes old_file = sample_records(12000, 1);  // 5.4 MB
  const bytes new_file = renumbered(old_file);
  constexpr int kRounds = 40;
  // These two counts are only printed at the end, since timing decides how often each outcome
  // occurs.
  int both_completed = 0;
  int one_refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    set_data_file(old_file);
    // Both are started before either is waited for, so that they can overlap.
    testing::running_program first({kRenumber}, dir_.path());
    testing::running_program second({kRenumber}, dir_.path());
    const program_result results[] = {first.wait(), second.wait()};
    int completed = 0;
    for (const program_result& result : results) {
      if (result.exit_code == 0) {
        ++completed;
        EXPECT_TRUE(
            result.out.ends_with(testing::with_platform_line_ends(kCompleted)))
            << "round " << round;
      } else {
        // A run that does not complete must have been refused with status 2 and the message that
        // the file is in use; any other ending fails the round.
        EXPECT_EQ(result.exit_code, 2) << "round " << round;
        EXPECT_TRUE(result.out.ends_with(testing::with_platform_line_ends(
            "\n \xFE KALVENOR.KVR is in use .. \n")))
            << "round " << round << ": "
            << result.out.substr(result.out.size() > 60 ? result.out.size() - 60
                                                        : 0);
      }
    }
    // Two runs that refused each other would leave the file unnumbered, so at least one has to
    // complete.
    EXPECT_GE(completed, 1) << "round " << round;
    (completed == 2 ? both_completed : one_refused) += 1;
    // The same bytes are expected after one pass or two, because a second pass finds the numbers
    // already 1, 2, 3, ... and keeps them.
    EXPECT_TRUE(testing::same_bytes(data_file(), new_file))
        << "round " << round;
    EXPECT_FALSE(fs::exists(temp_path())) << "round " << round;
  }
  std::cout << kRounds << " racing rounds: " << one_refused
            << " with one run refused, " << both_completed
            << " with both completing in turn\n";
  // Adds the number of rounds to this test's entry in GoogleTest's report.
  RecordProperty("racing_rounds", kRounds);
}

}  // namespace
}  // namespace kvr::renumber_testing
