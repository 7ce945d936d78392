// Each tool in a folder, and kvr-dump and kvr-load on a file, whose names
// lie outside the system's code page (on Windows, the ANSI one, whose
// best-fit mapping would make "O" of "\u03A9" and "a" of "\u00E4"): the
// work done and the words shown are those of the same run under plain
// names.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::program_result;

// Greek capital omega and a with diaeresis, in UTF-8.
const fs::path kOddFolder = testing::utf8_path("\xCE\xA9 \xC3\xA4 records");
const std::string kOddFile = "\xCE\xA9\xC3\xA4.csv";

struct run_case {
  const char* name;
  bytes data_file;                   // KALVENOR.KVR's bytes, none where empty
  bytes file;                        // FILE's bytes
  std::vector<std::string> command;  // FILE, where it takes one, is "FILE"
};

// Runs each case in a folder of plain names and in one of odd names, FILE
// being "records" in the first and kOddFile in the second.
TEST(NamesOutsideTheCodePage, ChangeNothingAToolDoesOrSays) {
  const bytes csv = std::string(testing::kCsvHeader) + "1,,,,,,,,,,,,,\r\n";
  const std::vector<run_case> cases = {
      {"renumber -b",
       testing::data_record_image(7) + testing::data_record_image(9),
       csv,
       {KVR_RENUMBER_PATH, "-b"}},
      {"convert",
       testing::old_data_record_image(3) + testing::old_data_record_image(4),
       csv,
       {KVR_CONVERT_PATH}},
      {"kvr-load FILE", {}, csv, {KVR_LOAD_PATH, "FILE"}},
      {"kvr-dump", testing::data_record_image(5), csv, {KVR_DUMP_PATH}},
      {"kvr-dump FILE",
       {},
       testing::data_record_image(6),
       {KVR_DUMP_PATH, "FILE"}},
  };
  for (const run_case& c : cases) {
    testing::scratch_dir plain_parent;
    testing::scratch_dir odd_parent;
    const fs::path folders[] = {plain_parent / "records",
                                odd_parent.path() / kOddFolder};
    const std::string files[] = {"records", kOddFile};
    program_result results[2];
    for (int i = 0; i < 2; ++i) {
      fs::create_directory(folders[i]);
      if (!c.data_file.empty()) {
        testing::write_file(folders[i] / "KALVENOR.KVR", c.data_file);
      }
      testing::write_file(folders[i] / testing::utf8_path(files[i]), c.file);
      std::vector<std::string> command = c.command;
      for (std::string& argument : command) {
        if (argument == "FILE") argument = files[i];
      }
      results[i] = testing::run_program(command, folders[i]);
    }
    EXPECT_EQ(results[0].exit_code, 0) << c.name << results[0].err;
    EXPECT_EQ(results[1].exit_code, results[0].exit_code) << c.name;
    EXPECT_EQ(results[1].out, results[0].out) << c.name;
    EXPECT_EQ(results[1].err, results[0].err) << c.name;
    // The folders differ by FILE's name alone.
    auto odd_listing = testing::folder_listing(folders[1]);
    auto odd_file = odd_listing.extract(kOddFile);
    ASSERT_FALSE(odd_file.empty()) << c.name;
    odd_file.key() = files[0];
    odd_listing.insert(std::move(odd_file));
    EXPECT_EQ(odd_listing, testing::folder_listing(folders[0])) << c.name;
  }
}

}  // namespace
}  // namespace kvr
