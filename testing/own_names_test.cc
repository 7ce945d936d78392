// The names a pass gives its own files (KALVENOR.TMP, KALVENOR.BKT,
// KALVENOR.BAK) met as links: a data file that is itself under one of them
// is refused before anything is touched, a link into the same folder is
// locked once, and --backup leaves KALVENOR.BAK a regular file holding the
// old data file, or refuses before anything changes. POSIX only (links,
// second users).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/renumber_fixture.h"

namespace kvr::renumber_testing {
namespace {

// Runs the built programs on scratch folders in which KALVENOR.KVR or KALVENOR.BAK is a symbolic
// link, and checks the exit code, the words shown and what the folder then holds. Each arrangement
// is built from scratch after clear(), which spares the CSV file that SetUp wrote for the loads.
// Refusals are checked by comparing tree_of() from before and after the run, or the bytes of the
// file at stake; completed passes by the files they leave.
constexpr const char* kConvert = KVR_CONVERT_PATH;
constexpr const char* kLoad = KVR_LOAD_PATH;
constexpr uid_t kNobody = 65534;
// The last test spells this number out in its ln command and in the message it expects, so they
// must change together.
constexpr uid_t kSecondUser = 65533;

// The words to put before a command: setpriv runs what follows them under `uid`, with the same
// number as group. Dropping the supplementary groups keeps the caller's own from granting access.
std::vector<std::string> as_user(uid_t uid) {
  return {"setpriv", "--reuid=" + std::to_string(uid),
          "--regid=" + std::to_string(uid), "--clear-groups"};
}

// Every entry below `folder`, links as where they lead, files as their
// bytes.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    // Asked first because is_regular_file() follows links, and would be true of a link to a file.
    if (entry.is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      tree[name] = testing::read_file(entry.path());
    } else {
      tree[name] = "(folder)";
    }
  }
  return tree;
}

class OwnNames : public DataFileFolder {
 protected:
  void SetUp() override {
    testing::write_file(dir_ / "records.csv", std::string(testing::kCsvHeader) +
                                                  "1,loaded,,,,,,,,,,,,\r\n");
  }
  // remove_all() deletes a link itself and not what it leads to, so the order in which entries are
  // met does not matter.
  void clear() const {
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "records.csv") fs::remove_all(entry);
    }
  }
  program_result run_in(const std::vector<std::string>& command) const {
    return testing::run_program(command, dir_.path());
  }
};

TEST_F(OwnNames, DataFileUnderAPassNameIsRefusedWithEverythingUntouched) {
  // Canonical because the expected message gives the resolved path, which differs from dir_'s own
  // where a link lies on the way to the scratch folder.
  const std::string here = fs::canonical(dir_.path()).string();
  const bytes records = sample_records(30, 7);
  const std::vector<std::vector<std::string>> programs = {
      {kRenumber},
      {kConvert},
      {kRenumber, "--backup"},
      {kLoad, "records.csv"},
      {kLoad, "--replace", "records.csv"},
  };
  // `target` is where the link leads, `name` the pass's own spelling of it and `use` the message's
  // words for it. The last row shows that case is ignored: disk/kalvenor.tmp is refused as
  // KALVENOR.TMP, though the error text still gives the path as it is on disk.
  const struct {
    const char* target;
    const char* name;
    const char* use;
  } targets[] = {
      {"disk/KALVENOR.TMP", "KALVENOR.TMP", "its own temporary file"},
      {"disk/KALVENOR.BKT", "KALVENOR.BKT", "the backup while it is made"},
      {"KALVENOR.TMP", "KALVENOR.TMP", "its own temporary file"},
      {"KALVENOR.BKT", "KALVENOR.BKT", "the backup while it is made"},
      {"disk/kalvenor.tmp", "KALVENOR.TMP", "its own temporary file"},
  };
  for (const auto& program : programs) {
    for (const auto& t : targets) {
      clear();
      fs::create_directory(dir_ / "disk");
      testing::write_file(dir_ / t.target, records);
      // A relative target is resolved from the link's own folder, not from the current one.
      fs::create_symlink(t.target, data_path());
      const auto before = tree_of(dir_.path());
      const program_result result = run_in(program);
      const std::string label = program[0] + std::string(" ") + t.target;
      EXPECT_EQ(result.exit_code, 2) << label;
      EXPECT_EQ(tree_of(dir_.path()), before) << label;
      // kvr-load writes nothing on standard output.
      if (program[0] == kLoad) {
        EXPECT_EQ(result.out, "") << label;
      } else {
        // Only the end is compared, which leaves open what the program prints before its closing
        // line.
        EXPECT_TRUE(result.out.ends_with("\n \xFE KALVENOR.KVR leads to " +
                                         std::string(t.name) + " .. \n"))
            << label << ": " << result.out;
      }
      const std::string tool = fs::path(program[0]).filename().string();
      EXPECT_EQ(result.err, tool + ": KALVENOR.KVR leads to " + here + "/" +
                                t.target + ", a name the pass gives " + t.use +
                                ": rename that file, point KALVENOR.KVR at "
                                "its new name, and run again\n")
          << label;
    }
  }
}

