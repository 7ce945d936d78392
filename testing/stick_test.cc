// End-to-end tests of both programs where users keep their data files: on
// a stick from the old machine (a FAT or exFAT file system mounted through
// FUSE, which keeps no permission bits or owners), and in a shared folder
// the user may write but not read. POSIX only (FUSE, loop devices, second
// users).

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "format/old_data_record.h"
#include "testing/pass_case.h"
#include "testing/renumber_fixture.h"
#include "testing/strace_harness_linux.h"

namespace kvr::renumber_testing {
namespace {

constexpr const char* kConvert = KVR_CONVERT_PATH;

// The folder's entries, by name.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST_F(DataFileFolder, PassOnAStickGivesTheSameBytesAsOnTheDisk) {
  using format = testing::fuse_stick::format;
  const struct {
    const char* name;
    format kind;
    const char* program;
    bytes before;
    bool as_nobody;  // exFAT lets every user in; fusefat only root
  } cases[] = {
      {"renumber on FAT", format::fat, kRenumber, sample_records(2500, 3),
       false},
      {"convert on FAT", format::fat, kConvert, earlier_records(2500), false},
      {"renumber on exFAT", format::exfat, kRenumber, sample_records(2500, 3),
       false},
      {"convert on exFAT", format::exfat, kConvert, earlier_records(2500),
       false},
      {"renumber on exFAT by another user", format::exfat, kRenumber,
       sample_records(2500, 3), true},
  };
  for (const auto& c : cases) {
    testing::fuse_stick stick(c.kind);
    if (!stick.mounted()) {
      GTEST_SKIP() << c.name << ": the image could not be mounted";
    }
    // The same pass on this disk, for the bytes it must give.
    set_data_file(c.before);
    ASSERT_EQ(testing::run_program({c.program}, dir_.path()).exit_code, 0);
    const bytes expected = data_file();

    testing::write_file(stick.path() / "KALVENOR.KVR", c.before);
    std::vector<std::string> command;
    if (c.as_nobody) {
      command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    command.emplace_back(c.program);
    const program_result result = testing::run_program(command, stick.path());
    EXPECT_EQ(result.exit_code, 0) << c.name << result.out;
    EXPECT_TRUE(result.out.ends_with(kCompleted)) << c.name;
    EXPECT_TRUE(testing::same_bytes(
        testing::read_file(stick.path() / "KALVENOR.KVR"), expected))
        << c.name;
    EXPECT_EQ(entries_of(stick.path()),
              std::vector<std::string>{"KALVENOR.KVR"})
        << c.name;
  }
}

// `records` as kvr-dump writes them, in records.csv of the test's folder
// (which is left without a data file); answers that file's path, or
// nothing where the dump failed.
std::string dumped_to_csv_in(const fs::path& folder, const bytes& records) {
  testing::write_file(folder / "KALVENOR.KVR", records);
  const program_result dumped = testing::run_program({KVR_DUMP_PATH}, folder);
  fs::remove(folder / "KALVENOR.KVR");
  if (dumped.exit_code != 0) return {};
  testing::write_file(folder / "records.csv", dumped.out);
  return (folder / "records.csv").string();
}

// kvr-load makes a data file that is not there yet by a rename that cannot
// replace one: on a stick, whose file system has neither the rename that
// refuses to replace nor hard links (FAT), or only the rename (exFAT).
TEST_F(DataFileFolder, LoadIntoANewDataFileOnAStick) {
  using format = testing::fuse_stick::format;
  const bytes records = sample_records(2500, 3);
  const std::string input = dumped_to_csv_in(dir_.path(), records);
  ASSERT_FALSE(input.empty());
  for (const format kind : {format::fat, format::exfat}) {
    const char* name = kind == format::fat ? "FAT" : "exFAT";
    testing::fuse_stick stick(kind);
    if (!stick.mounted()) {
      GTEST_SKIP() << name << ": the image could not be mounted";
    }
    const program_result loaded =
        testing::run_program({KVR_LOAD_PATH, input}, stick.path());
    EXPECT_EQ(loaded.exit_code, 0) << name << loaded.out << loaded.err;
    EXPECT_TRUE(testing::same_bytes(
        testing::read_file(stick.path() / "KALVENOR.KVR"), records))
        << name;
    EXPECT_EQ(entries_of(stick.path()),
              std::vector<std::string>{"KALVENOR.KVR"})
        << name;
  }
}

// No kill of a load into a new data file costs the records, on a stick
// too, where the new file is put in place through an empty file of its
// name: after a kill at any call the data file is absent, empty or the
// whole new one, and a KALVENOR.TMP that holds anything beside no records
// is kept by the next run, which says how to take it back.
TEST_F(DataFileFolder, LoadIntoANewDataFileOnAStickKilledAtAnyCall) {
  if (const std::string why = testing::why_strace_cannot_trace();
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  using format = testing::fuse_stick::format;
  const bytes records = sample_records(300, 3);
  const std::string input = dumped_to_csv_in(dir_.path(), records);
  ASSERT_FALSE(input.empty());
  testing::pass_case load{"load_new", nullptr, KVR_LOAD_PATH, "",
                          records,    false,   {input}};
  for (const format kind : {format::fat, format::exfat}) {
    const char* name = kind == format::fat ? "FAT" : "exFAT";
    testing::fuse_stick stick(kind);
    if (!stick.mounted()) {
      GTEST_SKIP() << name << ": the image could not be mounted";
    }
    const fs::path folder = stick.path();
    const fs::path data = folder / "KALVENOR.KVR";
    const fs::path temp = folder / "KALVENOR.TMP";
    const auto clear = [&] {
      for (const auto& entry : fs::directory_iterator(folder)) {
        fs::remove(entry.path());
      }
    };
    const std::vector<testing::traced_call> calls =
        testing::record_calls_of_pass(load, folder);
    ASSERT_GT(calls.size(), 10u) << name;
    int kept_temp = 0;  // kills that left a KALVENOR.TMP holding records
    for (const testing::traced_call& call : calls) {
      clear();
      std::vector<std::string> command = {"strace", "-f", "-o", "/dev/null"};
      if (!call.file.empty()) {
        command.push_back("-P");
        command.push_back(
            (call.file == "." ? folder : folder / call.file).string());
      }
      command.push_back("-e");
      command.push_back("inject=" + call.name +
                        ":signal=SIGKILL:when=" + std::to_string(call.ordinal));
      command.push_back(KVR_LOAD_PATH);
      command.push_back(input);
      const program_result killed = testing::run_program(command, folder);
      const std::string label = std::string(name) + ": " + call.name + " #" +
                                std::to_string(call.ordinal) + "\n  " +
                                call.line;
      EXPECT_TRUE(killed.exit_code != 0 || testing::may_not_come_again(call))
          << label;
      const bool has_data = fs::exists(data);
      const bytes left = has_data ? testing::read_file(data) : "";
      EXPECT_TRUE(left.empty() || left == records) << label;
      if (left == records) continue;
      const bytes kept = fs::exists(temp) ? testing::read_file(temp) : "";
      if (!kept.empty()) {
        ++kept_temp;
        // Neither a renumber nor the load again takes it for a stale one:
        // each keeps it as it is and says how to take it back. Once the
        // user has looked and removed it, the load goes through.
        for (const char* program : {kRenumber, KVR_LOAD_PATH}) {
          std::vector<std::string> again = {program};
          if (program != kRenumber) again.push_back(input);
          const program_result refused = testing::run_program(again, folder);
          EXPECT_NE(refused.exit_code, 0) << label << program;
          EXPECT_NE(refused.err.find("may be the only copy"), std::string::npos)
              << label << program << refused.err;
          EXPECT_TRUE(testing::same_bytes(testing::read_file(temp), kept))
              << label << program;
        }
        fs::remove(temp);
      }
      const program_result next =
          testing::run_program({KVR_LOAD_PATH, input}, folder);
      EXPECT_EQ(next.exit_code, 0) << label << next.err;
      EXPECT_TRUE(testing::same_bytes(testing::read_file(data), records))
          << label;
      EXPECT_FALSE(fs::exists(temp)) << label;
    }
    EXPECT_GT(kept_temp, 0) << name << ": no kill left a written KALVENOR.TMP";
  }
}

// The pass cannot open such a folder, so it cannot sync it after the
// rename: it completes (the old file and the new one are both whole on
// disk) and says that a power loss may bring the old one back.
TEST_F(DataFileFolder, FolderThatCannotBeSyncedIsSaidSo) {
  if (::geteuid() != 0 || !testing::have_tool("setpriv"))
    GTEST_SKIP() << "needs root and setpriv to act as a second user";
  fs::permissions(dir_.path(), static_cast<fs::perms>(0773));
  const bytes old_file = sample_records(20, 7);
  set_data_file(old_file);
  ASSERT_EQ(::chown(data_path().c_str(), 65534, 65534), 0);
  const program_result result = run_unprivileged();
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_TRUE(result.out.ends_with(kCompleted));
  EXPECT_TRUE(testing::same_bytes(data_file(), renumbered(old_file)));
  EXPECT_NE(result.err.find("could not be synced"), std::string::npos)
      << result.err;
  // Where the folder is synced, nothing is said.
  fs::permissions(dir_.path(), fs::perms::all);
  EXPECT_EQ(run_unprivileged().err, "");
}

}  // namespace
}  // namespace kvr::renumber_testing
