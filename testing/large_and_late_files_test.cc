// Data files a 32-bit build without 64-bit sizes and times would take for
// missing ones: one dated past 2038, and one over 2 GiB (sparse, so that
// it costs no disk). Each tool treats them as any other. POSIX only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/renumber_fixture.h"

namespace kvr::renumber_testing {
namespace {

constexpr const char* kConvert = KVR_CONVERT_PATH;
constexpr const char* kLoad = KVR_LOAD_PATH;
constexpr const char* kDump = KVR_DUMP_PATH;

// 2040-01-01 00:00:00 UTC, past the 32-bit time_t.
constexpr std::time_t kIn2040 = 2208988800;

void date_in_2040(const fs::path& path) {
  const timespec times[2] = {{kIn2040, 0}, {kIn2040, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(DataFileFolder, DataFileDatedPast2038IsRewrittenAsAnyOther) {
  const bytes records = sample_records(3, 9);
  const struct {
    const char* name;
    std::vector<std::string> command;
    bytes data_file;
    bytes after;  // empty: as it was
  } cases[] = {
      {"renumber", {kRenumber, "-q"}, records, renumbered(records)},
      {"convert", {kConvert, "-q"}, earlier_records(2), {}},
      {"kvr-load --replace",
       {kLoad, "-q", "--replace", "records.csv"},
       records,
       {}},
  };
  testing::write_file(dir_ / "records.csv",
                      std::string(testing::kCsvHeader) +
                          "1,a,,,,,,,,,,,,\r\n2,b,,,,,,,,,,,,\r\n"
                          "3,c,,,,,,,,,,,,\r\n");
  for (const auto& c : cases) {
    set_data_file(c.data_file);
    date_in_2040(data_path());
    const program_result result = testing::run_program(c.command, dir_.path());
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.name;
    if (!c.after.empty()) {
      EXPECT_TRUE(testing::same_bytes(data_file(), c.after)) << c.name;
    }
    EXPECT_FALSE(fs::exists(temp_path())) << c.name;
  }
  // kvr-dump reads it, and still tells of the bytes after the last record.
  set_data_file(records + "xy");
  date_in_2040(data_path());
  const program_result dumped = testing::run_program({kDump}, dir_.path());
  EXPECT_EQ(dumped.exit_code, 0);
  EXPECT_EQ(dumped.err,
            "kvr-dump: KALVENOR.KVR: 2 bytes after the last whole record are "
            "not a record\n");
}

TEST_F(DataFileFolder, DataFileOverTwoGibibytesIsRefusedForItsSize) {
  for (const char* program : {kRenumber, kConvert}) {
    set_data_file("");
    ASSERT_EQ(::truncate(data_path().c_str(), off_t{3} << 30), 0);
    const program_result result =
        testing::run_program({program, "-q"}, dir_.path());
    const std::string name = fs::path(program).filename().string();
    EXPECT_EQ(result.exit_code, 2) << name;
    EXPECT_EQ(result.err,
              name + ": KALVENOR.KVR holds more than 32767 records\n");
    EXPECT_EQ(fs::file_size(data_path()), std::uintmax_t{3} << 30) << name;
    EXPECT_FALSE(fs::exists(temp_path())) << name;
  }
}

}  // namespace
}  // namespace kvr::renumber_testing
