// What a crashed program leaves: a KALVENOR.TMP that holds records beside a
// missing or empty KALVENOR.KVR (the DOS program dies between deleting the
// data file and renaming its temporary file; a load into a new data file
// killed before its rename leaves an empty one). It may be the only copy
// of the records: every program keeps it as it is and says how to take it
// back. POSIX only (the folder's path in the messages).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/renumber_fixture.h"

namespace kvr::renumber_testing {
namespace {

constexpr const char* kConvert = KVR_CONVERT_PATH;
constexpr const char* kLoad = KVR_LOAD_PATH;

TEST_F(DataFileFolder, LeftoverTempFileWithRecordsIsKeptAndToldHowToTakeBack) {
  const bytes leftover = sample_records(10, 10) + "partial";  // 4527 bytes
  const std::string hint =
      "KALVENOR.TMP holds 4527 bytes (10 whole records) and may be the only "
      "copy of the records; it is left as it is: look at it with kvr-dump "
      "KALVENOR.TMP, then take it back with mv KALVENOR.TMP KALVENOR.KVR";
  const std::string not_found =
      "cannot open KALVENOR.KVR in " + fs::canonical(dir_.path()).string() +
      " (" + std::strerror(ENOENT) +
      "); to work on the data file of another folder, add -C DIR";
  const std::string missing = "\n \xFE KALVENOR.KVR missing .. \n";
  const std::string not_created =
      "\n \xFE KALVENOR.TMP cannot be created .. \n";
  const struct {
    const char* name;
    std::vector<std::string> command;
    std::optional<bytes> data;  // the data file, where there is one
    bytes temp;
    int exit_code;
    std::string out_ends;  // the message that ends standard output
    std::string err;       // all of standard error
  } cases[] = {
      {"renumber, no data file",
       {kRenumber},
       {},
       leftover,
       1,
       missing,
       "renumber: " + not_found + "\nrenumber: " + hint + "\n"},
      {"renumber -q: the hint alone",
       {kRenumber, "-q"},
       {},
       leftover,
       1,
       "",
       "renumber: " + hint + "\n"},
      {"convert, no data file",
       {kConvert},
       {},
       leftover,
       1,
       missing,
       "convert: " + not_found + "\nconvert: " + hint + "\n"},
      {"renumber, an empty data file",
       {kRenumber},
       bytes(),
       leftover,
       2,
       not_created,
       "renumber: " + hint + "\n"},
      // kvr-load writes nothing on standard output.
      {"kvr-load into a missing data file",
       {kLoad, "records.csv"},
       {},
       leftover,
       2,
       "",
       "kvr-load: " + hint + "\n"},
      {"kvr-load over an empty data file",
       {kLoad, "records.csv"},
       bytes(),
       leftover,
       2,
       "",
       "kvr-load: " + hint + "\n"},
      // An empty KALVENOR.TMP holds nothing: made anew, as the DOS program
      // leaves it.
      {"renumber, an empty temporary file",
       {kRenumber},
       {},
       "",
       1,
       missing,
       "renumber: " + not_found + "\n"},
  };
  testing::write_file(dir_ / "records.csv",
                      std::string(testing::kCsvHeader) + "1,a,,,,,,,,,,,,\r\n");
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove(data_path(), ignored);
    if (c.data) testing::write_file(data_path(), *c.data);
    testing::write_file(temp_path(), c.temp);
    const program_result result = testing::run_program(c.command, dir_.path());
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
    EXPECT_TRUE(
        result.out.ends_with(testing::with_platform_line_ends(c.out_ends)))
        << c.name << ": " << result.out;
    if (c.out_ends.empty()) {
      EXPECT_EQ(result.out, "") << c.name;
    }
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_TRUE(testing::same_bytes(testing::read_file(temp_path()), c.temp))
        << c.name;
    EXPECT_EQ(fs::exists(data_path()), c.data.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace kvr::renumber_testing
