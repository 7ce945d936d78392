// End-to-end tests of a pass beside hostile or careless actors: another
// user's run in a folder the pass cannot lock, a KALVENOR.TMP that another
// run or user holds, other programs' locks and writers, and links planted
// in shared sticky folders. POSIX only (second users, strace, leases).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/renumber_fixture.h"

namespace kvr::renumber_testing {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr uid_t kSecondUser = 65533;

std::vector<std::string> as_user(uid_t uid) {
  return {"setpriv", "--reuid=" + std::to_string(uid),
          "--regid=" + std::to_string(uid), "--clear-groups"};
}

bytes in_use_message() { return "\n \xFE KALVENOR.KVR is in use .. \n"; }
bytes missing_message() { return "\n \xFE KALVENOR.KVR missing .. \n"; }
bytes changed_message() {
  return "\n \xFE KALVENOR.KVR was changed during the pass .. \n";
}

// Opens `data` for writing and locks the whole of it for writing with
// `command` (F_SETLK, F_OFD_SETLK); answers the descriptor, or -1 where
// the lock was refused.
int lock_for_writing(const fs::path& data, int command) {
  const int fd = ::open(data.c_str(), O_RDWR);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fd >= 0 && ::fcntl(fd, command, &whole) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Another program saves a record into `data` (five bytes at offset 100),
// as an application does beside a pass; answers what the file then holds,
// or nothing where it could not be opened or written.
std::optional<bytes> save_their_record(const fs::path& data,
                                       const bytes& before) {
  const int writer = ::open(data.c_str(), O_WRONLY);
  if (writer < 0) return std::nullopt;
  const bool written = ::pwrite(writer, "THEIR", 5, 100) == 5;
  ::close(writer);
  if (!written) return std::nullopt;
  bytes theirs = before;
  theirs.replace(100, 5, "THEIR");
  return theirs;
}

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

class OtherActors : public DataFileFolder {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !testing::have_tool("setpriv"))
      GTEST_SKIP() << "needs root and setpriv to act as other users";
    if (const std::string why = testing::why_strace_cannot_trace();
        !why.empty()) {
      GTEST_SKIP() << why;
    }
  }

  // Starts renumber under strace as `user`, held for 1.5 s as it syncs the
  // temporary file (or at the first call named `held_call`, in any
  // thread), and waits until that file is written in full.
  // `inner` comes between strace and the program (a wrapper that sets up
  // the process it starts).
  std::unique_ptr<testing::running_program> start_held_at_sync(
      std::size_t temp_size, const std::vector<std::string>& user = {},
      const fs::path& folder = {}, const std::string& held_call = "fsync",
      const std::vector<std::string>& inner = {},
      const std::vector<std::string>& options = {},
      const std::string& held_too = "") {
    const fs::path where = folder.empty() ? dir_.path() : folder;
    std::vector<std::string> command = user;
    // Only the calls on the pass's files count (the dynamic loader reads
    // with pread64 too).
    for (const std::string& part :
         {std::string("strace"), std::string("-f"), std::string("-o"),
          std::string("/dev/null"), std::string("-P"),
          (where / "KALVENOR.KVR").string(), std::string("-P"),
          (where / "KALVENOR.TMP").string(), std::string("-P"),
          (where / "KALVENOR.BKT").string(), std::string("-e"),
          "inject=" + held_call + ":delay_enter=1500000:when=1"}) {
      command.push_back(part);
    }
    if (!held_too.empty()) {
      command.insert(command.end(), {"-e", "inject=" + held_too +
                                               ":delay_enter=1500000:when=1"});
    }
    command.insert(command.end(), inner.begin(), inner.end());
    command.push_back(kRenumber);
    command.insert(command.end(), options.begin(), options.end());
    auto started = std::make_unique<testing::running_program>(command, where);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::error_code ignored;
    while (fs::file_size(where / "KALVENOR.TMP", ignored) != temp_size ||
           ignored) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the pass never wrote its temporary file";
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    return started;
  }
};

// --- KALVENOR.TMP: nobody takes it from the run that holds it ------------

