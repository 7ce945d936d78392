// kvr-dump and kvr-load together: every record a dump shows loads back to
// the bytes it came from, in CSV, in JSON Lines and through a spreadsheet's
// protected cells.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/data_record.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

using testing::bytes;
using testing::program_result;

// The file a dump loaded back must give: each string field's bytes up to
// its first NUL, then zeros (a dump does not show what lies behind a NUL).
bytes with_zeros_behind_nuls(bytes content) {
  for (std::size_t at = 0; at + kDataRecordSize <= content.size();
       at += kDataRecordSize) {
    for (std::size_t i = 1; i < kDataRecordFields.size(); ++i) {
      const field& f = kDataRecordFields[i];
      const std::size_t begin = at + f.offset;
      const std::size_t nul = content.find('\0', begin);
      if (nul >= begin + f.width) continue;
      std::memset(content.data() + nul, 0, begin + f.width - nul);
    }
  }
  return content;
}

program_result run_in(const testing::scratch_dir& dir,
                      std::vector<std::string> command) {
  return testing::run_program(command, dir.path());
}

TEST(DumpAndLoad, EveryRecordComesBackInBothFormats) {
  const bytes original =
      testing::tricky_records(kDataRecordFields, kDataRecordSize);
  const struct {
    const char* name;
    std::vector<std::string> dump_options;
    std::vector<std::string> load_options;
  } formats[] = {
      {"csv", {}, {}},
      {"json lines", {"--json"}, {"--json"}},
      {"spreadsheet csv", {"--spreadsheet"}, {"--spreadsheet"}},
  };
  for (const auto& format : formats) {
    testing::scratch_dir from;
    testing::write_file(from / "KALVENOR.KVR", original);
    std::vector<std::string> dump = {KVR_DUMP_PATH};
    dump.insert(dump.end(), format.dump_options.begin(),
                format.dump_options.end());
    const program_result shown = run_in(from, dump);
    ASSERT_EQ(shown.exit_code, 0) << format.name << shown.err;

    testing::scratch_dir to;
    testing::write_file(to / "records", shown.out);
    std::vector<std::string> load = {KVR_LOAD_PATH, "-q"};
    load.insert(load.end(), format.load_options.begin(),
                format.load_options.end());
    load.emplace_back("records");
    const program_result loaded = run_in(to, load);
    ASSERT_EQ(loaded.exit_code, 0) << format.name << loaded.err;
    EXPECT_TRUE(testing::same_bytes(testing::read_file(to / "KALVENOR.KVR"),
                                    with_zeros_behind_nuls(original)))
        << format.name;
    EXPECT_EQ(run_in(to, dump).out, shown.out) << format.name;
  }
}

// Each cell a spreadsheet would take for a formula, or that begins with the
// apostrophe that protects one, is protected by one more apostrophe, and
// loads back exactly; plain CSV keeps every cell as it is.
TEST(DumpAndLoad, ProtectedSpreadsheetCellsComeBackExactly) {
  const std::vector<std::string> starts = {
      "=SUM(A1)", "+1",  "-2", "@x", "\tt", "\rr", "'a",
      "''b",      "ok=", "x'", "",   "=",   "5"};
  bytes record = testing::data_record_image(-7);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    testing::put_string(record, kDataRecordFields[i + 1], starts[i]);
  }
  testing::scratch_dir from;
  testing::write_file(from / "KALVENOR.KVR", record);
  const program_result sheet = run_in(from, {KVR_DUMP_PATH, "--spreadsheet"});
  ASSERT_EQ(sheet.exit_code, 0) << sheet.err;
  EXPECT_EQ(
      sheet.out,
      "\xEF\xBB\xBF"
      "number,lead1,lead2,lead3,lead4,lead5,text1,text2,text3,text4,"
      "tail1,tail2,tail3,tail4\r\n"
      "'-7,'=SUM(A1),'+1,'-2,'@x,'\tt,\"'\rr\",''a,'''b,ok=,x',,'=,5\r\n");
  const program_result plain = run_in(from, {KVR_DUMP_PATH});
  EXPECT_EQ(plain.out,
            "number,lead1,lead2,lead3,lead4,lead5,text1,text2,text3,text4,"
            "tail1,tail2,tail3,tail4\r\n"
            "-7,=SUM(A1),+1,-2,@x,\tt,\"\rr\",'a,''b,ok=,x',,=,5\r\n");

  for (const bool spreadsheet : {true, false}) {
    testing::scratch_dir to;
    testing::write_file(to / "records", spreadsheet ? sheet.out : plain.out);
    std::vector<std::string> load = {KVR_LOAD_PATH, "-q", "records"};
    if (spreadsheet) load.insert(load.begin() + 1, "--spreadsheet");
    const program_result loaded = run_in(to, load);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    EXPECT_TRUE(
        testing::same_bytes(testing::read_file(to / "KALVENOR.KVR"), record))
        << spreadsheet;
  }
}

}  // namespace
}  // namespace kvr
