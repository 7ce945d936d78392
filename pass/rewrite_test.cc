/*
 * Runs whole passes of rewrite_pass and compares the data file, the temporary file and the
 * console's output byte for byte with what they should be. Most tests go through the fixture: they
 * put a data file in its folder, call run() and then look at the folder and at device_. The last
 * one uses an environment in memory, where the result of a flush can be chosen. Input and output
 * share one layout here, so what changes is the numbering and the bytes behind the strings.
 */
#include "pass/rewrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/mem_env.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::put_bytes;
using testing::put_string;

// Sets no check_input, so the pass goes straight to counting the records; a test that wants a
// check adds one to a copy.
constexpr pass_profile kSameLayoutProfile{"Renumber", "Renumbering",
                                          kDataRecordSize, kSameLayoutFieldMap};

const field& f(data_field which) { return data_record_field(which); }

class RewritePass : public testing::pass_fixture {
 protected:
  status run(const pass_profile& profile = kSameLayoutProfile) {
    return run_pass(profile);
  }

  // What the console shows for a pass that reaches its progress line.
  static bytes shown_for(std::string_view glyphs, std::string_view ending) {
    // Each set of glyphs starts with three backspaces and so draws over the three dots, or over
    // the set before it.
    return testing::golden_banner("Renumber V1.10") +
           "\n \xFE Renumbering ..." + std::string(glyphs) +
           std::string(ending);
  }
};

constexpr std::string_view kCompleted = "\n \xFE Converation Completed.. \n";

// An output record starts as a copy of the one before it, then takes its own number and strings.
// Bytes behind a NUL therefore come from the previous output record, not from the input.
TEST_F(RewritePass, NumbersRecordsAndCarriesOnlyStringsUpToTheirNul) {
  // Record 1: full-width and unterminated fields, bytes behind NULs.
  bytes in1 = testing::data_record_image(7);
  put_string(in1, f(data_field::lead1), "ABCDEFGHIJKLM");  // 13 characters
  // Only "ab" may reach the output; GARBAGE lies behind the NUL.
  put_bytes(in1, f(data_field::lead2), bytes("ab\0GARBAGE", 10));
  put_string(in1, f(data_field::text1), std::string(79, 't'));
  // With no NUL to stop at, the copy has to end with the field.
  put_bytes(in1, f(data_field::tail1), "12345678");  // no NUL
  put_string(in1, f(data_field::tail2), "t2");
  put_string(in1, f(data_field::tail3), "XY");
  put_bytes(in1, f(data_field::tail4), bytes("\0behind", 7));
  // Record 2: negative number, every string empty with bytes behind it.
  bytes in2(kDataRecordSize, 'z');
  // The old number has no influence, whether negative as here or repeated as in record 3: the
  // output number is the record's position.
  in2.replace(0, 2, testing::number_bytes(-5));
  // Starts at 1 because field 0 is the record number, set just above.
  for (std::size_t i = 1; i < kDataRecordFields.size(); ++i) {
    in2[kDataRecordFields[i].offset] = '\0';
  }
  // Record 3: a repeated number, one short string.
  bytes in3 = testing::data_record_image(7);
  put_string(in3, f(data_field::lead2), "q");
  set_data_file(in1 + in2 + in3 + bytes(100, 'r'));  // and a remainder

  ASSERT_TRUE(run().is_ok());

  // There is no record before the first, so zeros stand in its place, and neither GARBAGE nor
  // "behind" shows up.
  bytes out1(kDataRecordSize, '\0');  // the output record starts all zero
  out1.replace(0, 2, testing::number_bytes(1));
  put_string(out1, f(data_field::lead1), "ABCDEFGHIJKLM");
  put_string(out1, f(data_field::lead2), "ab");
  put_string(out1, f(data_field::text1), std::string(79, 't'));
  put_bytes(out1, f(data_field::tail1), "12345678");
  put_string(out1, f(data_field::tail2), "t2");
  put_string(out1, f(data_field::tail3), "XY");
  // Empty strings overwrite one byte each; the rest is record 1's.
  bytes out2 = out1;
  // In text1, for example, the 79 t's of record 1 become a NUL followed by 78 t's, and none of
  // record 2's z's appear.
  out2.replace(0, 2, testing::number_bytes(2));
  for (std::size_t i = 1; i < kDataRecordFields.size(); ++i) {
    out2[kDataRecordFields[i].offset] = '\0';
  }
  // Record 3 builds on output record 2, so record 1's leftover t's are carried through to here as
  // well.
  bytes out3 = out2;
  out3.replace(0, 2, testing::number_bytes(3));
  put_string(out3, f(data_field::lead2), "q");

  EXPECT_TRUE(testing::same_bytes(data_file(), out1 + out2 + out3));
  EXPECT_FALSE(temp_file_exists());
  // Three records, three sets of glyphs; the 100 stray bytes add none.
  EXPECT_EQ(device_.shown, shown_for("\b\b\b\xFB\xFB\xFB\b\b\b\xAF\xAF\xAF"
                                     "\b\b\b\xFB\xFB\xFB",
                                     kCompleted));
  EXPECT_EQ(device_.clears, 1);
}

// Four records are needed because the third kind of glyph first appears at the fourth: ticks,
// arrows, ticks, shades.
TEST_F(RewritePass, FourRecordsShowTheGlyphCycleThenCompletion) {
  bytes content;
  for (int i = 0; i < 4; ++i) content += testing::data_record_image(0);
  set_data_file(content);
  ASSERT_TRUE(run().is_ok());
  EXPECT_EQ(device_.shown, shown_for(bytes(kTicks) + bytes(kArrows) +
                                         bytes(kTicks) + bytes(kShades),
                                     kCompleted));
}