TEST_F(OtherActors, MissingRunOfAnotherUserLeavesAPassWithoutFolderLockAlone) {
  // Writable by all, readable by its owner only: the pass's user cannot
  // open the folder to lock it.
  fs::permissions(dir_.path(), static_cast<fs::perms>(0773));
  const bytes old_file = sample_records(3000, 9);
  set_data_file(old_file);
  ASSERT_EQ(::chown(data_path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(data_path().c_str(), 0644), 0);
  auto pass = start_held_at_sync(old_file.size(), as_user(kNobody));
  // To the second user the data file is not writable: "missing".
  const program_result refused = run(as_user(kSecondUser));
  const program_result running = pass->wait();
  EXPECT_EQ(running.exit_code, 0) << running.out;
  EXPECT_TRUE(running.out.ends_with(kCompleted));
  EXPECT_TRUE(testing::same_bytes(data_file(), renumbered(old_file)));
  EXPECT_FALSE(fs::exists(temp_path()));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.out.ends_with(missing_message()));
  EXPECT_TRUE(has(refused.err, "KALVENOR.TMP")) << refused.err;
}

TEST_F(OtherActors, TempFileIsRemovedOnlyWhenNoRunHoldsIt) {
  fs::permissions(dir_.path(), fs::perms::all);
  const bytes old_file = sample_records(20, 4);
  const bytes stale = "left by a run that died";
  const struct {
    const char* name;
    bool held;    // another run holds it locked
    uid_t owner;  // its owner, mode 0600
    bool data;    // a data file is there
    int exit_code;
    bool temp_kept;   // the existing KALVENOR.TMP is left as it was
    const char* err;  // what standard error must mention
  } cases[] = {
      {"stale, the pass's own user's", false, kNobody, true, 0, false, ""},
      {"held by another run", true, kNobody, true, 2, true, "in use"},
      {"another user's, unreadable", false, kSecondUser, true, 2, true,
       "cannot be opened"},
      {"held, data file missing", true, kNobody, false, 1, true, "in use"},
      {"another user's, data file missing", false, kSecondUser, false, 1, true,
       "cannot be opened"},
      // It may hold the only copy of the records: kept, and how to take it
      // back is said.
      {"stale, data file missing", false, kNobody, false, 1, true,
       "may be the only copy"},
  };
  for (const auto& c : cases) {
    fs::remove(data_path());
    fs::remove(temp_path());
    if (c.data) {
      set_data_file(old_file);
      ASSERT_EQ(::chown(data_path().c_str(), kNobody, kNobody), 0);
    }
    testing::write_file(temp_path(), stale);
    ASSERT_EQ(::chown(temp_path().c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(temp_path().c_str(), 0600), 0);
    const int holder = ::open(temp_path().c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    if (c.held) {
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    const program_result result = run(as_user(kNobody));
    ::close(holder);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << result.out;
    EXPECT_EQ(
        fs::exists(temp_path()) && testing::read_file(temp_path()) == stale,
        c.temp_kept)
        << c.name;
    EXPECT_TRUE(has(result.err, c.err)) << c.name << ": " << result.err;
    if (c.data) {
      EXPECT_TRUE(testing::same_bytes(
          data_file(), c.exit_code == 0 ? renumbered(old_file) : old_file))
          << c.name;
    }
    if (c.exit_code == 0) {
      EXPECT_FALSE(fs::exists(temp_path())) << c.name;
    }
    if (c.exit_code == 1 && !c.temp_kept) {
      EXPECT_TRUE(testing::read_file(temp_path()).empty()) << c.name;
    }
  }
}

// --- Other programs' locks and writers ----------------------------------

TEST_F(OtherActors, AnotherProgramsLockOrWriterMakesThePassRefuse) {
  const bytes old_file = sample_records(20, 4);
  const struct {
    const char* name;
    int (*hold)(const fs::path& data);  // answers the descriptor to close
  } cases[] = {
      {"a record lock (fcntl, as lockf and Wine take)",
       [](const fs::path& data) { return lock_for_writing(data, F_SETLK); }},
      {"an open-file-description lock",
       [](const fs::path& data) {
         return lock_for_writing(data, F_OFD_SETLK);
       }},
      {"open for writing",
       [](const fs::path& data) { return ::open(data.c_str(), O_WRONLY); }},
  };
  for (const auto& c : cases) {
    set_data_file(old_file);
    // Run in a child so that the lock is another process's.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      const int fd = c.hold(data_path());
      const char answer = fd >= 0 ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y') << c.name;
    const program_result result = run();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(result.exit_code, 2) << c.name;
    EXPECT_TRUE(result.out.ends_with(in_use_message())) << c.name;
    EXPECT_TRUE(testing::same_bytes(data_file(), old_file)) << c.name;
    EXPECT_FALSE(fs::exists(temp_path())) << c.name;
  }
}

TEST_F(OtherActors, ProgramOpeningTheFileForWritingDuringThePassIsSeen) {
  const bytes old_file = sample_records(3000, 5);
  set_data_file(old_file);
  auto pass = start_held_at_sync(old_file.size());
  // Waits while the lease is given up, then writes nothing: opening the
  // file for writing is enough to be seen.
  const int writer = ::open(data_path().c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ::close(writer);
  const program_result result = pass->wait();
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(result.out.ends_with(changed_message()));
  EXPECT_TRUE(testing::same_bytes(data_file(), old_file));
  EXPECT_FALSE(fs::exists(temp_path()));
  // Other programs may still lock the file for reading beside a pass, and
  // are kept from locking it for writing.
}

TEST_F(OtherActors, RecordLockForWritingIsRefusedWhileAPassRuns) {
  const bytes old_file = sample_records(3000, 5);
  set_data_file(old_file);
  // The lock's own open for writing waits for the pass to give up its
  // lease, which it does once the sync is let go; the pass then finds the
  // file changed, and is held again as it closes KALVENOR.TMP, still
  // holding the data file, so that the lock is tried while the pass runs.
  auto pass =
      start_held_at_sync(old_file.size(), {}, {}, "fsync", {}, {}, "close");
  const int fd = lock_for_writing(data_path(), F_SETLK);
  EXPECT_LT(fd, 0) << "the pass is not seen";
  // Its open for writing is seen too.
  const int writer = ::open(data_path().c_str(), O_RDWR);
  ::close(writer);
  if (fd >= 0) ::close(fd);
  const program_result result = pass->wait();
  EXPECT_TRUE(result.out.ends_with(changed_message()));
  EXPECT_TRUE(testing::same_bytes(data_file(), old_file));
}

// The bytes of `data` a traced run read (strace's record of its read and
// pread64 calls on that file alone).
std::uint64_t bytes_read_of(const fs::path& trace) {
  std::uint64_t total = 0;
  std::istringstream lines(testing::read_file(trace));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.rfind(" = ");
    if (equals == std::string::npos || !has(line, "read")) continue;
    const long long got = std::atoll(line.c_str() + equals + 3);
    if (got > 0) total += static_cast<std::uint64_t>(got);
  }
  return total;
}

// Where the system vouches that nobody opened the data file for writing
// (its read lease held from the start to the end), the pass reads it once;
// a writer during the pass breaks the lease, and is caught by that (the
// tests above). Without a lease the data file is read again at the end
// (the exFAT test below).
TEST_F(OtherActors, DataFileIsReadOnceWhileItsLeaseHolds) {
  const bytes old_file = sample_records(3000, 5);
  set_data_file(old_file);
  const fs::path trace = dir_ / ".trace";
  const program_result result =
      run({"strace", "-f", "-o", trace.string(), "-P", data_path().string(),
           "-e", "trace=read,pread64"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(testing::same_bytes(data_file(), renumbered(old_file)));
  EXPECT_EQ(bytes_read_of(trace), old_file.size());
  fs::remove(trace);
}

// --- File systems whose times are coarse --------------------------------

// exFAT keeps times to the second or two (as FAT and many network file
// systems do): a same-size write during the pass changes neither the size
// nor any time the pass can see. Run by a user who gets no lease on the
// file (exFAT shows every file as root's), only the bytes read again can.
TEST_F(OtherActors, SameSizeWriteOnExfatIsSeen) {
  testing::fuse_stick stick(testing::fuse_stick::format::exfat);
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT image could be mounted";
  const fs::path data = stick.path() / "KALVENOR.KVR";
  const bytes old_file = sample_records(3000, 5);
  testing::write_file(data, old_file);
  // Held as it begins to read the file again, beside the final sync.
  auto pass = start_held_at_sync(old_file.size(), as_user(kNobody),
                                 stick.path(), "pread64");
  const std::optional<bytes> theirs = save_their_record(data, old_file);
  ASSERT_TRUE(theirs.has_value());
  const program_result result = pass->wait();
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(result.out.ends_with(changed_message()));
  EXPECT_TRUE(testing::same_bytes(testing::read_file(data), *theirs));
  EXPECT_FALSE(fs::exists(stick.path() / "KALVENOR.TMP"));
  EXPECT_TRUE(has(result.err, "cannot watch")) << result.err;
}

// --- KALVENOR.TMP opened by another program -----------------------------

// The DOS programs open KALVENOR.TMP with fopen("w+b"): beside a pass, that
// empties it while the pass writes. The pass never renames a KALVENOR.TMP
// whose bytes are not the ones it wrote, and leaves it as it is (it may be
// the other program's now); one that is only read is no change.
TEST_F(OtherActors, TempFileRewrittenByAnotherProgramIsNeverRenamed) {
  const bytes old_file = sample_records(3000, 5);
  const struct {
    const char* name;
    int flags;
    bool exfat;
  } cases[] = {
      {"emptied and written", O_WRONLY | O_TRUNC, false},
      {"only read", O_RDONLY, false},
      {"emptied and written by another user on exFAT", O_WRONLY | O_TRUNC,
       true},
  };
  for (const auto& c : cases) {
    std::unique_ptr<testing::fuse_stick> stick;
    fs::path folder = dir_.path();
    if (c.exfat) {
      stick = std::make_unique<testing::fuse_stick>(
          testing::fuse_stick::format::exfat);
      if (!stick->mounted()) continue;
      folder = stick->path();
    }
    testing::write_file(folder / "KALVENOR.KVR", old_file);
    auto pass = start_held_at_sync(old_file.size(), {}, folder);
    const fs::path temp = folder / "KALVENOR.TMP";
    std::string opener;
    if (c.exfat) {
      // Every file of an exFAT stick is open to every user.
      opener = "setpriv --reuid=65533 --regid=65533 --clear-groups ";
    }
    const bool writes = (c.flags & O_WRONLY) != 0;
    const program_result other = testing::run_program(
        {"sh", "-c",
         opener + (writes ? "sh -c 'printf THEIRS > KALVENOR.TMP'"
                          : "sh -c 'cat KALVENOR.TMP > /dev/null'")},
        folder);
    EXPECT_EQ(other.exit_code, 0) << c.name << other.err;
    const program_result result = pass->wait();
    if (writes) {
      EXPECT_EQ(result.exit_code, 2) << c.name;
      EXPECT_TRUE(result.out.ends_with(changed_message())) << c.name;
      EXPECT_TRUE(testing::same_bytes(
          testing::read_file(folder / "KALVENOR.KVR"), old_file))
          << c.name;
      EXPECT_EQ(testing::read_file(temp), "THEIRS") << c.name;
      EXPECT_TRUE(has(result.err, "KALVENOR.TMP")) << c.name << result.err;
    } else {
      EXPECT_EQ(result.exit_code, 0) << c.name << result.err;
      EXPECT_TRUE(testing::same_bytes(
          testing::read_file(folder / "KALVENOR.KVR"), renumbered(old_file)))
          << c.name;
      EXPECT_FALSE(fs::exists(temp)) << c.name;
    }
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
}

// A parent may hand a mask that blocks SIGIO on: the pass unblocks it (and
// asks the lease's state before the rename in any case), so a program that
// opens the data file for writing is neither kept waiting nor missed.
TEST_F(OtherActors, WriterIsSeenWhenThePassStartsWithSigioBlocked) {
  if (!testing::have_tool("python3")) GTEST_SKIP() << "needs python3";
  const bytes old_file = sample_records(3000, 5);
  set_data_file(old_file);
  auto pass = start_held_at_sync(
      old_file.size(), {}, {}, "fsync",
      {"python3", "-c",
       "import os, signal, sys; "
       "signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGIO]); "
       "os.execv(sys.argv[1], sys.argv[1:])"});
  const auto started = std::chrono::steady_clock::now();
  const std::optional<bytes> theirs = save_their_record(data_path(), old_file);
  ASSERT_TRUE(theirs.has_value());
  // Not the whole lease-break time (45 s by default).
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  const program_result result = pass->wait();
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(result.out.ends_with(changed_message()));
  EXPECT_TRUE(testing::same_bytes(data_file(), *theirs));
}

// The last look before the replace comes after the backup: a program that
// opens the data file for writing while the backup takes its name is seen.
TEST_F(OtherActors, WriterWhileTheBackupTakesItsNameIsSeen) {
  // Through a link to another folder the pass names its files by absolute
  // paths, which strace -P matches in the rename's own arguments.
  const fs::path data_folder = fs::canonical(dir_.path()) / "data";
  fs::create_directory(data_folder);
  const fs::path data = data_folder / "KALVENOR.KVR";
  const bytes old_file = sample_records(3000, 5);
  testing::write_file(data, old_file);
  fs::create_symlink(data, data_path());
  const fs::path backup_temp = data_folder / "KALVENOR.BKT";
  testing::running_program pass(
      {"strace", "-f", "-o", "/dev/null", "-P", backup_temp.string(), "-e",
       "inject=rename:delay_enter=1500000:when=1", kRenumber, "--backup"},
      dir_.path());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(backup_temp) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(fs::exists(backup_temp));
  // Well inside the held rename, after the backup's own last look.
  std::this_thread::sleep_for(300ms);
  const std::optional<bytes> theirs = save_their_record(data, old_file);
  ASSERT_TRUE(theirs.has_value());
  const program_result result = pass.wait();
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_TRUE(result.out.ends_with(changed_message())) << result.out;
  EXPECT_TRUE(testing::same_bytes(testing::read_file(data), *theirs));
  EXPECT_FALSE(fs::exists(data_folder / "KALVENOR.TMP"));
}

// On exFAT there are no second names: the backup is a copy, made after the
// pass read the data file. A record another program saves while it is
// copied lands in the data file, and the pass ends as changed.
TEST_F(OtherActors, WriteDuringTheBackupCopyOnExfatIsKept) {
  testing::fuse_stick stick(testing::fuse_stick::format::exfat);
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT image could be mounted";
  const fs::path data = stick.path() / "KALVENOR.KVR";
  const bytes old_file = sample_records(3000, 5);
  testing::write_file(data, old_file);
  // Held as the copy's first block is written.
  auto pass = start_held_at_sync(old_file.size(), {}, stick.path(), "write", {},
                                 {"--backup"});
  // The copy has begun once its file is there: after the pass's last look
  // at the data file.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(stick.path() / "KALVENOR.BKT") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(fs::exists(stick.path() / "KALVENOR.BKT"));
  const std::optional<bytes> theirs = save_their_record(data, old_file);
  ASSERT_TRUE(theirs.has_value());
  const program_result result = pass->wait();
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_TRUE(result.out.ends_with(changed_message())) << result.out;
  EXPECT_TRUE(testing::same_bytes(testing::read_file(data), *theirs));
  EXPECT_FALSE(fs::exists(stick.path() / "KALVENOR.BAK"));
  EXPECT_FALSE(fs::exists(stick.path() / "KALVENOR.BKT"));
}

// --- Links planted in shared folders ------------------------------------

TEST_F(OtherActors, LinkAnotherUserPlantedInAStickyFolderIsNotFollowed) {
  dir_.let_everyone_through();
  const fs::path shared = dir_ / "shared";
  const fs::path victim_folder = dir_ / "victim";
  fs::create_directory(shared);
  fs::create_directory(victim_folder);
  fs::permissions(shared, static_cast<fs::perms>(01777));
  fs::permissions(victim_folder, static_cast<fs::perms>(0777));
  const fs::path victim = victim_folder / "KALVENOR.KVR";
  const bytes old_file = sample_records(20, 4);
  const fs::path link = shared / "KALVENOR.KVR";
  const struct {
    const char* name;
    uid_t link_owner;
    std::vector<std::string> runner;  // empty: root
    bool followed;
  } cases[] = {
      {"another user's link, run as a third user", kSecondUser,
       as_user(kNobody), false},
      {"another user's link, run as root", kSecondUser, {}, false},
      {"the runner's own link", kNobody, as_user(kNobody), true},
      {"the folder owner's link", 0, as_user(kNobody), true},
  };
  for (const auto& c : cases) {
    testing::write_file(victim, old_file);
    ASSERT_EQ(::chown(victim.c_str(), kNobody, kNobody), 0);
    fs::remove(link);
    fs::create_symlink(victim, link);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    std::vector<std::string> command = c.runner;
    command.push_back(kRenumber);
    const program_result result = testing::run_program(command, shared);
    if (c.followed) {
      EXPECT_EQ(result.exit_code, 0) << c.name << result.out;
      EXPECT_TRUE(
          testing::same_bytes(testing::read_file(victim), renumbered(old_file)))
          << c.name;
    } else {
      EXPECT_EQ(result.exit_code, 1) << c.name;
      EXPECT_TRUE(result.out.ends_with(missing_message())) << c.name;
      EXPECT_TRUE(has(result.err, "shared folder")) << c.name << result.err;
      EXPECT_TRUE(testing::same_bytes(testing::read_file(victim), old_file))
          << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    EXPECT_FALSE(fs::exists(victim_folder / "KALVENOR.TMP")) << c.name;
    fs::remove(shared / "KALVENOR.TMP");
  }
}

}  // namespace
}  // namespace kvr::renumber_testing
