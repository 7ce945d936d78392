// End-to-end tests of the built convert program in a fresh folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include "testing/strace_harness_linux.h"
#endif

#include "cli/console.h"
#include "format/data_record.h"
#include "format/old_data_record.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::bytes;

// The child changes into the scratch folder before it starts the program, so this path must not
// depend on the test's own folder.
constexpr const char* kConvert = KVR_CONVERT_PATH;

// `count` earlier-layout records, each with a name and a 39-character text.
bytes earlier_records(int count) {
  bytes content;
  for (int i = 0; i < count; ++i) {
    // Each record is numbered 0, so the 1, 2, ... in current_records has to come from the program.
    bytes record = testing::old_data_record_image(0);
    testing::put_string(record, kOldDataRecordFields[1],
                        "name " + std::to_string(i));
    // Entry 7 is the counterpart of text2 in current_records; 39 characters and the NUL take 40
    // bytes.
    testing::put_string(record, kOldDataRecordFields[7], std::string(39, 'w'));
    content += record;
  }
  return content;
}

// The same records in the current layout, numbered 1, 2, ...
bytes current_records(int count) {
  bytes content;
  for (int i = 0; i < count; ++i) {
    // Numbers start at 1 but names at 0: record 2 is called "name 1".
    bytes record = testing::data_record_image(static_cast<std::int16_t>(i + 1));
    testing::put_string(record, data_record_field(data_field::lead1),
                        "name " + std::to_string(i));
    testing::put_string(record, data_record_field(data_field::text2),
                        std::string(39, 'w'));
    content += record;
  }
  return content;
}

class ConvertProgram : public ::testing::Test {
 protected:
  fs::path data_path() const { return dir_ / "KALVENOR.KVR"; }
  bytes data_file() const { return testing::read_file(data_path()); }

  testing::scratch_dir dir_;
};

TEST_F(ConvertProgram, ConvertsAndShowsEveryByteOnRedirectedOutput) {
  testing::write_file(data_path(), earlier_records(4));
  const testing::program_result result =
      testing::run_program({kConvert}, dir_.path());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(testing::same_bytes(data_file(), current_records(4)));
  EXPECT_EQ(result.out, testing::with_platform_line_ends(
                            testing::golden_banner("Convert V1.10") +
                            "\n \xFE Converting ..." + bytes(kTicks) +
                            bytes(kArrows) + bytes(kTicks) + bytes(kShades) +
                            "\n \xFE Converation Completed.. \n"));
}

TEST_F(ConvertProgram, RefusesItsOwnOutputAndLeavesItAlone) {
  testing::write_file(data_path(), earlier_records(30));
  ASSERT_EQ(testing::run_program({kConvert}, dir_.path()).exit_code, 0);
  // Thirty converted records take 30 * 452 = 13,560 bytes, which leaves 128 over when divided by
  // 292, so the length alone rules out whole earlier records.
  const bytes converted = data_file();

  const testing::program_result again =
      testing::run_program({kConvert}, dir_.path());
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(again.out, testing::with_platform_line_ends(
                           testing::golden_banner("Convert V1.10") +
                           "\n \xFE KALVENOR.KVR is already converted .. \n"));
  EXPECT_TRUE(testing::same_bytes(data_file(), converted));
  EXPECT_FALSE(fs::exists(dir_ / "KALVENOR.TMP"));
}

#ifndef _WIN32
// The built program under strace; the in-process fault suite makes every
// write fail on every platform.
TEST_F(ConvertProgram, FailedWriteLeavesTheEarlierFileUntouched) {
  if (const std::string why = testing::why_strace_cannot_trace();
        !why.empty()) {
      GTEST_SKIP() << why;
    }
  // 3000 records make 876,000 bytes, 24 more than a whole number of 452-byte records, so the file
  // cannot pass for a converted one.
  const bytes old_file = earlier_records(3000);
  testing::write_file(data_path(), old_file);
  // -P narrows the injection to calls on the temporary file, and when=2 fails just its second
  // pwrite64, so one write has gone through before the error. The input must be long enough to
  // need that second write. -o /dev/null keeps the trace out of the captured error output, and
  // strace ends with the program's own exit status.
  const testing::program_result result =
      testing::run_program({"strace", "-f", "-o", "/dev/null", "-P",
                            (dir_ / "KALVENOR.TMP").string(), "-e",
                            "inject=pwrite64:error=ENOSPC:when=2", kConvert},
                           dir_.path());
  EXPECT_EQ(result.exit_code, 2);
  // Only the end is compared; what was shown before the failure is left open.
  EXPECT_TRUE(
      result.out.ends_with("\n \xFE KALVENOR.TMP cannot be written (No space "
                           "left on device) .. \n"));
  EXPECT_TRUE(testing::same_bytes(data_file(), old_file));
  EXPECT_FALSE(fs::exists(dir_ / "KALVENOR.TMP"));
}
#endif

}  // namespace
}  // namespace kvr
