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

// Another program that writes the file, or lets no one else write it, or
// has locked part of it: the pass would overwrite what it writes.
TEST_F(RenumberProgram, DataFileAnotherProgramHoldsIsInUse) {
  const bytes old_file = sample_records(3, 1);
  const struct {
    const char* name;
    DWORD access;
    DWORD sharing;
    bool lock_a_range;
  } cases[] = {
      {"a reader that shares reading only", GENERIC_READ, FILE_SHARE_READ,
       false},
      {"a writer", GENERIC_READ | GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
      {"a byte-range lock", GENERIC_READ | GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
  };
  for (const auto& c : cases) {
    set_data_file(old_file);
    const HANDLE held =
        ::CreateFileW(data_path().wstring().c_str(), c.access, c.sharing,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.name;
    OVERLAPPED from_start{};
    if (c.lock_a_range) {
      ASSERT_TRUE(
          ::LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, 10, 0, &from_start))
          << c.name;
    }
    const program_result result = run();
    ::CloseHandle(held);
    EXPECT_EQ(result.exit_code, 2) << c.name;
    EXPECT_EQ(result.out,
              testing::with_platform_line_ends(
                  banner() + "\n \xFE KALVENOR.KVR is in use .. \n"))
        << c.name;
    EXPECT_TRUE(testing::same_bytes(data_file(), old_file)) << c.name;
    EXPECT_FALSE(fs::exists(temp_path())) << c.name;
  }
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
