// Both passes, in this process, under every failure and every crash their
// env can meet: each call in turn fails with each error users meet, or is
// the last before a crash. Run on files in memory (where a crash loses what
// was not synced) and on the system's own files of a scratch folder (the
// platform's real code around each failing call), on every platform.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "testing/both_passes.h"
#include "testing/expected_outcome.h"
#include "testing/fault_env.h"
#include "testing/mem_env.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::fault_env;

// Where a pass's files are: in memory, or in a scratch folder.
class ground {
 public:
  virtual ~ground() = default;
  virtual platform::env& files() = 0;
  virtual void put_data(const bytes& content) = 0;
  virtual bytes data() = 0;
  virtual bool has_temp() = 0;
  virtual bytes temp() = 0;
  // Any file of the folder, where there is one.
  virtual std::optional<bytes> file(std::string_view name) = 0;
  // Where the data file is on the system's file system.
  virtual fs::path data_path() const { return {}; }
  // What a power cut leaves. The system's files keep what they were given.
  virtual void crash() = 0;
  // Puts a file of another program's under `name` (the data file's or the
  // temporary file's) while a pass holds that file open; answers false
  // where the platform does not let it (Windows keeps the name of an open
  // file unless it is renamed through the file itself).
  virtual bool replace_entry(std::string_view name, const bytes& content) = 0;
};

class memory_ground final : public ground {
 public:
  platform::env& files() override { return files_; }
  void put_data(const bytes& content) override {
    files_.put_file(kDataFileName, content);
  }
  bytes data() override { return files_.contents(kDataFileName).value_or(""); }
  bool has_temp() override {
    return files_.contents(kTempFileName).has_value();
  }
  bytes temp() override { return *files_.contents(kTempFileName); }
  std::optional<bytes> file(std::string_view name) override {
    return files_.contents(name);
  }
  void crash() override { files_.crash(); }
  bool replace_entry(std::string_view name, const bytes& content) override {
    files_.put_file(name, content);
    return true;
  }

 private:
  testing::mem_env files_;
};

class system_ground final : public ground {
 public:
  system_ground()
      : files_(
            platform::make_system_env(stop_request(), dir_.path().string())) {}
  platform::env& files() override { return *files_; }
  void put_data(const bytes& content) override {
    std::error_code ignored;
    fs::remove(dir_ / kDataFileName, ignored);
    testing::write_file(dir_ / kDataFileName, content);
  }
  bytes data() override {
    if (!fs::exists(dir_ / kDataFileName)) return "";
    return testing::read_file(dir_ / kDataFileName);
  }
  fs::path data_path() const override { return dir_ / kDataFileName; }
  bool has_temp() override { return fs::exists(dir_ / kTempFileName); }
  bytes temp() override { return testing::read_file(dir_ / kTempFileName); }
  std::optional<bytes> file(std::string_view name) override {
    if (!fs::exists(dir_ / name)) return std::nullopt;
    return testing::read_file(dir_ / name);
  }
  void crash() override {}
  bool replace_entry(std::string_view name, const bytes& content) override {
    testing::write_file(dir_ / "theirs", content);
    std::error_code refused;
    fs::rename(dir_ / "theirs", dir_ / name, refused);
    if (refused) fs::remove(dir_ / "theirs");
    return !refused;
  }

 private:
  testing::scratch_dir dir_;
  std::unique_ptr<platform::env> files_;
};

struct suite_param {
  // "renumber", "convert", "load" (over a data file) or "load_new" (into a
  // data file that is not there)
  const char* program;
  const char* ground;   // "memory" or "system"
  bool backup = false;  // the pass keeps KALVENOR.BAK
};

class PassFaults : public ::testing::TestWithParam<suite_param> {
 protected:
  PassFaults() : pass_(pass_case_for(GetParam().program)) {}

  static testing::pass_case pass_case_for(const std::string& program) {
    if (program == "renumber") return testing::renumber_pass_case(1200);
    if (program == "convert") return testing::convert_pass_case(2486);
    return testing::load_pass_case(1500, program == "load");
  }

