// Every refusal names the file that caused it and the next step, on
// standard error, end to end: one table of the whole standard error of
// each, and of the one line each gives when kept quiet (-q). POSIX only
// (links, the folder's path in the messages).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/renumber_fixture.h"

namespace kvr::renumber_testing {
namespace {

// The paths of the built programs come from the build as macros; renumber's own, kRenumber, is in
// the fixture header.
constexpr const char* kConvert = KVR_CONVERT_PATH;
constexpr const char* kLoad = KVR_LOAD_PATH;

// One row of the table below, filled by position, so the order of the members matters. out_ends
// comes last and has a default, so a row whose program must print nothing on standard output
// leaves it out.
struct refusal {
  const char* name;
  std::function<void(const fs::path&)> set_up;  // given the folder
  std::vector<std::string> command;  // "HERE" stands for the folder's path
  int exit_code;
  std::string err;            // all of standard error; "HERE" as above
  std::string out_ends = {};  // the end of standard output; "" for none
};

void put(const fs::path& path, const bytes& content) {
  testing::write_file(path, content);
}

// Puts the folder's path in place of each HERE. The search goes on behind the path just put in, so
// a path that itself contains HERE is not expanded again. With the folder /tmp/x, "HERE/old data"
// becomes "/tmp/x/old data" and the next search starts at 6.
std::string with_folder(std::string text, const std::string& folder) {
  for (std::size_t at = text.find("HERE"); at != std::string::npos;
       at = text.find("HERE", at + folder.size())) {
    text.replace(at, 4, folder);
  }
  return text;
}

// Each case gets its own folder, is set up, run once, and compared by exit code, whole standard
// error, standard output and folder listing. In this table exit code 1 goes with a file or folder
// that cannot be opened or entered, and 2 with one that is found but refused.
TEST_F(DataFileFolder, EveryRefusalNamesItsCauseAndTheNextStep) {
  // The system's own wording, so that the expected text follows the C library the tests run with.
  const std::string no_such = std::strerror(ENOENT);
  // A well-formed file to load, so that in the cases using it only the data file can be the cause
  // of the refusal.
  const std::string csv =
      std::string(testing::kCsvHeader) + "1,name,,,,,,,,,,,,\r\n";
  // 31 records of 292 bytes are 9052 bytes, while 20 records of 452 are 9040, which leaves 12
  // over: the size fits the earlier layout alone. Every record is numbered 0, hence "the first 0
  // and the last 0" in the hint.
  const bytes earlier = earlier_records(31);
  const std::string earlier_hint =
      "KALVENOR.KVR looks like the earlier layout (292-byte records): convert "
      "it with " KVR_CONVERT_NAME
      " (its 9052 bytes make 31 records of 292 "
      "bytes whose numbers do not run as a data file's do, the first 0 and the "
      "last 0, or no whole number of 452-byte records); to rewrite it as it "
      "is all the same, add --layout-check=off";
  const std::string missing_here =
      "cannot open KALVENOR.KVR in HERE (" + no_such +
      "); to work on the data file of another folder, add -C DIR";
  const std::string bkt_in_way =
      "KALVENOR.BKT is in the way and cannot be removed (Is a directory); it "
      "is left as it is: move it away, then run again";
  const std::string dangling =
      "KALVENOR.KVR is a link to a file that is not there: make that file, "
      "or remove the link, then run again";
  // A callable that does nothing, since the loop calls set_up for every case and an empty
  // std::function would throw.
  const auto nothing = [](const fs::path&) {};
  // Numbered 9, 8, 7, 6, which convert's refusal reports as "9 to 6". The size is 4 * 452 = 1808
  // bytes; 6 records of 292 take 1752 and leave 56 over, so it cannot be the earlier layout.
  const auto four_records = [](const fs::path& at) {
    put(at / "KALVENOR.KVR", sample_records(4, 9));
  };
  // The space in the name shows that the argument of -C reaches the program in one piece.
  const auto old_data_folder = [](const fs::path& at) {
    fs::create_directory(at / "old data");
  };
  // A valid data file is there too, so the folder standing where a file is to be written is the
  // only obstacle.
  const auto folder_under_backup_name = [&](const fs::path& at) {
    four_records(at);
    fs::create_directory(at / "KALVENOR.BKT");
  };
  // Several refusals appear twice, with and without -q: standard error is the same in both, and
  // only the closing lines on standard output go away. The kvr-load cases expect no standard
  // output even without -q.
  const std::vector<refusal> cases = {
      {"renumber on an earlier file",
       [&](const fs::path& at) { put(at / "KALVENOR.KVR", earlier); },
       {kRenumber},
       2,
       "renumber: " + earlier_hint + "\n",
       "\n \xFE KALVENOR.KVR is not converted yet .. \n"},
      {"renumber -q on an earlier file: the hint alone",
       [&](const fs::path& at) { put(at / "KALVENOR.KVR", earlier); },
       {kRenumber, "-q"},
       2,
       "renumber: " + earlier_hint + "\n"},
      {"convert on a current file",
       four_records,
       {kConvert},
       2,
       "convert: KALVENOR.KVR is in the current layout (452-byte records): "
       "use " KVR_RENUMBER_NAME " (its 1808 bytes make no whole number of "
       "292-byte records, or 4 records of 452 bytes numbered 9 to 6); to "
       "rewrite it as it is all the same, add --layout-check=off\n",
       "\n \xFE KALVENOR.KVR is already converted .. \n"},
      {"no data file: -C is offered",
       nothing,
       {kRenumber},
       1,
       "renumber: " + missing_here + "\n",
       "\n \xFE KALVENOR.KVR missing .. \n"},
      {"no data file, kept quiet: one line",
       nothing,
       {kRenumber, "-q"},
       1,
       "renumber: " + missing_here + "\n"},
      {"no data file in the folder of -C: no -C offered",
       old_data_folder,
       {kRenumber, "-q", "-C", "old data"},
       1,
       "renumber: cannot open KALVENOR.KVR in HERE/old data (" + no_such +
           ")\n"},
      {"-C to a folder that is not there",
       nothing,
       {kRenumber, "-C", "old data"},
       1,
       "renumber: cannot enter the folder old data in HERE (" + no_such +
           ")\n"},
      {"kvr-load's FILE under -C",
       old_data_folder,
       {kLoad, "-C", "old data", "records.csv"},
       1,
       "kvr-load: cannot open records.csv in HERE/old data (" + no_such +
           ")\n"},
      {"a folder named KALVENOR.BKT under --backup",
       folder_under_backup_name,
       {kRenumber, "-b"},
       2,
       "renumber: " + bkt_in_way + "\n",
       "\n \xFE KALVENOR.BAK cannot be written (Is a directory) .. \n"},
      {"a folder named KALVENOR.BKT, kept quiet",
       folder_under_backup_name,
       {kRenumber, "-bq"},
       2,
       "renumber: " + bkt_in_way + "\n"},
      {"kvr-load through a link to nothing",
       [&](const fs::path& at) {
         put(at / "records.csv", csv);
         // The target is never made. The comparison of listings at the end would also show it if
         // the program created a file through the link.
         fs::create_symlink("not-made-yet.kvr", at / "KALVENOR.KVR");
       },
       {kLoad, "records.csv"},
       1,
       "kvr-load: " + dangling + "\n"},
      {"renumber through a link to nothing",
       [&](const fs::path& at) {
         fs::create_symlink("not-made-yet.kvr", at / "KALVENOR.KVR");
       },
       {kRenumber, "-q"},
       1,
       "renumber: " + dangling + "\n"},
      {"kvr-load over records without --replace",
       [&](const fs::path& at) {
         four_records(at);
         put(at / "records.csv", csv);
       },
       {kLoad, "-q", "records.csv"},
       2,
       "kvr-load: KALVENOR.KVR holds 4 records: give --replace to replace "
       "them (with --backup, KALVENOR.BAK keeps the old file)\n"},
  };
  for (const refusal& c : cases) {
    testing::scratch_dir dir;
    // The messages show the resolved path, which can differ from dir.path() where the temporary
    // folder is reached through a link.
    const std::string here = fs::canonical(dir.path()).string();
    c.set_up(dir.path());
    // Taken after set_up and before the run, so that only the program's own changes can show.
    const auto before = testing::folder_listing(dir.path());
    const program_result result = testing::run_program(c.command, dir.path());
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(result.err, with_folder(c.err, here)) << c.name;
    // Every string ends with the empty string, so ends_with would let all output pass here; no
    // output has to be asked for outright.
    if (c.out_ends.empty()) {
      EXPECT_EQ(result.out, "") << c.name;
    } else {
      EXPECT_TRUE(result.out.ends_with(c.out_ends))
          << c.name << ": " << result.out;
    }
    // renumber and convert leave an empty KALVENOR.TMP where the data file
    // is missing, as the DOS programs did; nothing else changes.
    auto after = testing::folder_listing(dir.path());
    // Erasing a name that is not listed does nothing, so the file is allowed but not demanded.
    // After exit code 2, or from kvr-load, a KALVENOR.TMP left behind fails the case.
    if (c.exit_code == 1 && c.command[0] != kLoad) after.erase("KALVENOR.TMP");
    EXPECT_EQ(after, before) << c.name;
  }
}

// A name or a value on standard error that holds line ends, terminal
// controls or bytes that are no UTF-8 is shown escaped, by every tool, so
// that the one line stays one line and cannot clear the screen: a folder
// named so, and a refused cell holding CR LF. The whole standard error.
TEST(ShownNames, ControlBytesInNamesAndValuesAreEscaped) {
  testing::scratch_dir dir;
  // A line end, the escape sequence that clears a terminal, and 0xFF, a byte that occurs nowhere
  // in UTF-8.
  const std::string odd = "a\nb\x1b[2J\xff";
  fs::create_directory(dir.path() / odd);
  const std::string here = fs::canonical(dir.path()).string();
  // Line ends are shown by letter and other bytes as three octal digits: 0x1B is \033 and 0xFF is
  // \377.
  const std::string shown = here + "/a\\nb\\033[2J\\377";
  testing::write_file(dir / "cr.csv",
                      std::string(testing::kCsvHeader) +
                          "1,\"Once upon \r\na time\",,,,,,,,,,,,\r\n");
  // The folder named by odd exists but is empty, so opening a file in it fails; odd + "x" is never
  // made, so entering it fails and the message quotes the name as it was given.
  const struct {
    std::vector<std::string> command;
    std::string err;
  } cases[] = {
      {{kRenumber, "-C", odd},
       "renumber: cannot open KALVENOR.KVR in " + shown +
           " (No such file or directory)\n"},
      {{kConvert, "-C", odd},
       "convert: cannot open KALVENOR.KVR in " + shown +
           " (No such file or directory)\n"},
      {{kLoad, "-C", odd, "records.csv"},
       "kvr-load: cannot open records.csv in " + shown +
           " (No such file or directory)\n"},
      {{KVR_DUMP_PATH, "-C", odd},
       "kvr-dump: cannot open KALVENOR.KVR in " + shown +
           " (No such file or directory)\n"},
      {{kLoad, "-C", odd + "x", "records.csv"},
       "kvr-load: cannot enter the folder a\\nb\\033[2J\\377x in " + here +
           " (No such file or directory)\n"},
      {{kLoad, "--" + odd},
       "kvr-load: unknown option '--a\\nb\\033[2J\\377'\n"
       "Try 'kvr-load --help'.\n"},
      {{kLoad, "cr.csv"},
       "kvr-load: cr.csv:2: lead1: 'Once upon \\r\\na time' is 18 characters "
       "long; lead1 holds 14\n"
       "kvr-load: nothing was loaded; KALVENOR.KVR is as it was\n"},
  };
  for (const auto& c : cases) {
    for (const bool quiet : {false, true}) {
      std::vector<std::string> command = c.command;
      // Directly behind the program's name, so that -q is read before the option or file that
      // causes the failure.
      if (quiet) command.insert(command.begin() + 1, "-q");
      const testing::program_result result =
          testing::run_program(command, dir.path());
      std::string expected = c.err;
      // Kept quiet, a failure is its first line; a usage error is told
      // whole.
      if (quiet && c.err.find("Try '") == std::string::npos) {
        // The first real line end closes the first line, as those in names and values are already
        // escaped to a backslash and a letter. For cr.csv this drops "nothing was loaded"; a
        // message of one line stays whole.
        expected = c.err.substr(0, c.err.find('\n') + 1);
      }
      EXPECT_EQ(result.err, expected)
          << command[0] << (quiet ? " -q" : "") << " " << command.back();
    }
    // renumber and convert leave this file in the odd folder; removing it lets each run start from
    // the same state. The error code keeps remove from throwing.
    std::error_code ignored;
    fs::remove(dir.path() / odd / "KALVENOR.TMP", ignored);
  }
}

}  // namespace
}  // namespace kvr::renumber_testing
