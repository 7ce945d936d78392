// End-to-end tests of renumber on Windows: what keeps a data file from
// being opened there, and the line ends of redirected output.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "renumber/renumber_test_fixture.h"

namespace kvr::renumber_testing {
namespace {

constexpr std::string_view kMissing = "\n \xFE KALVENOR.KVR missing .. \n";

TEST_F(RenumberProgram, ReadOnlyDataFileCountsAsMissing) {
  const bytes old_file = sample_records(3, 1);
  set_data_file(old_file);
  ASSERT_TRUE(::SetFileAttributesW(data_path().wstring().c_str(),
                                   FILE_ATTRIBUTE_READONLY));
  const program_result result = run();
  ::SetFileAttributesW(data_path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            testing::with_platform_line_ends(banner() + bytes(kMissing)));
  EXPECT_TRUE(testing::same_bytes(data_file(), old_file));
  EXPECT_EQ(testing::read_file(temp_path()), "");
}

TEST_F(RenumberProgram, DataFileHeldOpenByAnotherProgramCountsAsMissing) {
  const bytes old_file = sample_records(3, 1);
  set_data_file(old_file);
  // Another program that reads the file and lets no one else write it.
  const HANDLE held = ::CreateFileW(data_path().wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const program_result result = run();
  ::CloseHandle(held);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            testing::with_platform_line_ends(banner() + bytes(kMissing)));
  EXPECT_TRUE(testing::same_bytes(data_file(), old_file));
}

TEST_F(RenumberProgram,
       RedirectedOutputEndsItsLinesWithCarriageReturnLineFeed) {
  set_data_file(sample_records(2, 1));
  const program_result result = run();
  ASSERT_EQ(result.exit_code, 0);
  std::size_t line_feeds = 0;
  for (std::size_t i = 0; i < result.out.size(); ++i) {
    if (result.out[i] != '\n') continue;
    ++line_feeds;
    EXPECT_TRUE(i > 0 && result.out[i - 1] == '\r') << "at byte " << i;
  }
  EXPECT_EQ(line_feeds,
            7u);  // four banner lines, the progress line, the message
}

}  // namespace
}  // namespace kvr::renumber_testing