  bool loads_into_new_file() const { return pass_.before.empty(); }

  // The call that puts the new file under the data file's name.
  std::string final_rename() const {
    return std::string(loads_into_new_file() ? "rename-new " : "replace ") +
           std::string(kTempFileName);
  }

  std::unique_ptr<ground> fresh_ground() const {
    std::unique_ptr<ground> made;
    if (std::string(GetParam().ground) == "memory") {
      made = std::make_unique<memory_ground>();
    } else {
      made = std::make_unique<system_ground>();
    }
    if (!loads_into_new_file()) made->put_data(pass_.before);
    return made;
  }

  status run(platform::env& files) {
    testing::captured_console device;
    console screen(device);
    pass_options options;
    options.backup =
        GetParam().backup ? backup_control::simple : backup_control::none;
    if (!pass_.loaded.empty()) {
      const std::span<const data_record> loaded(pass_.loaded);
      return load_pass({{&loaded, 1}, true}, files, screen, options);
    }
    return rewrite_pass(*pass_.profile, files, screen, options);
  }

  // What KALVENOR.BAK may hold after a pass that did not complete: nothing
  // (no earlier backup here) or the whole old file, never a part of it.
  void expect_no_partial_backup(ground& where, const std::string& label) {
    const auto backup = where.file(kBackupFileName);
    EXPECT_TRUE(!backup.has_value() || *backup == pass_.before) << label;
  }

  // The calls of a pass that meets no fault.
  std::vector<std::string> calls_of_clean_pass() {
    const auto where = fresh_ground();
    fault_env faults(where->files());
    EXPECT_TRUE(run(faults).is_ok());
    return faults.calls();
  }

  testing::pass_case pass_;
};

// The file an env call (as fault_env names it: "verb target") was made on.
testing::call_subject subject_of(const std::string& target) {
  using testing::call_subject;
  if (target == kDataFileName) return call_subject::data;
  if (target == kTempFileName) return call_subject::temp;
  if (target == kBackupFileName) return call_subject::backup;
  if (target == kBackupTempFileName) return call_subject::backup_temp;
  return call_subject::folder;
}

testing::call_action action_of(const std::string& verb) {
  using testing::call_action;
  static const std::map<std::string, call_action> actions = {
      {"locate", call_action::find},
      {"open", call_action::find},
      {"open-entry", call_action::find},
      {"create", call_action::create},
      {"lock", call_action::lock},
      {"lock-folder", call_action::lock},
      {"guard", call_action::guard},
      {"read", call_action::read},
      {"stamp", call_action::read},
      {"rights", call_action::read},
      {"write", call_action::write},
      {"set-rights", call_action::write},
      {"write-back", call_action::write_back},
      {"sync", call_action::sync},
      {"close", call_action::close},
      {"link", call_action::link},
      {"rename", call_action::rename},
      {"replace", call_action::rename},
      {"rename-new", call_action::rename},
      {"remove", call_action::remove},
      {"names", call_action::look},
  };
  const auto found = actions.find(verb);
  if (found == actions.end()) {
    ADD_FAILURE() << "an env call the suite does not know: " << verb;
    return call_action::read;
  }
  return found->second;
}

// What a failure of the env call `call` with `error` must lead to.
failure expected_failure(const std::string& call, sys_error error,
                         const platform::env& files) {
  const std::string verb = call.substr(0, call.find(' '));
  const std::string target = call.substr(call.find(' ') + 1);
  return testing::expected_failure({subject_of(target), action_of(verb), false,
                                    false,
                                    files.held_by_another_program(error)});
}

// The errors a user meets, as this platform has them.
std::vector<sys_error> errors_users_meet() {
  std::vector<sys_error> errors;
  for (const error_kind kind :
       {error_kind::disk_full, error_kind::quota_exceeded,
        error_kind::file_too_large, error_kind::io_error,
        error_kind::permission_denied, error_kind::sharing_violation,
        error_kind::lock_violation}) {
    if (const sys_error error = error_of(kind); error.failed())
      errors.push_back(error);
  }
  return errors;
}

