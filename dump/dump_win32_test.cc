// kvr-dump -o on Windows: whether OUTPUT is the data file, a backup or the
// file read is decided on what Windows opens, whatever the spelling; a
// name Windows takes for a device is written into, never replaced.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// Every spelling Windows opens as the data file or its backup is refused,
// with nothing written: trailing dots and spaces, letter case, a drive's
// own current folder, a way through another folder, and the data file's
// streams. The rows for the file read were refused already (guards).
TEST(DumpOutputOnWindows, NoSpellingOfTheDataFileOrTheBackupIsWritten) {
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(5));
  testing::write_file(dir / "KALVENOR.BAK", testing::data_record_image(4));
  testing::write_file(dir / "OTHER.KVR", testing::data_record_image(3));
  fs::create_directory(dir / "sub");
  const std::string drive = fs::absolute(dir.path()).string().substr(0, 2);
  const struct {
    std::string output;
    std::string file;  // the file read
  } cases[] = {
      {"KALVENOR.KVR.", "OTHER.KVR"},
      {"KALVENOR.KVR ", "OTHER.KVR"},
      {"KALVENOR.KVR. .", "OTHER.KVR"},
      {"kalvenor.kvr..", "OTHER.KVR"},
      {drive + "KALVENOR.KVR", "OTHER.KVR"},
      {".\\KALVENOR.KVR.", "OTHER.KVR"},
      {"sub\\..\\KALVENOR.KVR.", "OTHER.KVR"},
      {"KALVENOR.KVR::$DATA", "OTHER.KVR"},
      {"KALVENOR.KVR:x", "OTHER.KVR"},
      {"KALVENOR.BAK.", "OTHER.KVR"},
      {"KALVENOR.BAK ", "OTHER.KVR"},
      {drive + "KALVENOR.BAK", "OTHER.KVR"},
      {"OTHER.KVR.", "OTHER.KVR"},
      {"other.kvr ", "OTHER.KVR"},
  };
  const auto before = testing::folder_listing(dir.path());
  for (const auto& c : cases) {
    const testing::program_result result = testing::run_program(
        {KVR_DUMP_PATH, "-o", c.output, c.file}, dir.path());
    EXPECT_EQ(result.exit_code, 2) << c.output << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.output;
    EXPECT_EQ(testing::folder_listing(dir.path()), before) << c.output;
  }
}

// A name Windows takes for a device (NUL, and nul.csv where the system
// still takes it so) is written into as the device, with no file made
// beside it; one that cannot be opened is told, with nothing made either.
TEST(DumpOutputOnWindows, DevicesAreWrittenIntoNeverReplaced) {
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(5));
  const auto before = testing::folder_listing(dir.path());
  for (const char* device : {"NUL", "nul", "AUX", "COM1", "LPT1", "nul.csv"}) {
    const testing::program_result result =
        testing::run_program({KVR_DUMP_PATH, "-o", device}, dir.path());
    if (std::string(device).starts_with("N")) {
      EXPECT_EQ(result.exit_code, 0) << device << ": " << result.err;
      EXPECT_EQ(result.err, "") << device;
    }
    EXPECT_NE(result.exit_code, 2) << device << ": " << result.err;
    const auto after = testing::folder_listing(dir.path());
    // nul.csv is a file of its own on a Windows that no longer takes it
    // for the device; no temporary file is left either way.
    for (const auto& [name, content] : after) {
      EXPECT_TRUE(before.contains(name) || name == "nul.csv")
          << device << " left " << name;
    }
  }
}

}  // namespace
}  // namespace kvr