// Without a record there is no progress step to draw over the dots, yet the pass still replaces
// the file and reports completion.
TEST_F(RewritePass, EmptyFileStaysEmptyAndKeepsItsThreeDots) {
  set_data_file("");
  ASSERT_TRUE(run().is_ok());
  EXPECT_TRUE(testing::same_bytes(data_file(), ""));
  EXPECT_FALSE(temp_file_exists());
  EXPECT_EQ(device_.shown, shown_for("", kCompleted));
}

// The pass ends before its progress line begins, so the message follows the banner directly. The
// temporary file is claimed only after the data file failed to open, and is left behind empty on
// purpose.
TEST_F(RewritePass, MissingDataFileLeavesAnEmptyTempFileAndIsStatusOne) {
  const status outcome = run();
  EXPECT_EQ(outcome.what(), failure::data_missing);
  EXPECT_EQ(exit_status_for(outcome), 1);
  EXPECT_FALSE(fs::exists(dir_ / kDataFileName));
  EXPECT_EQ(testing::read_file(dir_ / kTempFileName), "");
  EXPECT_EQ(device_.shown, testing::golden_banner("Renumber V1.10") +
                               "\n \xFE KALVENOR.KVR missing .. \n");
}

// The temporary file takes the data file's place, so any of the 5000 stale bytes still in it would
// show up in the result. The record's number goes from 9 to 1.
TEST_F(RewritePass, LeftoverTempFileIsReplacedByTheNewRecords) {
  testing::write_file(dir_ / kTempFileName, bytes(5000, 'x'));
  set_data_file(testing::data_record_image(9));
  ASSERT_TRUE(run().is_ok());
  EXPECT_TRUE(testing::same_bytes(data_file(), testing::data_record_image(1)));
  EXPECT_FALSE(temp_file_exists());
}

TEST_F(RewritePass, NumbersAFullFileOf32767RecordsAndRefusesOneMore) {
  bytes content;
  // Room for one record more than the first run needs, since the second run appends it.
  content.reserve(kDataRecordSize * (kMaxRecords + 1));
  for (int i = 0; i < kMaxRecords; ++i)
    content += testing::data_record_image(0);
  set_data_file(content);
  ASSERT_TRUE(run().is_ok());
  const bytes renumbered = data_file();
  ASSERT_EQ(renumbered.size(), content.size());
  // The last number is stored low byte first: 0xFF + 0x7F * 256 = 32767, the largest a signed
  // 16-bit number holds.
  EXPECT_EQ(renumbered.substr(renumbered.size() - kDataRecordSize, 2),
            "\xFF\x7F");

  // Now 32768 records. The count is taken from the file's size before copying starts, so no
  // progress line is shown and the data file keeps its old numbers.
  content += testing::data_record_image(0);
  set_data_file(content);
  // Drops the first run's output, so that the comparison below sees the second run alone.
  device_.shown.clear();
  const status outcome = run();
  EXPECT_EQ(outcome.what(), failure::too_many_records);
  EXPECT_EQ(exit_status_for(outcome), 2);
  EXPECT_TRUE(testing::same_bytes(data_file(), content));
  EXPECT_FALSE(temp_file_exists());
  EXPECT_EQ(device_.shown,
            testing::golden_banner("Renumber V1.10") +
                "\n \xFE KALVENOR.KVR holds more than 32767 records .. \n");
}

TEST_F(RewritePass, ProfileCheckRefusesBeforeAnythingIsWritten) {
  pass_profile refusing = kSameLayoutProfile;
  refusing.check_input = [](platform::file&, std::uint64_t,
                            std::span<std::uint8_t>) {
    return status::refuse("KALVENOR.KVR is not for this program");
  };
  const bytes content = testing::data_record_image(1);
  set_data_file(content);
  EXPECT_EQ(run(refusing).what(), failure::input_refused);
  // The console wraps the refusal's text in the same lead and trailing dots as its other messages.
  EXPECT_TRUE(device_.shown.ends_with(
      "\n \xFE KALVENOR.KVR is not for this program .. \n"));
  EXPECT_TRUE(testing::same_bytes(data_file(), content));
  // The temporary file is claimed before the check runs, so a refusal has to remove it again.
  EXPECT_FALSE(temp_file_exists());
}

// Where renames are durable by themselves (Windows writes the entry
// through with the file), a failed flush after the rename is told in words
// of its own; the pass has completed all the same.
TEST(RewritePassWhereRenamesAreDurable, FailedFlushAfterTheRenameIsSaid) {
  const bytes records = testing::data_record_image(9);
  // The first round lets the flush succeed, the second makes it fail. A new environment each time
  // gives both the same starting file.
  for (const sys_error flush : {sys_error{}, error_of(error_kind::io_error)}) {
    testing::mem_env files;
    files.make_renames_durable(flush);
    files.put_file(kDataFileName, records);
    testing::captured_console device;
    console screen(device);
    const status outcome = rewrite_pass(kSameLayoutProfile, files, screen);
    EXPECT_TRUE(outcome.is_ok());
    EXPECT_TRUE(device.shown.ends_with(kCompleted));
    EXPECT_EQ(files.contents(kDataFileName), testing::data_record_image(1));
    // The warning goes to the notes and not to the screen, and is the only difference between the
    // rounds: outcome, last message and renumbered file are the same.
    EXPECT_EQ(device.notes,
              flush.ok() ? ""
                         : "kvr: KALVENOR.KVR is in place, but writing it "
                           "through to the disk failed (" +
                               describe(flush) +
                               "): it may not be durable yet, and after a "
                               "power loss the data file may be as it was\n");
  }
}

}  // namespace
}  // namespace kvr