// Every program on both grounds, with and without a backup.
const suite_param kEveryCase[] = {
    {"renumber", "memory"},       {"renumber", "system"},
    {"convert", "memory"},        {"convert", "system"},
    {"renumber", "memory", true}, {"convert", "system", true},
    {"load", "memory"},           {"load", "system", true},
    {"load_new", "memory"},       {"load_new", "system"},
};

std::vector<suite_param> cases_where(bool (*keep)(const suite_param&)) {
  std::vector<suite_param> kept;
  for (const suite_param& param : kEveryCase) {
    if (keep(param)) kept.push_back(param);
  }
  return kept;
}

bool every_case(const suite_param&) { return true; }
// A data file there before the pass: every case but a load into a new one.
bool over_a_file(const suite_param& p) {
  return std::string(p.program) != "load_new";
}
// Files in memory, whose times can be made coarse and whose temporary file
// no lease watches, so that another program's writes are seen by the
// fingerprint alone.
bool in_memory(const suite_param& p) {
  return std::string(p.ground) == "memory";
}
// Second names for the data file, and a data file whose name can go
// while the pass holds it: files in memory, and the system's own on POSIX
// (Windows has neither).
bool with_second_names(const suite_param& p) {
#ifdef _WIN32
  if (!in_memory(p)) return false;
#endif
  return over_a_file(p);
}
// The system's own files, which other processes can work on.
bool on_system(const suite_param& p) {
  return std::string(p.ground) == "system";
}

// The tests that need a data file to start from, files in memory, or the
// system's files, run only the cases that have them: a case that cannot
// be is no case, not a test skipped.
class PassFaultsOverAFile : public PassFaults {};
class PassFaultsWithSecondNames : public PassFaults {};
class PassFaultsInMemory : public PassFaults {};
class PassFaultsInMemoryOverAFile : public PassFaults {};
class PassFaultsOnSystem : public PassFaults {};

TEST_P(PassFaults, EveryFailingCallKeepsTheDataFileExactly) {
  const std::vector<std::string> calls = calls_of_clean_pass();
  ASSERT_GT(calls.size(), 10u);
  int injected = 0;
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    for (const sys_error error : errors_users_meet()) {
      const auto where = fresh_ground();
      fault_env faults(where->files());
      faults.fail_call(static_cast<long>(n), error);
      const status outcome = run(faults);
      ++injected;
      const std::string label = "call " + std::to_string(n) + " (" +
                                calls[n - 1] + ") failing with " +
                                describe(error);
      ASSERT_TRUE(faults.reached()) << label;
      const failure expected =
          expected_failure(calls[n - 1], error, where->files());
      EXPECT_EQ(outcome.what(), expected) << label;
      EXPECT_FALSE(where->file(kBackupTempFileName).has_value()) << label;
      if (expected == failure::none) {
        EXPECT_TRUE(testing::same_bytes(where->data(), pass_.after)) << label;
        EXPECT_FALSE(where->has_temp()) << label;
        if (GetParam().backup) {
          EXPECT_EQ(where->file(kBackupFileName), pass_.before) << label;
        }
        continue;
      }
      EXPECT_TRUE(testing::same_bytes(where->data(), pass_.before)) << label;
      expect_no_partial_backup(*where, label);
      if (expected == failure::data_missing) {
        EXPECT_EQ(where->has_temp() && where->temp().empty(),
                  pass_.missing_leaves_empty_temp)
            << label;
        continue;
      }
      EXPECT_FALSE(where->has_temp()) << label;
      if (expected != failure::data_in_use) {
        EXPECT_EQ(outcome.reason(), describe(error)) << label;
      }
    }
  }
  RecordProperty("failures_injected", injected);
}

