// End-to-end tests of renumber on Windows: what keeps a data file from
// being opened there, and the line ends of redirected output.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/renumber_fixture.h"

namespace kvr::renumber_testing {
namespace {

constexpr std::string_view kMissing = "\n \xFE KALVENOR.KVR missing .. \n";

TEST_F(DataFileFolder, ReadOnlyDataFileCountsAsMissing) {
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
TEST_F(DataFileFolder, DataFileAnotherProgramHoldsIsInUse) {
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

// A program that holds KALVENOR.BAK open for a moment (a virus scanner, an
// indexer), sharing reading or everything, is waited out by the backup of
// a pass and of a load, as one holding the data file is; one that holds it
// longer than the wait is told as another program holding it, with the
// data file and the earlier backup as they were.
TEST_F(DataFileFolder, ABackupHeldForAMomentIsWaitedOut) {
  const bytes old_file = sample_records(3, 1);
  const bytes earlier_backup = "an earlier backup";
  std::string csv(testing::kCsvHeader);
  for (int i = 0; i < 3; ++i)
    csv += std::to_string(i + 1) + ",x,,,,,,,,,,,,\r\n";
  testing::write_file(dir_ / "records.csv", csv);
  const fs::path backup = dir_ / "KALVENOR.BAK";
  const struct {
    const char* name;
    std::vector<std::string> command;
  } programs[] = {
      {"renumber", {kRenumber, "-q", "--backup"}},
      {"kvr-load",
       {KVR_LOAD_PATH, "-q", "--replace", "--backup", "records.csv"}},
  };
  const DWORD sharings[] = {
      FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
  for (const auto& program : programs) {
    for (const DWORD sharing : sharings) {
      for (const DWORD held_for : {DWORD{600}, DWORD{3500}}) {
        const std::string what = std::string(program.name) + " held " +
                                 std::to_string(held_for) + " ms, sharing " +
                                 std::to_string(sharing);
        set_data_file(old_file);
        testing::write_file(backup, earlier_backup);
        const HANDLE held = ::CreateFileW(
            backup.wstring().c_str(), GENERIC_READ, sharing, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << what;
        std::thread holder([&] {
          ::Sleep(held_for);
          ::CloseHandle(held);
        });
        const program_result result =
            testing::run_program(program.command, dir_.path());
        holder.join();
        if (held_for < 2000) {
          EXPECT_EQ(result.exit_code, 0) << what << ": " << result.err;
          EXPECT_TRUE(testing::same_bytes(testing::read_file(backup), old_file))
              << what;
        } else {
          EXPECT_EQ(result.exit_code, 2) << what;
          EXPECT_NE(result.err.find("another program holds KALVENOR.BAK open"),
                    std::string::npos)
              << what << ": " << result.err;
          EXPECT_TRUE(testing::same_bytes(data_file(), old_file)) << what;
          EXPECT_EQ(testing::read_file(backup), earlier_backup) << what;
        }
        EXPECT_FALSE(fs::exists(temp_path())) << what;
        EXPECT_FALSE(fs::exists(dir_ / "KALVENOR.BKT")) << what;
      }
    }
  }
}

// A read-only KALVENOR.TMP another program left stays, and the user is
// told how to clear the way, as for anything else in the way.
TEST_F(DataFileFolder, ReadOnlyLeftoverIsToldToBeMovedAway) {
  const bytes old_file = sample_records(3, 1);
  set_data_file(old_file);
  testing::write_file(temp_path(), "another program's");
  ASSERT_TRUE(::SetFileAttributesW(temp_path().wstring().c_str(),
                                   FILE_ATTRIBUTE_READONLY));
  const program_result result =
      testing::run_program({kRenumber, "-q"}, dir_.path());
  ::SetFileAttributesW(temp_path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, testing::with_platform_line_ends(
                            "renumber: KALVENOR.TMP is in the way and cannot "
                            "be removed (Access denied); it is left as it "
                            "is: move it away, then run again\n"));
  EXPECT_TRUE(testing::same_bytes(data_file(), old_file));
  EXPECT_EQ(testing::read_file(temp_path()), "another program's");
}

// A KALVENOR.TMP that another program holds open is told as that
// program's; one held as a run holds it (shared, and locked whole) as
// another run's. Either way the data file stays as it was.
TEST_F(DataFileFolder, HeldTemporaryFileNamesWhoHoldsIt) {
  const bytes old_file = sample_records(3, 1);
  const struct {
    const char* name;
    DWORD sharing;
    bool locked;
    const char* err;
  } cases[] = {
      {"another program", FILE_SHARE_READ, false,
       "renumber: another program holds KALVENOR.TMP open; it is left as it "
       "is: close that program, then run again\n"},
      {"another run", FILE_SHARE_READ | FILE_SHARE_WRITE, true,
       "renumber: KALVENOR.TMP is in use by another run\n"},
  };
  for (const auto& c : cases) {
    set_data_file(old_file);
    testing::write_file(temp_path(), "held");
    const HANDLE held = ::CreateFileW(
        temp_path().wstring().c_str(), GENERIC_READ | GENERIC_WRITE, c.sharing,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.name;
    OVERLAPPED whole{};
    if (c.locked) {
      ASSERT_TRUE(::LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD,
                               MAXDWORD, &whole))
          << c.name;
    }
    const program_result result =
        testing::run_program({kRenumber, "-q"}, dir_.path());
    ::CloseHandle(held);
    EXPECT_EQ(result.exit_code, 2) << c.name;
    EXPECT_EQ(result.err, testing::with_platform_line_ends(c.err)) << c.name;
    EXPECT_TRUE(testing::same_bytes(data_file(), old_file)) << c.name;
    std::error_code ignored;
    fs::remove(temp_path(), ignored);
  }
}

// A folder whose name holds half a surrogate pair alone, as Windows names
// may, is reached by -C and shown in a message by its value (\uD800).
TEST_F(DataFileFolder, NameWithHalfASurrogatePairIsReachedAndShown) {
  const std::wstring folder = dir_.path().wstring() + L"\\M\xD800x";
  if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
    GTEST_SKIP() << "this file system keeps no such name (Wine's on Linux)";
  }
  const program_result result = testing::run_program(
      {kRenumber, "-q", "-C", "M\xED\xA0\x80x"}, dir_.path());
  ::RemoveDirectoryW((folder + L"\\KALVENOR.TMP").c_str());
  ::DeleteFileW((folder + L"\\KALVENOR.TMP").c_str());
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_TRUE(result.err.starts_with("renumber: cannot open KALVENOR.KVR in "))
      << result.err;
  EXPECT_TRUE(result.err.ends_with(
      testing::with_platform_line_ends("\\M\\uD800x (File not found)\n")))
      << result.err;
}

TEST_F(DataFileFolder, RedirectedOutputEndsItsLinesWithCarriageReturnLineFeed) {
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

// What a DOS program set on its file stays: hidden and system, and the
// time the file was made.
TEST_F(DataFileFolder, NewFileKeepsTheAttributesAndCreationTime) {
  set_data_file(sample_records(3, 1));
  const std::wstring path = data_path().wstring();
  ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN |
                                                     FILE_ATTRIBUTE_SYSTEM |
                                                     FILE_ATTRIBUTE_ARCHIVE));
  WIN32_FILE_ATTRIBUTE_DATA before{};
  ASSERT_TRUE(
      ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &before));
  ::Sleep(50);  // a new file would be made at another time
  ASSERT_EQ(run().exit_code, 0);
  WIN32_FILE_ATTRIBUTE_DATA after{};
  ASSERT_TRUE(
      ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &after));
  constexpr DWORD kSet = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  EXPECT_EQ(after.dwFileAttributes & kSet, kSet);
  // Wine shows a time of the Unix file instead, and keeps none set.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr ||
      ::GetProcAddress(ntdll, "wine_get_version") == nullptr) {
    EXPECT_EQ(after.ftCreationTime.dwLowDateTime,
              before.ftCreationTime.dwLowDateTime);
    EXPECT_EQ(after.ftCreationTime.dwHighDateTime,
              before.ftCreationTime.dwHighDateTime);
  }
  EXPECT_TRUE(
      testing::same_bytes(data_file(), renumbered(sample_records(3, 1))));
}

// An alternate data stream (where programs keep a file's notes or its
// origin) stays with the file.
TEST_F(DataFileFolder, NewFileKeepsTheAlternateDataStreams) {
  set_data_file(sample_records(3, 1));
  const std::wstring stream = data_path().wstring() + L":notes";
  const HANDLE written =
      ::CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (written == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "this file system keeps no alternate data streams";
  }
  DWORD count = 0;
  ASSERT_TRUE(::WriteFile(written, "kept", 4, &count, nullptr));
  ::CloseHandle(written);
  // Wine makes a file of its own of it, which no pass would lose.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    if (entry.path().filename().wstring().find(L':') != std::wstring::npos) {
      GTEST_SKIP() << "streams are files of their own here";
    }
  }
  ASSERT_EQ(run().exit_code, 0);
  const HANDLE read =
      ::CreateFileW(stream.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(read, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  ASSERT_TRUE(::ReadFile(read, buffer, sizeof buffer, &count, nullptr));
  ::CloseHandle(read);
  EXPECT_EQ(std::string(buffer, count), "kept");
  EXPECT_TRUE(
      testing::same_bytes(data_file(), renumbered(sample_records(3, 1))));
}

// Applications saving records beside passes run back to back, one record
// at a time or the whole file at once by each of the ways Windows programs
// put a new file in place: every save each was told had succeeded is still
// in the data file at the end (or was saved over by a later one of its
// own). The replace lets no other program delete, move or replace the
// data file until its last instant, and looks at it again by name before
// each try of a rename that cannot go through the held file.
class SavesBesidePasses : public DataFileFolder,
                          public ::testing::WithParamInterface<const char*> {};

// KVR_SAVES and KVR_SAVE_PAUSE set how many saves a run makes and how
// many milliseconds the saver waits inside and between them (200 and 5 by
// default), for a longer measure by hand.
int from_environment(const char* name, int otherwise) {
  const char* asked = std::getenv(name);
  return asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked)
                                                  : otherwise;
}

