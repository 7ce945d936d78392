// Both built programs under every crash and I/O failure of their system
// calls, as black boxes: each program is recorded once under strace, then
// killed at every call, or made to fail at every file, folder and console
// call with the errors users meet. Linux, where strace can trace.

#include <gtest/gtest.h>

#include <iostream>

#include "testing/both_passes.h"
#include "testing/strace_harness_linux.h"

namespace kvr {
namespace {

class PassUnderStrace : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (const std::string why = testing::why_strace_cannot_trace();
        !why.empty()) {
      GTEST_SKIP() << why;
    }
  }

  // 2500 records (three I/O blocks) for renumber; for convert 2486 earlier
  // records, a whole number of current records too, so that its check for
  // a converted file reads the file.
  // A load over a data file of 1250 records, its 2500 records read from a
  // file outside the pass's folder (so that no fault meets its reading).
  testing::pass_case pass() const {
    const std::string program = GetParam();
    if (program == "renumber") return testing::renumber_pass_case(2500);
    if (program == "convert") return testing::convert_pass_case(2486);
    testing::pass_case load = testing::load_pass_case(2500, true);
    testing::write_file(input_dir_ / "records.csv", load.loaded_csv);
    load.options = {"--replace", (input_dir_ / "records.csv").string()};
    return load;
  }

  testing::scratch_dir input_dir_;
};

TEST_P(PassUnderStrace, KillAtEverySystemCallLeavesTheOldOrTheNewFile) {
  const int tried = testing::crash_at_every_call(pass());
  std::cout << GetParam() << ": " << tried << " crash points tried\n";
  RecordProperty("crash_points", tried);
}

TEST_P(PassUnderStrace, KillAtEveryCallOfAPassWithBackupLeavesNoPartOfOne) {
  testing::pass_case with_backup = pass();
  with_backup.options.insert(with_backup.options.begin(), "--backup");
  const int tried = testing::crash_at_every_call(with_backup);
  RecordProperty("crash_points", tried);
}

TEST_P(PassUnderStrace, EveryFailingCallKeepsTheDataFileOrIsRetried) {
  const int injected = testing::fail_every_io_call(pass());
  std::cout << GetParam() << ": " << injected << " I/O failures injected\n";
  RecordProperty("io_failures", injected);
}

TEST_P(PassUnderStrace, RecordsReachTheDiskBeforeTheRenameNamesThem) {
  testing::expect_durable_order(pass());
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, PassUnderStrace,
    ::testing::Values("renumber", "convert", "load"),
    [](const ::testing::TestParamInfo<const char*>& param_info) {
      return std::string(param_info.param);
    });

}  // namespace
}  // namespace kvr