// The new file's blocks go through the writer thread of the system's
// files: a block that fails to be written there ends the pass as the
// temporary file's failure, with the system's reason, and no block is
// written after it.
TEST_P(PassFaults, FailedBlockOnTheWriterThreadEndsThePass) {
  const std::vector<std::string> calls = calls_of_clean_pass();
  const std::string write_temp = "write " + std::string(kTempFileName);
  const sys_error error = error_of(error_kind::disk_full);
  int tried = 0;
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    if (calls[n - 1] != write_temp) continue;
    const auto where = fresh_ground();
    fault_env faults(where->files());
    faults.fail_call(static_cast<long>(n), error);
    const status outcome = run(faults);
    ++tried;
    const std::string label = "block write at call " + std::to_string(n);
    EXPECT_EQ(outcome.what(), failure::temp_unwritable) << label;
    EXPECT_EQ(outcome.reason(), describe(error)) << label;
    EXPECT_TRUE(testing::same_bytes(where->data(), pass_.before)) << label;
    EXPECT_FALSE(where->has_temp()) << label;
    const std::vector<std::string>& made = faults.calls();
    EXPECT_EQ(std::count(made.begin() + static_cast<std::ptrdiff_t>(n),
                         made.end(), write_temp),
              0)
        << label;
  }
  EXPECT_GT(tried, 1);
}

// A killed --backup run leaves KALVENOR.BKT as a second name of the data
// file, which the next pass clears; but where another program removed the
// data file's own name meanwhile, KALVENOR.BKT is the records' last name,
// and it stays.
TEST_P(PassFaultsWithSecondNames, LastNameOfTheRecordsIsNeverClearedAsStale) {
  const auto where = fresh_ground();
  if (where->files().link_file(kDataFileName, kBackupTempFileName).failed()) {
    GTEST_SKIP() << "no second names for a file here";
  }
  fault_env faults(where->files());
  bool removed = false;
  faults.after_each_call([&](const std::string& call) {
    if (call == "guard " + std::string(kDataFileName)) {
      removed = where->files().remove_file(kDataFileName).ok();
    }
  });
  const status outcome = run(faults);
  // Windows keeps the name of a file the pass holds.
  if (!removed) GTEST_SKIP() << "the data file's name cannot go while held";
  EXPECT_EQ(outcome.what(), failure::data_changed);
  EXPECT_EQ(where->file(kBackupTempFileName), pass_.before);
  EXPECT_FALSE(where->has_temp());
}

TEST_P(PassFaults, CrashAfterEveryCallLeavesTheOldOrTheNewFile) {
  const std::vector<std::string> calls = calls_of_clean_pass();
  // The last point is right after the pass: what it made must be durable.
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    const auto where = fresh_ground();
    {
      fault_env faults(where->files());
      faults.crash_after_call(static_cast<long>(n));
      run(faults);
    }
    where->crash();
    const std::string label =
        "crash after call " + std::to_string(n) + " (" + calls[n - 1] + ")";
    const bytes left = where->data();
    const bool old_file = left == pass_.before;
    if (n == calls.size()) {
      // The pass has ended: the new file is there and whole, with nothing
      // the crash could still undo.
      EXPECT_TRUE(testing::same_bytes(left, pass_.after)) << label;
    } else {
      EXPECT_TRUE(old_file || left == pass_.after) << label;
    }
    expect_no_partial_backup(*where, label);
    // A KALVENOR.TMP that holds anything with no records in the data file
    // (a load into a new file crashed after it wrote) may be the only copy
    // of the records: the next pass keeps it as it is and says how to take
    // it back. Once the user has removed it, the pass ends normally.
    if (left.empty() && where->has_temp() && !where->temp().empty()) {
      const bytes kept = where->temp();
      const status refused = run(where->files());
      EXPECT_EQ(refused.what(), failure::temp_not_created) << label;
      EXPECT_TRUE(refused.detail_is_hint()) << label << refused.detail();
      EXPECT_TRUE(where->has_temp() && where->temp() == kept) << label;
      EXPECT_TRUE(where->files().remove_file(kTempFileName).ok()) << label;
    }
    // The next pass ends normally from whatever the crash left.
    const status next = run(where->files());
    if (old_file || !pass_.refuses_after) {
      EXPECT_TRUE(next.is_ok()) << label;
    } else {
      EXPECT_EQ(next.what(), failure::input_refused) << label;
    }
    EXPECT_TRUE(testing::same_bytes(where->data(), pass_.after)) << label;
    EXPECT_FALSE(where->has_temp()) << label;
  }
}

