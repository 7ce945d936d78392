// The data file's manual page, kvr(5), against the layouts themselves:
// each field's row gives its offset and width in both layouts. POSIX only
// (the pages are built there).

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "format/data_record.h"
#include "format/old_data_record.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

TEST(ManualPages, DataFilePageGivesEveryFieldOfBothLayouts) {
  const std::string page = testing::read_file(
      std::filesystem::path(KVR_BUILD_DIR) / "man" / "kvr.5");
  for (std::size_t i = 0; i < kDataRecordFields.size(); ++i) {
    const field& now = kDataRecordFields[i];
    const field& before = kOldDataRecordFields[i];
    std::ostringstream row;
    row << "\n"
        << now.name << '\t' << now.offset << '\t' << now.width << '\t'
        << before.offset << '\t' << before.width << "\n";
    EXPECT_NE(page.find(row.str()), std::string::npos) << now.name;
  }
}

}  // namespace
}  // namespace kvr