TEST_F(OwnNames, LinkIntoTheSameFolderIsLockedOnceAndRewritten) {
  const bytes records = sample_records(30, 7);
  const std::vector<std::string> programs[] = {
      {kRenumber},
      {kRenumber, "-n"},
      {kLoad, "--replace", "-b", "records.csv"}};
  for (const auto& program : programs) {
    clear();
    testing::write_file(dir_ / "records.dat", records);
    fs::create_symlink("records.dat", data_path());
    const program_result result = run_in(program);
    EXPECT_EQ(result.exit_code, 0)
        << program.back() << result.out << result.err;
    EXPECT_TRUE(fs::is_symlink(data_path())) << program.back();
    EXPECT_FALSE(fs::exists(temp_path())) << program.back();
  }
  EXPECT_EQ(testing::read_file(dir_ / "records.dat").size(), kDataRecordSize);
}

TEST_F(OwnNames, BackupIsARegularFileWithTheOldBytesOrIsRefusedFirst) {
  const bytes records = sample_records(30, 7);
  // A link named KALVENOR.BAK to the data file itself.
  for (const auto& program :
       {std::vector<std::string>{kRenumber, "-b"},
        std::vector<std::string>{kLoad, "--replace", "--backup",
                                 "records.csv"}}) {
    clear();
    set_data_file(records);
    fs::create_symlink("KALVENOR.KVR", dir_ / "KALVENOR.BAK");
    const program_result result = run_in(program);
    EXPECT_EQ(result.exit_code, 0) << program[0] << result.err;
    EXPECT_FALSE(fs::is_symlink(dir_ / "KALVENOR.BAK")) << program[0];
    EXPECT_TRUE(
        testing::same_bytes(testing::read_file(dir_ / "KALVENOR.BAK"), records))
        << program[0];
  }

  // The data file itself named KALVENOR.BAK: without --backup it is
  // rewritten where the link leads; with it, refused.
  clear();
  testing::write_file(dir_ / "KALVENOR.BAK", records);
  fs::create_symlink("KALVENOR.BAK", data_path());
  EXPECT_EQ(run_in({kRenumber, "-b"}).exit_code, 2);
  EXPECT_TRUE(
      testing::same_bytes(testing::read_file(dir_ / "KALVENOR.BAK"), records));
  EXPECT_EQ(run_in({kRenumber}).exit_code, 0);
  EXPECT_TRUE(testing::same_bytes(testing::read_file(dir_ / "KALVENOR.BAK"),
                                  renumbered(records)));

  // Another user's KALVENOR.BAK in a shared sticky folder cannot be
  // replaced: refused before anything changes.
  clear();
  fs::permissions(dir_.path(), static_cast<fs::perms>(01777));
  set_data_file(records);
  ASSERT_EQ(::chown(data_path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(
      run_in({"setpriv", "--reuid=65533", "--regid=65533", "--clear-groups",
              "ln", "-s", "KALVENOR.KVR", "KALVENOR.BAK"})
          .exit_code,
      0);
  const auto before = tree_of(dir_.path());
  std::vector<std::string> command = as_user(kNobody);
  command.push_back(kRenumber);
  command.push_back("-b");
  const program_result refused = run_in(command);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(tree_of(dir_.path()), before);
  EXPECT_TRUE(
      refused.out.ends_with("\n \xFE KALVENOR.BAK cannot be written .. \n"))
      << refused.out;
  EXPECT_EQ(refused.err,
            "renumber: KALVENOR.BAK belongs to user 65533 and cannot be "
            "replaced in this shared folder, where only a file's owner may "
            "replace it: ask them to remove it, or run without --backup\n");
}

// --backup=numbered keeps every pass's old file, KALVENOR.KVR.~1~, ~2~,
// ..., one past the highest there, and replaces nothing: not a link under
// a backup's name, nor another user's entry in a sticky folder. A data
// file under such a name is refused with it, as KALVENOR.BAK is.
TEST_F(OwnNames, NumberedBackupsKeepEveryPassAndReplaceNothing) {
  const bytes first = sample_records(30, 7);
  set_data_file(first);
  const program_result one = run_in({kRenumber, "--backup=numbered"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  const bytes second = testing::read_file(data_path());
  const program_result two =
      run_in({kLoad, "--replace", "--backup=numbered", "records.csv"});
  ASSERT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(two.err,
            "kvr-load: KALVENOR.KVR now holds 1 record; it held 30 records; "
            "the old file is KALVENOR.KVR.~2~\n");
  const bytes third = testing::read_file(data_path());
  ASSERT_EQ(run_in({kRenumber, "--backup=existing"}).exit_code, 0);
  ASSERT_EQ(run_in({kRenumber, "-b"}).exit_code, 0);
  const std::map<std::string, std::string> kept = {
      {"KALVENOR.KVR", renumbered(third)},
      {"KALVENOR.BAK", renumbered(third)},
      {"KALVENOR.KVR.~1~", first},
      {"KALVENOR.KVR.~2~", second},
      {"KALVENOR.KVR.~3~", third},
      {"records.csv", testing::read_file(dir_ / "records.csv")},
  };
  EXPECT_EQ(tree_of(dir_.path()), kept);

  // A gap is never filled: the highest number is the newest.
  fs::remove(dir_ / "KALVENOR.KVR.~1~");
  fs::remove(dir_ / "KALVENOR.KVR.~2~");
  ASSERT_EQ(run_in({kRenumber, "--backup=t"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(dir_ / "KALVENOR.KVR.~4~"));
  EXPECT_FALSE(fs::exists(dir_ / "KALVENOR.KVR.~1~"));

  // A link under a backup's name stays a link; the backup takes the next.
  clear();
  set_data_file(first);
  fs::create_symlink("KALVENOR.KVR", dir_ / "KALVENOR.KVR.~1~");
  ASSERT_EQ(run_in({kRenumber, "--backup=numbered"}).exit_code, 0);
  EXPECT_EQ(fs::read_symlink(dir_ / "KALVENOR.KVR.~1~"), "KALVENOR.KVR");
  EXPECT_FALSE(fs::is_symlink(dir_ / "KALVENOR.KVR.~2~"));
  EXPECT_TRUE(testing::same_bytes(
      testing::read_file(dir_ / "KALVENOR.KVR.~2~"), first));

  // The data file itself under a numbered backup's name.
  clear();
  testing::write_file(dir_ / "KALVENOR.KVR.~1~", first);
  fs::create_symlink("KALVENOR.KVR.~1~", data_path());
  const auto linked = tree_of(dir_.path());
  const program_result refused = run_in({kRenumber, "--backup=numbered"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err,
            "renumber: KALVENOR.KVR leads to " +
                (dir_ / "KALVENOR.KVR.~1~").string() +
                ", a name the pass gives numbered backups: rename that file, "
                "point "
            "KALVENOR.KVR at its new name, and run again (or run without "
            "--backup)\n");
  EXPECT_EQ(tree_of(dir_.path()), linked);

  // Another user's entry under the next name, in a sticky folder.
  clear();
  fs::permissions(dir_.path(), static_cast<fs::perms>(01777));
  set_data_file(first);
  ASSERT_EQ(::chown(data_path().c_str(), kNobody, kNobody), 0);
  std::vector<std::string> plant = as_user(kSecondUser);
  plant.insert(plant.end(), {"ln", "-s", "KALVENOR.KVR", "KALVENOR.KVR.~1~"});
  ASSERT_EQ(run_in(plant).exit_code, 0);
  std::vector<std::string> command = as_user(kNobody);
  command.insert(command.end(), {kRenumber, "--backup=numbered"});
  const program_result beside = run_in(command);
  EXPECT_EQ(beside.exit_code, 0) << beside.err;
  EXPECT_EQ(fs::read_symlink(dir_ / "KALVENOR.KVR.~1~"), "KALVENOR.KVR");
  struct stat backup {};
  ASSERT_EQ(::lstat((dir_ / "KALVENOR.KVR.~2~").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_uid, kNobody);
  EXPECT_TRUE(testing::same_bytes(
      testing::read_file(dir_ / "KALVENOR.KVR.~2~"), first));
}

}  // namespace
}  // namespace kvr::renumber_testing