// The user asks the pass to stop after each call in turn, and the next call
// fails as one that the request woke from its wait. Up to the pass's last
// look at the request (after it has read the data file again) the pass ends
// as interrupted, with the data file exactly as it was, no KALVENOR.TMP,
// and no further record read or written; after the replace it completes;
// in between it may do either, never leaving anything half-done.
TEST_P(PassFaults, StopRequestAfterEveryCallKeepsTheDataFileOrCompletes) {
  const std::vector<std::string> calls = calls_of_clean_pass();
  const std::string read_data = "read " + std::string(kDataFileName);
  const std::string write_temp = "write " + std::string(kTempFileName);
  const auto replace = static_cast<std::size_t>(
      std::find(calls.begin(), calls.end(), final_rename()) - calls.begin());
  ASSERT_LT(replace, calls.size());
  std::size_t last_read = 0;
  for (std::size_t i = 0; i < replace; ++i) {
    if (calls[i] == read_data) last_read = i;
  }
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    const auto where = fresh_ground();
    fault_env faults(where->files());
    faults.request_stop_after_call(static_cast<long>(n));
    const status outcome = run(faults);
    const std::string label =
        "stop after call " + std::to_string(n) + " (" + calls[n - 1] + ")";
    const std::size_t index = n - 1;
    const bool completed = outcome.is_ok();
    if (index <= last_read) {
      EXPECT_EQ(outcome.what(), failure::interrupted) << label;
      // The records stop where the request found the pass.
      const std::vector<std::string>& made = faults.calls();
      for (std::size_t later = n + 1; later < made.size(); ++later) {
        EXPECT_TRUE(made[later] != read_data && made[later] != write_temp)
            << label << ": " << made[later] << " after the request, at "
            << later << " of " << made.size() << " (first after: " << made[n]
            << ")";
      }
    } else if (index >= replace) {
      EXPECT_TRUE(completed) << label;
    } else {
      EXPECT_TRUE(completed || outcome.what() == failure::interrupted) << label;
    }
    EXPECT_TRUE(testing::same_bytes(where->data(),
                                    completed ? pass_.after : pass_.before))
        << label;
    EXPECT_FALSE(where->has_temp()) << label;
  }
}

// The user asks the pass to stop after each call in turn while no call
// waits, so that none fails: the pass must see the request at its own next
// look. Up to its last look before the rename (after it has read the data
// file again, or synced a new one; before any backup) it ends as
// interrupted, with the data file as it was and no KALVENOR.TMP; a request
// that came with the records syncs nothing more; from the rename on it
// completes.
TEST_P(PassFaults, StopRequestThatWakesNoCallStillStopsBeforeTheRename) {
  const std::vector<std::string> calls = calls_of_clean_pass();
  const std::string temp(kTempFileName);
  const std::string read_data = "read " + std::string(kDataFileName);
  const auto rename = static_cast<std::size_t>(
      std::find(calls.begin(), calls.end(), final_rename()) - calls.begin());
  const auto sync = static_cast<std::size_t>(
      std::find(calls.begin(), calls.end(), "sync " + temp) - calls.begin());
  ASSERT_LT(sync, rename);
  // A backup is made after the pass's last look: the reads of a copied
  // one (no hard links) come after it.
  std::size_t backup = sync;
  while (backup < rename && !calls[backup].ends_with(kBackupFileName) &&
         !calls[backup].ends_with(kBackupTempFileName)) {
    ++backup;
  }
  std::size_t last_look = sync;
  std::size_t last_record = 0;
  for (std::size_t i = 0; i < rename; ++i) {
    if (calls[i] == read_data && i < backup) {
      last_look = std::max(last_look, i);
    }
    if (i < sync &&
        (calls[i] == "write " + temp || calls[i] == "write-back " + temp)) {
      last_record = i;
    }
  }
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    const auto where = fresh_ground();
    fault_env faults(where->files());
    faults.request_stop_after_call(static_cast<long>(n), false);
    const status outcome = run(faults);
    const std::string label =
        "stop after call " + std::to_string(n) + " (" + calls[n - 1] + ")";
    const std::size_t index = n - 1;
    const bool completed = outcome.is_ok();
    if (index <= last_look) {
      EXPECT_EQ(outcome.what(), failure::interrupted) << label;
    } else if (index >= rename) {
      EXPECT_TRUE(completed) << label;
    }
    if (index <= last_record) {
      const std::vector<std::string>& made = faults.calls();
      EXPECT_EQ(std::find(made.begin() + static_cast<std::ptrdiff_t>(n),
                          made.end(), "sync " + temp),
                made.end())
          << label << ": the records were synced after the request";
    }
    EXPECT_TRUE(testing::same_bytes(where->data(),
                                    completed ? pass_.after : pass_.before))
        << label;
    EXPECT_FALSE(where->has_temp()) << label;
  }
}

