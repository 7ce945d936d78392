/*
 * Runs the convert pass inside the test process and checks the data file it leaves, along with its
 * status and, in some tests, its messages. Input is built from old_record or converted_file,
 * stored with set_data_file and put through run, and the result is read back with data_file. The
 * cases cover moving the strings, numbering the records, refusing a converted file, and converting
 * one whose layout cannot be told.
 */
#include "convert/convert_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/console.h"
#include "format/coding.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::put_bytes;
using testing::put_string;

const field& old_field(data_field which) {
  // The enumerator's value is the index, so data_field and the earlier table must keep the same
  // order.
  return kOldDataRecordFields[static_cast<std::size_t>(which)];
}
const field& new_field(data_field which) { return data_record_field(which); }

bytes old_record(std::int16_t number) {
  return testing::old_data_record_image(number);
}

class ConvertPass : public testing::pass_fixture {
 protected:
  status run() { return run_pass(kConvertProfile); }
};

TEST_F(ConvertPass, MovesEveryStringIntoItsWiderRecord) {
  // The -3 must not survive: out1 expects the number 1.
  bytes in1 = old_record(-3);
  put_string(in1, old_field(data_field::lead1), "ABCDEFGHIJKLM");
  put_string(in1, old_field(data_field::lead2), "lead two");
  put_string(in1, old_field(data_field::lead3), std::string(24, 'c'));
  put_string(in1, old_field(data_field::lead4), "L4");
  put_string(in1, old_field(data_field::lead5), "lead five");
  put_string(in1, old_field(data_field::text1), std::string(39, 'x'));
  // The length 7 is given because the literal starts with a NUL. The string is therefore empty,
  // and out1 expects nothing of "behind" here or in tail4.
  put_bytes(in1, old_field(data_field::text2), bytes("\0behind", 7));
  put_bytes(in1, old_field(data_field::text3), std::string(40, 'u'));  // no NUL
  put_string(in1, old_field(data_field::text4), "short");
  put_bytes(in1, old_field(data_field::tail1), "12345678");  // no NUL
  put_string(in1, old_field(data_field::tail2), std::string(19, 't'));
  put_string(in1, old_field(data_field::tail3), "XY");
  put_bytes(in1, old_field(data_field::tail4), bytes("\0behind", 7));
  bytes in2 = old_record(0);
  put_string(in2, old_field(data_field::text1), "a");
  put_string(in2, old_field(data_field::text3), "b");
  // The 291 trailing bytes are one short of an earlier record. The expected file has just two
  // records, so they must be dropped.
  set_data_file(in1 + in2 + bytes(291, 'r'));

  ASSERT_TRUE(run().is_ok());

  bytes out1(kDataRecordSize, '\0');
  out1.replace(0, 2, testing::number_bytes(1));
  put_string(out1, new_field(data_field::lead1), "ABCDEFGHIJKLM");
  put_string(out1, new_field(data_field::lead2), "lead two");
  put_string(out1, new_field(data_field::lead3), std::string(24, 'c'));
  put_string(out1, new_field(data_field::lead4), "L4");
  put_string(out1, new_field(data_field::lead5), "lead five");
  put_string(out1, new_field(data_field::text1), std::string(39, 'x'));
  put_string(out1, new_field(data_field::text3), std::string(40, 'u'));
  put_string(out1, new_field(data_field::text4), "short");
  // Written with put_bytes, as in the input: eight characters may fill a field to its end, where
  // put_string would need a ninth byte.
  put_bytes(out1, new_field(data_field::tail1), "12345678");
  put_string(out1, new_field(data_field::tail2), std::string(19, 't'));
  put_string(out1, new_field(data_field::tail3), "XY");
  // Record 2 writes only "a" and "b" and the empty strings' NULs over what
  // record 1 left in the output record.
  bytes out2 = out1;
  out2.replace(0, 2, testing::number_bytes(2));
  // Starts at 1 to pass over the number. lead1, for one, becomes a NUL followed by BCDEFGHIJKLM.
  for (std::size_t i = 1; i < kDataRecordFields.size(); ++i) {
    out2[kDataRecordFields[i].offset] = '\0';
  }
  // text1 ends up as "a", a NUL and 37 of record 1's x's.
  put_string(out2, new_field(data_field::text1), "a");
  put_string(out2, new_field(data_field::text3), "b");

  EXPECT_TRUE(testing::same_bytes(data_file(), out1 + out2));
  EXPECT_FALSE(temp_file_exists());
  EXPECT_EQ(device_.shown, testing::golden_banner("Convert V1.10") +
                               "\n \xFE Converting ..." + bytes(kTicks) +
                               bytes(kArrows) +
                               "\n \xFE Converation Completed.. \n");
}

