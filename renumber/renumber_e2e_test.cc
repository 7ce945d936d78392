// End-to-end tests: the built renumber program run in a fresh folder, its
// files and its whole console output compared byte for byte.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "common/old_data_record.h"
#include "renumber/renumber_test_fixture.h"

namespace kvr::renumber_testing {
namespace {

TEST_F(RenumberProgram, RenumbersAndShowsEveryByteOnRedirectedOutput) {
  const bytes old_file = sample_records(5, 40) + bytes(17, 'r');
  set_data_file(old_file);

  const program_result result = run();

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(testing::same_bytes(
      data_file(), renumbered(old_file.substr(0, 5 * kDataRecordSize))));
  EXPECT_FALSE(fs::exists(temp_path()));
  EXPECT_EQ(result.out, testing::with_platform_line_ends(
                            banner() + bytes(kProgress) + bytes(kTicks) +
                            bytes(kArrows) + bytes(kTicks) + bytes(kShades) +
                            bytes(kTicks) + bytes(kCompleted)));
  EXPECT_EQ(result.err, "");
}

TEST_F(RenumberProgram, IgnoresItsArguments) {
  set_data_file(sample_records(2, 9));
  const program_result result = testing::run_program(
      {kRenumber, "--help", "KALVENOR.TMP", "-x"}, dir_.path());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(
      testing::same_bytes(data_file(), renumbered(sample_records(2, 9))));
  EXPECT_EQ(result.out, testing::with_platform_line_ends(
                            banner() + bytes(kProgress) + bytes(kTicks) +
                            bytes(kArrows) + bytes(kCompleted)));
}

// A file in the earlier layout would be cut into 452-byte pieces: refused,
// untouched, with the reason and the way out on standard error.
TEST_F(RenumberProgram, EarlierLayoutFileIsRefusedUntouched) {
  bytes earlier;
  for (int i = 1; i <= 31; ++i) {
    bytes record(kOldDataRecordSize, '\0');
    record.replace(0, 2, testing::number_bytes(static_cast<std::int16_t>(i)));
    testing::put_string(record, kOldDataRecordFields[6], "an earlier text");
    earlier += record;
  }
  set_data_file(earlier);
  const program_result refused = run();
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out,
            testing::with_platform_line_ends(
                banner() + "\n \xFE KALVENOR.KVR is not converted yet .. \n"));
  EXPECT_NE(refused.err.find("earlier layout"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--layout-check=off"), std::string::npos);
  EXPECT_TRUE(testing::same_bytes(data_file(), earlier));
  EXPECT_FALSE(fs::exists(temp_path()));
  // The user who knows better.
  const program_result forced =
      testing::run_program({kRenumber, "--layout-check=off"}, dir_.path());
  EXPECT_EQ(forced.exit_code, 0);
  EXPECT_EQ(data_file().size(), 20 * kDataRecordSize);
}

TEST_F(RenumberProgram, HelpAndVersionTouchNoFile) {
  const bytes old_file = sample_records(2, 9);
  const bytes usage =
      "Usage: renumber\n\n"
      "Numbers the records of KALVENOR.KVR in the current folder 1, 2, 3, "
      "... in\n"
      "file order, keeping every other field, and puts the new file in the "
      "old\n"
      "one's place in one step. A file that looks like the earlier layout "
      "is\n"
      "refused. Other arguments are ignored.\n\n"
      "  --layout-check=off  renumber a file that looks like the earlier "
      "layout\n"
      "  --help, -h, /?  show this help; no file is touched\n"
      "  --version       show the version; no file is touched\n\n"
      "Manual: man " KVR_MANUAL_NAME "\n";
  const struct {
    const char* argument;
    bytes out;
  } cases[] = {
      {"--help", usage},
      {"-h", usage},
      {"/?", usage},
      {"--version", "renumber (KALVENOR tools) 1.10\n"},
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

TEST_F(RenumberProgram, MissingDataFileShowsTheMessageAndExitsOne) {
  const program_result result = run();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, testing::with_platform_line_ends(
                            banner() + "\n \xFE KALVENOR.KVR missing .. \n"));
  EXPECT_FALSE(fs::exists(data_path()));
  EXPECT_EQ(testing::read_file(temp_path()), "");
}

TEST_F(RenumberProgram, TwoRunsAtOnceNeverDamageTheDataFile) {
  const bytes old_file = sample_records(12000, 1);  // 5.4 MB
  const bytes new_file = renumbered(old_file);
  constexpr int kRounds = 40;
  int both_completed = 0;
  int one_refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    set_data_file(old_file);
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
        EXPECT_EQ(result.exit_code, 2) << "round " << round;
        EXPECT_TRUE(result.out.ends_with(testing::with_platform_line_ends(
            "\n \xFE KALVENOR.KVR is in use .. \n")))
            << "round " << round << ": "
            << result.out.substr(result.out.size() > 60 ? result.out.size() - 60
                                                        : 0);
      }
    }
    EXPECT_GE(completed, 1) << "round " << round;
    (completed == 2 ? both_completed : one_refused) += 1;
    EXPECT_TRUE(testing::same_bytes(data_file(), new_file))
        << "round " << round;
    EXPECT_FALSE(fs::exists(temp_path())) << "round " << round;
  }
  std::cout << kRounds << " racing rounds: " << one_refused
            << " with one run refused, " << both_completed
            << " with both completing in turn\n";
  RecordProperty("racing_rounds", kRounds);
}

}  // namespace
}  // namespace kvr::renumber_testing