TEST_P(SavesBesidePasses, AreNeverLost) {
  constexpr std::size_t kRecords = 40;
  const int kSaves = from_environment("KVR_SAVES", 200);
  set_data_file(sample_records(kRecords, 1));
  testing::running_program saver(
      {KVR_SAVER_PATH, GetParam(), std::to_string(kSaves),
       std::to_string(kRecords),
       std::to_string(from_environment("KVR_SAVE_PAUSE", 5))},
      dir_.path());
  int passes = 0;
  int completed = 0;
  // Passes back to back until the saver has made all its saves.
  while (!fs::exists(dir_ / "SAVER.END") && passes < 10 * kSaves) {
    if (run().exit_code == 0) ++completed;
    ++passes;
  }
  const program_result saved = saver.wait();
  ASSERT_EQ(saved.exit_code, 0);
  // The last confirmed save of each record.
  std::vector<long> last(kRecords, 0);
  std::istringstream lines(saved.out);
  int confirmed = 0;
  for (long i = 0; lines >> i; ++confirmed) {
    last[static_cast<std::size_t>(i) % kRecords] = i;
  }
  const bytes final_file = data_file();
  ASSERT_EQ(final_file.size(), kRecords * kDataRecordSize);
  int missing = 0;
  for (std::size_t r = 0; r < kRecords; ++r) {
    if (last[r] == 0) continue;
    const std::string expected = "save " + std::to_string(last[r]);
    const std::string found(final_file.c_str() + r * kDataRecordSize + 2);
    if (found != expected) ++missing;
  }
  EXPECT_EQ(missing, 0) << "of " << confirmed << " confirmed saves beside "
                        << passes << " passes (" << completed << " completed)";
  std::printf(
      "%s: %d missing of %d confirmed saves beside %d passes (%d "
      "completed)\n",
      GetParam(), missing, confirmed, passes, completed);
  EXPECT_GT(completed, 0);
  RecordProperty("passes", passes);
  RecordProperty("completed", completed);
  RecordProperty("confirmed", confirmed);
}

