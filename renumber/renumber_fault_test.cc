// renumber under every crash and I/O failure its pass can meet.

#include <gtest/gtest.h>

#include <iostream>

#include "common/data_record.h"
#include "common/fault_injection.h"
#include "common/test_support.h"

namespace kvr {
namespace {

// 2500 records (three I/O blocks), numbered backwards, and the same
// numbered 1 ... 2500.
testing::pass_case renumber_case() {
  testing::pass_case pass{KVR_RENUMBER_PATH, "", "", 0};
  // The numbers run from 3000 down to 501 and the new ones from 1 up to 2500. They never meet, as
  // 3000 - i = i + 1 has no whole solution, so each record has to change.
  for (int i = 0; i < 2500; ++i) {
    testing::bytes record =
        testing::data_record_image(static_cast<std::int16_t>(3000 - i));
    // The text differs per record, so a lost or swapped record shows in the bytes.
    testing::put_string(record, data_record_field(data_field::text1),
                        "record " + std::to_string(i));
    pass.before += record;
    // Only the two bytes of the number at the front differ between the two files.
    record.replace(0, 2,
                   testing::number_bytes(static_cast<std::int16_t>(i + 1)));
    pass.after += record;
  }
  return pass;
}

class RenumberFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running at all.
    if (!testing::have_tool("strace"))
      GTEST_SKIP() << "strace is not installed";
  }
};

TEST_F(RenumberFaults, KillAtEverySystemCallLeavesTheOldOrTheNewFile) {
  const int tried = testing::crash_at_every_call(renumber_case());
  std::cout << "renumber: " << tried << " crash points tried\n";
  RecordProperty("crash_points", tried);
}

TEST_F(RenumberFaults, EveryFailingCallKeepsTheDataFileOrIsRetried) {
  const int injected = testing::fail_every_io_call(renumber_case());
  std::cout << "renumber: " << injected << " I/O failures injected\n";
  RecordProperty("io_failures", injected);
}

TEST_F(RenumberFaults, RecordsReachTheDiskBeforeTheRenameNamesThem) {
  testing::expect_durable_order(renumber_case());
}

}  // namespace
}  // namespace kvr
