// Which pass takes which file: one layout verdict for both, so that no file
// is refused by both, a file evidently in the other layout is refused
// untouched, and the pass made for a file takes it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/console.h"
#include "convert/convert_profile.h"
#include "format/layout_verdict.h"
#include "renumber/renumber_profile.h"
#include "testing/mem_env.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

using testing::bytes;

// Records of `size` bytes carrying `numbers`, each with a text behind them.
bytes records(std::size_t size, const std::vector<int>& numbers) {
  bytes content;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // Zero-filling means that bytes no caller sets read as 0, which the layout cases rely on when
    // numbers are read at the other stride.
    bytes record(size, '\0');
    // The number takes the first two bytes of the record. The cast limits callers to the 16-bit
    // range, so 32767 is the highest number a case can use.
    record.replace(
        0, 2, testing::number_bytes(static_cast<std::int16_t>(numbers[i])));
    // One field entry serves both record sizes, so the text starts at the same offset in either
    // layout. It counts from 0, apart from the record's number.
    testing::put_string(record, kDataRecordFields[1],
                        "name " + std::to_string(i));
    content += record;
  }
  return content;
}

// The last number is included, and a `last` below 1 gives an empty list and so an empty file.
std::vector<int> from_one_to(int last) {
  std::vector<int> numbers;
  for (int n = 1; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

bytes current_records(const std::vector<int>& numbers) {
  return records(kDataRecordSize, numbers);
}
bytes earlier_records(const std::vector<int>& numbers) {
  return records(kOldDataRecordSize, numbers);
}

// 32996 bytes, 113 earlier records as long as 73 current ones, numbered
// at both strides.
bytes numbered_at_both_strides() {
  bytes content = earlier_records(from_one_to(113));
  for (int j = 0; j < 73; ++j) {
    // Both numberings survive this. Record starts at either stride are multiples of 4, so two-byte
    // numbers never half overlap, and the strides 292 and 452 first meet again at 32996, the end
    // of the file. Only offset 0 is shared, and both numberings want 1 there.
    content.replace(static_cast<std::size_t>(j) * kDataRecordSize, 2,
                    testing::number_bytes(static_cast<std::int16_t>(j + 1)));
  }
  return content;
}

// Runs the pass with default options, so the layout check applies. The caller keeps `files` and
// `device` to inspect what the pass left and said.
status run(const pass_profile& profile, testing::mem_env& files,
           testing::captured_console& device) {
  console screen(device);
  return rewrite_pass(profile, files, screen);
}

// Gives each file to both passes and derives the expected result from its verdict: the contrary
// verdict must lead to a refusal that changes nothing, any other to success.
TEST(BothLayouts, EachFileIsTakenByThePassMadeForIt) {
  using enum record_layout;
  const struct {
    const char* name;
    bytes content;
    // With `unclear`, neither pass may refuse the file.
    record_layout verdict;
  } cases[] = {
      {"current, numbered 1..k", current_records(from_one_to(5)), current},
      {"current, with gaps", current_records({1, 2, 4}), current},
      {"current, with repeats", current_records({1, 1, 2, 2}), current},
      {"current, sorted in reverse", current_records({5, 4, 3}), current},
      {"current, all numbers zero", current_records({0, 0, 0}), current},
      {"current, sorted by a field", current_records({17, 3, 900}), current},
      {"current, one record", current_records({1}), current},
      {"current, 32767 records", current_records(from_one_to(32767)), current},
      {"current, with a remainder",
       current_records(from_one_to(3)) + bytes(100, 'r'), unclear},
      {"earlier, numbered 1..31", earlier_records(from_one_to(31)), earlier},
      {"earlier, with gaps", earlier_records({2, 7, 9, 30}), earlier},
      {"earlier, one record", earlier_records({1}), earlier},
      {"earlier, no numbers", earlier_records({0, 0, 0, 0, 0}), earlier},
      {"both sizes, numbered as earlier records",
       earlier_records(from_one_to(113)), earlier},
      {"both sizes, numbered as current records",
       current_records(from_one_to(73)), current},
      {"both sizes, numbered at both strides", numbered_at_both_strides(),
       unclear},
      {"empty", "", unclear},
  };
  for (const auto& c : cases) {
    for (const pass_profile* profile : {&kRenumberProfile, &kConvertProfile}) {
      // The two conditions need different profiles and different verdicts, so at most one pass
      // refuses a given file. An earlier file is refused by renumber and taken by convert.
      const bool refuses =
          (profile == &kRenumberProfile && c.verdict == earlier) ||
          (profile == &kConvertProfile && c.verdict == current);
      const std::string label =
          std::string(c.name) + ", " + std::string(profile->name);
      // Each pass gets its own fresh files; otherwise convert would be given what renumber had
      // already rewritten.
      testing::mem_env files;
      files.put_file(kDataFileName, c.content);
      testing::captured_console device;
      const status outcome = run(*profile, files, device);
      if (!refuses) {
        EXPECT_TRUE(outcome.is_ok()) << label;
        continue;
      }
      EXPECT_EQ(outcome.what(), failure::input_refused) << label;
      EXPECT_EQ(exit_status_for(outcome), 2) << label;
      // Only the end of the screen output is compared, so whatever the pass shows before the
      // refusal does not matter.
      EXPECT_TRUE(device.shown.ends_with(
          profile == &kRenumberProfile
              ? "\n \xFE KALVENOR.KVR is not converted yet .. \n"
              : "\n \xFE KALVENOR.KVR is already converted .. \n"))
          << label;
      EXPECT_NE(device.notes.find("--layout-check=off"), std::string::npos)
          << label << ": " << device.notes;
      // This must come before the second run below, which may rewrite the file.
      EXPECT_TRUE(
          testing::same_bytes(*files.contents(kDataFileName), c.content))
          << label;
      EXPECT_FALSE(files.contents(kTempFileName).has_value()) << label;
      // The user who knows better overrides the verdict (a file too long as
      // the other layout's records is still refused for that).
      pass_options off;
      off.layout_check = false;
      console screen(device);
      // Only a refusal for the layout is ruled out. Success is not demanded, as a file forced
      // through the other pass may still fail for another reason.
      EXPECT_NE(rewrite_pass(*profile, files, screen, off).what(),
                failure::input_refused)
          << label;
    }
  }
}

// A refusal names the program that takes the file, then why, in words,
// then the way to rewrite it all the same.
TEST(BothLayouts, RefusalSaysWhichProgramTakesTheFileAndWhy) {
  // In the last case 452 records of 292 bytes fill 292 records of 452 bytes. The last of those
  // starts at 291 * 452 = 131532, which is 132 bytes into the 451st earlier record, where the zero
  // fill gives the 0 quoted in the note.
  const struct {
    const char* name;
    const pass_profile& profile;
    bytes data_file;
    const char* note;
  } cases[] = {
      {"earlier file, renumber", kRenumberProfile,
       earlier_records(from_one_to(31)),
       "kvr: KALVENOR.KVR looks like the earlier layout (292-byte records): "
       "convert it with " KVR_CONVERT_NAME " (its 9052 bytes make 31 records "
       "of 292 bytes numbered 1 to 31, or no whole number of 452-byte "
       "records); to rewrite it as it is all the same, add "
       "--layout-check=off\n"},
      {"current file, convert", kConvertProfile,
       current_records(from_one_to(2)),
       "kvr: KALVENOR.KVR is in the current layout (452-byte records): "
       "use " KVR_RENUMBER_NAME
       " (its 904 bytes make no whole number of 292-byte "
       "records, or 2 records of 452 bytes numbered 1 to 2); to rewrite it "
       "as it is all the same, add --layout-check=off\n"},
      {"both sizes fit, numbered only as earlier records", kRenumberProfile,
       earlier_records(from_one_to(452)),
       "kvr: KALVENOR.KVR looks like the earlier layout (292-byte records): "
       "convert it with " KVR_CONVERT_NAME " (its 131984 bytes make 452 "
       "records of 292 bytes numbered 1 to 452, or 292 records of 452 bytes "
       "whose numbers do not run as a data file's do, the first 1 and the "
       "last 0); to rewrite it as it is all the same, add "
       "--layout-check=off\n"},
  };
  for (const auto& c : cases) {
    testing::mem_env files;
    files.put_file(kDataFileName, c.data_file);
    testing::captured_console device;
    run(c.profile, files, device);
    // The whole text is compared, so any further note from the pass fails the case, as does a
    // change in wording or in the computed sizes.
    EXPECT_EQ(device.notes, c.note) << c.name;
  }
}

}  // namespace
}  // namespace kvr