INSTANTIATE_TEST_SUITE_P(EveryWayOfSaving, SavesBesidePasses,
                         ::testing::Values("record", "replace", "delete_rename",
                                           "move_aside", "move_replace"),
                         [](const auto& mode) {
                           return std::string(mode.param);
                         });

// Another program that deletes the data file, or moves it away, as soon as
// it can once a pass is at work: what it did stands, whenever it got in.
TEST_F(DataFileFolder, DeletionOrMoveAwayDuringThePassStands) {
  for (const char* mode : {"delete", "move_away"}) {
    for (int run_number = 0; run_number < 20; ++run_number) {
      fs::remove(dir_ / "KALVENOR.OLD");
      const bytes records = sample_records(3000, 1);
      set_data_file(records);
      testing::running_program taker({KVR_SAVER_PATH, mode}, dir_.path());
      const program_result pass = run();
      const program_result taken = taker.wait();
      const std::string label =
          std::string(mode) + " #" + std::to_string(run_number);
      ASSERT_EQ(taken.exit_code, 0) << label;
      EXPECT_FALSE(fs::exists(data_path()))
          << label << ": undone; the pass exited " << pass.exit_code;
      if (std::string_view(mode) == "move_away") {
        const bytes moved = testing::read_file(dir_ / "KALVENOR.OLD");
        EXPECT_TRUE(moved == records || moved == renumbered(records)) << label;
      }
      EXPECT_FALSE(fs::exists(temp_path())) << label;
    }
  }
}

}  // namespace
}  // namespace kvr::renumber_testing
