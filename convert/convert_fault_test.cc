// convert under every crash and I/O failure its pass can meet.

#include <gtest/gtest.h>

#include <iostream>

#include "common/data_record.h"
#include "common/fault_injection.h"
#include "common/test_support.h"
#include "convert/old_data_record.h"

namespace kvr {
namespace {

// 2486 earlier records: 725,912 bytes, a whole number of current records
// too, so that the check for a converted file reads the file.
testing::pass_case convert_case() {
  testing::pass_case pass{KVR_CONVERT_PATH, "", "", 2};
  for (int i = 0; i < 2486; ++i) {
    const std::string text = "text " + std::to_string(i);
    testing::bytes old_record(kOldDataRecordSize, '\0');
    testing::put_string(old_record, kOldDataRecordFields[9], text);  // text4
    pass.before += old_record;
    testing::bytes record =
        testing::data_record_image(static_cast<std::int16_t>(i + 1));
    testing::put_string(record, data_record_field(data_field::text4), text);
    pass.after += record;
  }
  return pass;
}

class ConvertFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_tool("strace"))
      GTEST_SKIP() << "strace is not installed";
  }
};

TEST_F(ConvertFaults, KillAtEverySystemCallLeavesTheOldOrTheNewFile) {
  const int tried = testing::crash_at_every_call(convert_case());
  std::cout << "convert: " << tried << " crash points tried\n";
  RecordProperty("crash_points", tried);
}

TEST_F(ConvertFaults, EveryFailingCallKeepsTheDataFileOrIsRetried) {
  const int injected = testing::fail_every_io_call(convert_case());
  std::cout << "convert: " << injected << " I/O failures injected\n";
  RecordProperty("io_failures", injected);
}

TEST_F(ConvertFaults, RecordsReachTheDiskBeforeTheRenameNamesThem) {
  testing::expect_durable_order(convert_case());
}

}  // namespace
}  // namespace kvr