TEST_P(PassFaults, RecordsReachTheDiskBeforeTheReplaceNamesThem) {
  const std::vector<std::string> calls = calls_of_clean_pass();
  auto at = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  const auto end = static_cast<std::ptrdiff_t>(calls.size());
  const std::string temp(kTempFileName);
  const auto rename = at(final_rename());
  ASSERT_LT(rename, end);
  EXPECT_LT(at("lock-folder ."), at("create " + temp));
  if (!loads_into_new_file()) {
    EXPECT_LT(at("lock " + std::string(kDataFileName)), at("create " + temp));
  }
  EXPECT_LT(at("sync " + temp), rename);
  EXPECT_EQ(at("remove " + std::string(kDataFileName)), end);
  // The folder the pass locked, and so holds open, is synced after the
  // rename, through the same call as every other sync, wherever a rename
  // is not durable by itself (Windows).
  ASSERT_LT(at("lock-folder ."), end);
  const auto folder_sync =
      std::find(calls.begin() + rename, calls.end(), "sync .");
  if (!fresh_ground()->files().renames_durable_by_themselves()) {
    EXPECT_NE(folder_sync, calls.end());
  }
}

TEST_P(PassFaultsOverAFile, HeldLockRefusesWithEverythingUntouched) {
  const auto where = fresh_ground();
  platform::file_ptr held;
  ASSERT_TRUE(where->files().open_for_update(kDataFileName, &held).ok());
  bool locked = false;
  ASSERT_TRUE(held->try_lock(&locked).ok());
  ASSERT_TRUE(locked);
  EXPECT_EQ(run(where->files()).what(), failure::data_in_use);
  held.reset();
  EXPECT_TRUE(testing::same_bytes(where->data(), pass_.before));
  EXPECT_FALSE(where->has_temp());
}

// Another program puts a file of its own under KALVENOR.TMP once the pass
// has synced its records there: the pass must neither rename it into the
// data file's place nor remove it.
TEST_P(PassFaults, TempFileTakenDuringThePassIsLeftToItsOwner) {
  const auto where = fresh_ground();
  const bytes theirs = "another program's temporary file";
  bool replaced = false;
  fault_env faults(where->files());
  faults.after_each_call([&](const std::string& call) {
    if (!replaced && call == "sync " + std::string(kTempFileName)) {
      replaced = where->replace_entry(kTempFileName, theirs);
    }
  });
  const status outcome = run(faults);
  if (replaced) {
    EXPECT_EQ(outcome.what(), failure::data_changed);
    EXPECT_TRUE(testing::same_bytes(where->data(), pass_.before));
    EXPECT_EQ(where->file(kTempFileName), theirs);
  } else {  // the platform kept the other program out: the pass goes on
    EXPECT_TRUE(outcome.is_ok());
    EXPECT_TRUE(testing::same_bytes(where->data(), pass_.after));
    EXPECT_FALSE(where->has_temp());
  }
}