TEST_F(ConvertPass, TurnsKEarlierRecordsIntoKCurrentOnesNumberedInOrder) {
  bytes content;
  // All records carry 7, so numbers copied from the input would fail the check below.
  for (int i = 0; i < 200; ++i) content += old_record(7);
  set_data_file(content);
  ASSERT_TRUE(run().is_ok());
  const bytes converted = data_file();
  ASSERT_EQ(converted.size(), 200 * kDataRecordSize);
  for (std::size_t i = 0; i < 200; ++i) {
    EXPECT_EQ(record_number(std::span(
                  reinterpret_cast<const std::uint8_t*>(converted.data()) +
                      i * kDataRecordSize,
                  2)),
              static_cast<std::int16_t>(i + 1));
  }
}

// `count` current-layout records numbered 1, 2, ... as renumber writes them.
bytes converted_file(int count) {
  bytes content;
  for (int i = 1; i <= count; ++i) {
    bytes record = testing::data_record_image(static_cast<std::int16_t>(i));
    put_string(record, new_field(data_field::text1), "already wide");
    content += record;
  }
  return content;
}

TEST_F(ConvertPass, RefusesAFileAlreadyInTheCurrentLayout) {
  // One record, whose first 292 bytes also read as "numbered 1", and files
  // that as earlier records would be more than 32767: the layout is told
  // first.
  for (const int count : {1, 2, 3, 1200, 21169, 32767}) {
    // None of the counts is a multiple of 73, so no size is a whole number of 292-byte records.
    // 21169 * 452 = 9,568,388 bytes would hold 32,768 earlier records and 132 bytes more, just
    // past 32767.
    const bytes content = converted_file(count);
    set_data_file(content);
    // device_ lives through all rounds, so the last round's output must go before the exact
    // comparison.
    device_.shown.clear();
    const status outcome = run();
    EXPECT_EQ(outcome.what(), failure::input_refused) << count;
    EXPECT_EQ(exit_status_for(outcome), 2);
    EXPECT_TRUE(testing::same_bytes(data_file(), content)) << count;
    EXPECT_FALSE(temp_file_exists());
    EXPECT_EQ(device_.shown,
              testing::golden_banner("Convert V1.10") +
                  "\n \xFE KALVENOR.KVR is already converted .. \n");
  }
}

TEST_F(ConvertPass, ConvertsWhatItCannotTellFromAConvertedFile) {
  // 113 earlier records are as long as 73 current ones. These are numbered
  // 1 ... 113, and their bytes read as current records are numbered 1 ... 73
  // too: the file could be either, so it is converted.
  bytes ambiguous;
  for (int i = 1; i <= 113; ++i) {
    ambiguous += old_record(static_cast<std::int16_t>(i));
  }
  // Record 1 of either layout starts at offset 0 and already reads 1, so j starts at 1. That first
  // step writes 2 at offset 452, which is 160 bytes into the second earlier record. Record starts
  // of the two layouts do not coincide again before 73 * 452, so no write touches an earlier
  // record's number.
  for (std::size_t j = 1; j < 73; ++j) {
    ambiguous.replace(j * kDataRecordSize, 2,
                      testing::number_bytes(static_cast<std::int16_t>(j + 1)));
  }
  const struct {
    const char* name;
    bytes content;
    std::size_t records;
  } cases[] = {
      {"113 numbered earlier records", ambiguous, 113},
      {"an empty file", "", 0},
  };
  for (const auto& c : cases) {
    set_data_file(c.content);
    EXPECT_TRUE(run().is_ok()) << c.name;
    // The 113 records grow from 32,996 to 51,076 bytes; a file taken as current records would have
    // kept 73.
    EXPECT_EQ(data_file().size(), c.records * kDataRecordSize) << c.name;
  }
}

}  // namespace
}  // namespace kvr