TEST_P(PassFaults, DataFileReplacedAfterTheLockRefusesTheSameWay) {
  const auto where = fresh_ground();
  const bytes theirs = "another program's file";
  bool replaced = false;
  fault_env faults(where->files());
  faults.after_each_call([&](const std::string& call) {
    if (call == "lock " + std::string(kDataFileName)) {
      replaced = where->replace_entry(kDataFileName, theirs);
    }
  });
  const status outcome = run(faults);
  if (replaced) {
    EXPECT_EQ(outcome.what(), failure::data_in_use);
    EXPECT_EQ(where->data(), theirs);
  } else {  // the platform kept the other program out: the pass goes on
    EXPECT_TRUE(outcome.is_ok());
    EXPECT_TRUE(testing::same_bytes(where->data(), pass_.after));
  }
  EXPECT_FALSE(where->has_temp());
}

// Another program writes a record in place while the pass reads, or while
// it syncs the new file at the end, on a file system whose times cannot
// show it (to the second, as exFAT and many network file systems keep
// them): the bytes read again beside the final sync must.
TEST_P(PassFaultsInMemoryOverAFile, SameSizeWriteUnderCoarseTimesIsSeen) {
  // Bytes the pass has read already, in its first record. A load carries
  // nothing of the data file, so a change in its last record must be seen
  // too (a rewrite that has not read that far yet carries the change into
  // its new file).
  std::vector<std::size_t> places = {100};
  if (!pass_.loaded.empty()) places.push_back(pass_.before.size() - 100);
  for (const std::size_t place : places) {
    bytes theirs = pass_.before;
    theirs.replace(place, 5, "THEIR");
    for (const std::string& moment : {"write " + std::string(kTempFileName),
                                      "sync " + std::string(kTempFileName)}) {
      const std::string label = moment + " at " + std::to_string(place);
      testing::mem_env files;
      files.put_file(kDataFileName, pass_.before);
      files.keep_coarse_times();
      fault_env faults(files);
      bool written = false;
      faults.after_each_call([&](const std::string& call) {
        if (!written && call == moment) {
          files.overwrite(kDataFileName, place, "THEIR");
          written = true;
        }
      });
      EXPECT_EQ(run(faults).what(), failure::data_changed) << label;
      ASSERT_TRUE(written) << label;
      EXPECT_TRUE(testing::same_bytes(*files.contents(kDataFileName), theirs))
          << label;
      EXPECT_FALSE(files.contents(kTempFileName).has_value()) << label;
    }
  }
}

// What another program does to the data file in the middle of a pass;
// answers false where the system refused it.
using their_action = bool (*)(const fs::path& data, const bytes& theirs);

bool delete_it(const fs::path& data, const bytes&) {
  std::error_code error;
  return fs::remove(data, error);
}

bool open_it_for_writing(const fs::path& data, const bytes&) {
  std::ofstream writer(data, std::ios::binary | std::ios::app);
  return writer.is_open();
}

// Saves by writing a new file and renaming it over the old one.
bool save_by_rename(const fs::path& data, const bytes& theirs) {
  const fs::path saved = data.parent_path() / "THEIRS.NEW";
  testing::write_file(saved, theirs);
  std::error_code refused;
  fs::rename(saved, data, refused);
  std::error_code ignored;
  if (refused) fs::remove(saved, ignored);
  return !refused;
}

// Saves by deleting the old file, then renaming a new one into its place.
bool save_by_delete_and_rename(const fs::path& data, const bytes& theirs) {
  std::error_code error;
  if (!fs::remove(data, error)) return false;
  const fs::path saved = data.parent_path() / "THEIRS.NEW";
  testing::write_file(saved, theirs);
  fs::rename(saved, data, error);
  return !error;
}

// Another program at work on the system's files while the pass writes or
// syncs its records: whatever it does stands (a deletion is never undone, its
// own file is never replaced), or the system refuses it while the pass holds
// the data file (Windows); a program that opens it for writing is refused
// or seen (Linux, through the lease), so that nothing it writes is lost.
// Where nothing watches who opens KALVENOR.TMP (files in memory have no
// leases), its bytes are read back after the sync: another program that
// wrote into it meanwhile (as the DOS programs' fopen("w+b") does) makes
// the pass end as changed, and its file is left as it is.
TEST_P(PassFaultsInMemory, TempFileWrittenByAnotherProgramIsNeverRenamed) {
  testing::mem_env base;
  if (!loads_into_new_file()) base.put_file(kDataFileName, pass_.before);
  fault_env faults(base);
  bool written = false;
  faults.after_each_call([&](const std::string& call) {
    if (!written && call == "sync " + std::string(kTempFileName)) {
      base.overwrite(kTempFileName, 0, "THEIRS");
      written = true;
    }
  });
  const status outcome = run(faults);
  ASSERT_TRUE(written);
  EXPECT_EQ(outcome.what(), failure::data_changed);
  EXPECT_EQ(base.contents(kDataFileName),
            loads_into_new_file() ? std::nullopt
                                  : std::optional<bytes>(pass_.before));
  const std::optional<bytes> left = base.contents(kTempFileName);
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->starts_with("THEIRS"));
}

TEST_P(PassFaultsOnSystem,
       AnotherProgramAtWorkDuringThePassIsNeverOverwritten) {
  const bytes theirs = "another program's records";
  const struct {
    const char* name;
    their_action act;
    bool leaves_theirs;  // else no data file, or the old one
  } cases[] = {
      {"deletes the data file", delete_it, false},
      {"opens it for writing", open_it_for_writing, false},
      {"saves by a rename over it", save_by_rename, true},
      {"saves by deleting it and renaming", save_by_delete_and_rename, true},
  };
  // While the pass writes (a load still reading the data file for its
  // fingerprint then), and while it syncs.
  const std::string moments[] = {"write " + std::string(kTempFileName),
                                 "sync " + std::string(kTempFileName)};
  for (const auto& moment : moments) {
    for (const auto& c : cases) {
      const std::string label = std::string(c.name) + " at " + moment;
      const auto where = fresh_ground();
      const fs::path data = where->data_path();
      fault_env faults(where->files());
      bool acted = false;
      bool done = false;
      faults.after_each_call([&](const std::string& call) {
        if (acted || call != moment) return;
        acted = true;
        done = c.act(data, theirs);
      });
      const status outcome = run(faults);
      ASSERT_TRUE(acted) << label;
      if (!done) {  // refused by the system: the pass went on
        EXPECT_TRUE(outcome.is_ok()) << label;
        EXPECT_TRUE(testing::same_bytes(where->data(), pass_.after)) << label;
        continue;
      }
      EXPECT_EQ(outcome.what(), failure::data_changed) << label;
      if (c.leaves_theirs) {
        EXPECT_TRUE(testing::same_bytes(where->data(), theirs)) << label;
      } else if (c.act == delete_it) {
        EXPECT_FALSE(fs::exists(data)) << label << ": the deletion was undone";
      } else {
        EXPECT_TRUE(testing::same_bytes(where->data(), pass_.before)) << label;
      }
      EXPECT_FALSE(where->has_temp()) << label;
    }
  }
}

std::string case_name(const ::testing::TestParamInfo<suite_param>& info) {
  return std::string(info.param.program) + "_on_" + info.param.ground +
         (info.param.backup ? "_with_backup" : "");
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, PassFaults,
                         ::testing::ValuesIn(cases_where(every_case)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(BothPrograms, PassFaultsOverAFile,
                         ::testing::ValuesIn(cases_where(over_a_file)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(BothPrograms, PassFaultsWithSecondNames,
                         ::testing::ValuesIn(cases_where(with_second_names)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(BothPrograms, PassFaultsInMemory,
                         ::testing::ValuesIn(cases_where(in_memory)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(
    BothPrograms, PassFaultsInMemoryOverAFile,
    ::testing::ValuesIn(cases_where([](const suite_param& p) {
      return in_memory(p) && over_a_file(p);
    })),
    case_name);
INSTANTIATE_TEST_SUITE_P(BothPrograms, PassFaultsOnSystem,
                         ::testing::ValuesIn(cases_where(on_system)),
                         case_name);

}  // namespace
}  // namespace kvr
