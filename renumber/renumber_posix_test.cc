// End-to-end tests of renumber that need a POSIX system: users and
// permission bits, links, resource limits, strace and a tmpfs of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <bit>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "format/cp437.h"
#include "pass/record_stream.h"
#include "platform/env.h"
#include "testing/expected_outcome.h"
#include "testing/renumber_fixture.h"

namespace kvr::renumber_testing {
namespace {

// Acting as an unprivileged user takes root and setpriv; a test run by an
// unprivileged user cannot show that root's files stay out of its reach.
#define SKIP_UNLESS_ROOT_WITH_SETPRIV()                   \
  if (::geteuid() != 0 || !testing::have_tool("setpriv")) \
  GTEST_SKIP() << "needs root and setpriv to act as an unprivileged user"

TEST_F(DataFileFolder, WriteProtectedDataFileCountsAsMissing) {
  SKIP_UNLESS_ROOT_WITH_SETPRIV();
  dir_.open_to_everyone();  // nobody may create KALVENOR.TMP here
  const bytes old_file = sample_records(3, 1);
  set_data_file(old_file);
  fs::permissions(data_path(), fs::perms::owner_read | fs::perms::group_read |
                                   fs::perms::others_read);
  const program_result result = run_unprivileged();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, banner() + "\n \xFE KALVENOR.KVR missing .. \n");
  EXPECT_TRUE(testing::same_bytes(data_file(), old_file));
  EXPECT_EQ(testing::read_file(temp_path()), "");
}

TEST_F(DataFileFolder, TempFileThatCannotBeCreatedStopsBeforeTheData) {
  SKIP_UNLESS_ROOT_WITH_SETPRIV();
  const bytes old_file = sample_records(3, 1);
  set_data_file(old_file);
  fs::permissions(data_path(), fs::perms::all);  // writable by nobody
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec |
                                   fs::perms::others_exec);
  const program_result result = run_unprivileged();
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out,
            banner() +
                "\n \xFE KALVENOR.TMP cannot be created (Permission denied)"
                " .. \n");
  EXPECT_TRUE(testing::same_bytes(data_file(), old_file));
  EXPECT_FALSE(fs::exists(temp_path()));
}

TEST_F(DataFileFolder, NewDataFileKeepsTheOldOnesPermissionsAndOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  set_data_file(sample_records(2, 5));
  fs::permissions(data_path(), fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read);
  ASSERT_EQ(::chown(data_path().c_str(), 65534, 65534), 0);

  ASSERT_EQ(run().exit_code, 0);

  struct stat info {};
  ASSERT_EQ(::stat(data_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_TRUE(
      testing::same_bytes(data_file(), renumbered(sample_records(2, 5))));
}

// Whether user `uid` (group `gid`, no other groups) may open `path` for
// reading, or for writing, as the system decides, not by its mode bits.
bool may_open(int uid, int gid, const fs::path& path, bool for_writing) {
  const std::string command =
      "setpriv --reuid=" + std::to_string(uid) +
      " --regid=" + std::to_string(gid) + " --clear-groups sh -c '" +
      (for_writing ? ": >> \"$0\"" : "head -c 1 \"$0\" >/dev/null") + "' '" +
      path.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// An extended attribute's value, read as setfattr (Linux) set it; empty
// where there is none. The tests that set one need setfattr.
std::string attribute_of(const fs::path& path, const char* name) {
#ifdef __linux__
  char value[4096];
  const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof(value));
#else
  static_cast<void>(path);
  static_cast<void>(name);
  const ssize_t size = -1;
  char value[1];
#endif
  return size < 0 ? std::string()
                  : std::string(value, static_cast<std::size_t>(size));
}

bool run_shell(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

TEST_F(DataFileFolder, NoOneGainsAccessToTheRecords) {
  SKIP_UNLESS_ROOT_WITH_SETPRIV();
  if (!testing::have_tool("setfacl") || !testing::have_tool("setfattr"))
    GTEST_SKIP() << "needs setfacl and setfattr (packages acl and attr)";
  constexpr int kUsers = 100;  // a group that the data file's owner shuts out
  // Longer than a first read of the names or of a value takes.
  const std::string long_value(1000, 'v');
  const std::string long_name = "user." + std::string(240, 'n');
  struct access {
    int uid, gid;
    bool read, write;
  };
  const struct {
    const char* name;
    std::string setup;  // run in the folder, before the pass
    std::vector<std::string> run_as;
    std::vector<access> expected;
    const char* attribute;  // user.origin's value afterwards, if any
  } cases[] = {
      {"access list on the file",
       "chown 0:100 KALVENOR.KVR && chmod 0640 KALVENOR.KVR && "
       "setfacl -m u:65534:r,g::- KALVENOR.KVR",
       {},
       {{65534, 65534, true, false}, {1234, kUsers, false, false}},
       nullptr},
      {"default list on the folder",
       "chmod 0640 KALVENOR.KVR && setfacl -d -m u:1234:rw .",
       {},
       {{1234, 1234, false, false}},
       nullptr},
      {"extended attribute",
       "chmod 0600 KALVENOR.KVR && setfattr -n user.origin -v ledger "
       "KALVENOR.KVR",
       {},
       {{65534, 65534, false, false}},
       "ledger"},
      {"long extended attributes",
       "chmod 0600 KALVENOR.KVR && setfattr -n " + long_name +
           " -v x KALVENOR.KVR && setfattr -n user.origin -v " + long_value +
           " KALVENOR.KVR",
       {},
       {{65534, 65534, false, false}},
       long_value.c_str()},
      {"owner that cannot be kept",
       "chown 0:100 KALVENOR.KVR && chmod 0606 KALVENOR.KVR",
       {"setpriv", "--reuid=4321", "--regid=4321", "--clear-groups"},
       {{1234, kUsers, false, false}, {4321, 4321, true, true}},
       nullptr},
  };
  const bytes old_file = sample_records(3, 2);
  dir_.let_everyone_through();
  for (const auto& c : cases) {
    const fs::path folder = dir_ / c.name;
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all);
    testing::write_file(folder / "KALVENOR.KVR", old_file);
    if (!run_shell("cd '" + folder.string() + "' && " + c.setup)) {
      GTEST_SKIP() << c.name << ": this file system keeps no such rights";
    }
    std::vector<std::string> command = c.run_as;
    command.emplace_back(kRenumber);
    const program_result result = testing::run_program(command, folder);
    EXPECT_EQ(result.exit_code, 0) << c.name;
    const fs::path data = folder / "KALVENOR.KVR";
    EXPECT_TRUE(
        testing::same_bytes(testing::read_file(data), renumbered(old_file)))
        << c.name;
    for (const access& who : c.expected) {
      EXPECT_EQ(may_open(who.uid, who.gid, data, false), who.read)
          << c.name << ": read by " << who.uid << ":" << who.gid;
      EXPECT_EQ(may_open(who.uid, who.gid, data, true), who.write)
          << c.name << ": write by " << who.uid << ":" << who.gid;
    }
    if (c.attribute != nullptr) {
      EXPECT_EQ(attribute_of(data, "user.origin"), c.attribute) << c.name;
    }
  }
}

TEST_F(DataFileFolder, LinkedTempFileNeverWritesThroughTheLink) {
  testing::scratch_dir elsewhere;
  const bytes precious = "someone else's file";
  testing::write_file(elsewhere / "target", precious);
  testing::write_file(dir_ / "second-name", precious);
  set_data_file(sample_records(2, 3));

  fs::create_symlink(elsewhere / "target", temp_path());
  ASSERT_EQ(run().exit_code, 0);
  EXPECT_EQ(testing::read_file(elsewhere / "target"), precious);

  fs::create_hard_link(dir_ / "second-name", temp_path());
  ASSERT_EQ(run().exit_code, 0);
  EXPECT_EQ(testing::read_file(dir_ / "second-name"), precious);
  EXPECT_TRUE(
      testing::same_bytes(data_file(), renumbered(sample_records(2, 3))));
  EXPECT_FALSE(fs::exists(temp_path()));
}

TEST_F(DataFileFolder, ClosedStandardOutputNeverReachesTheFiles) {
  set_data_file(sample_records(3, 7));
  const program_result result = testing::run_program(
      {"sh", "-c", "exec \"$0\" >&- 2>&-", kRenumber}, dir_.path());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(
      testing::same_bytes(data_file(), renumbered(sample_records(3, 7))));
}

TEST_F(DataFileFolder, FileSizeLimitIsReportedAndKeepsTheDataFile) {
  if (!testing::have_tool("prlimit"))
    GTEST_SKIP() << "prlimit is not installed";
  const bytes old_file = sample_records(400, 1);  // 180,800 bytes
  set_data_file(old_file);
  const program_result result = run({"prlimit", "--fsize=100000"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(result.out.ends_with(
      "\n \xFE KALVENOR.TMP cannot be written (File too large) .. \n"));
  EXPECT_TRUE(testing::same_bytes(data_file(), old_file));
  EXPECT_FALSE(fs::exists(temp_path()));
}

// The sanitizers' runtimes start threads of their own, which a process
// that may have no second thread cannot.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// As the only process its user may have, renumber can start no thread: the
// blocks are written, and the data file read again, in its own thread.
TEST_F(DataFileFolder, WithoutAThreadToBeHadThePassStillCompletes) {
  SKIP_UNLESS_ROOT_WITH_SETPRIV();
  if (kSanitized) GTEST_SKIP() << "the sanitizers need threads of their own";
  if (testing::under_emulator()) {
    GTEST_SKIP() << "qemu-user cannot start under a limit of one process";
  }
  if (!testing::have_tool("prlimit"))
    GTEST_SKIP() << "prlimit is not installed";
  dir_.open_to_everyone();
  const bytes old_file = sample_records(3000, 1);  // three blocks written
  set_data_file(old_file);
  ASSERT_EQ(::chown(data_path().c_str(), 65534, 65534), 0);
  const program_result result =
      run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
           "prlimit", "--nproc=1"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(testing::same_bytes(data_file(), renumbered(old_file)));
  EXPECT_FALSE(fs::exists(temp_path()));
}

// On a terminal: the screen cleared with the terminal's own sequence, the
// glyphs in the terminal's character set, or ASCII where it has none.
TEST_F(DataFileFolder, TerminalShowsGlyphsInItsOwnCharacterSet) {
  // An East Asian character set, where the box drawing, the square and √
  // are two columns wide: ASCII stand-ins keep the banner 80 columns and
  // the indicator in its place. Made here, as few systems have it.
  // Its files in this machine's byte order: under an emulator of a
  // big-endian machine, localedef is the host's.
  testing::scratch_dir locales;
  const std::string byte_order =
      std::endian::native == std::endian::big ? "--big-endian " : "";
  const bool have_euc_jp =
      std::system(("localedef " + byte_order + "-i ja_JP -f EUC-JP '" +
                   (locales / "ja_JP.EUC-JP").string() + "' >/dev/null 2>&1")
                      .c_str()) == 0;
  struct terminal_case {
    std::vector<std::string> environment;
    bytes expected_start;  // the clear sequence, if any, and the first glyph
    bytes expected_progress;
  };
  std::vector<terminal_case> cases = {
      {{"TERM=xterm", "LC_ALL=C.UTF-8"},
       "\x1b[H\x1b[2J" + bytes(19, ' ') + "\u2551",
       "\r\n \u25A0 Renumbering ...\b\b\b\u221A\u221A\u221A"
       "\b\b\b\u00BB\u00BB\u00BB"},
      {{"TERM=xterm", "LC_ALL=C"},
       "\x1b[H\x1b[2J" + bytes(19, ' ') + "|",
       "\r\n * Renumbering ...\b\b\bvvv\b\b\b>>>"},
      {{"TERM=dumb", "LC_ALL=C.UTF-8"},  // knows no way to clear the screen
       bytes(19, ' ') + "\u2551",
       "\r\n \u25A0 Renumbering ...\b\b\b\u221A\u221A\u221A"
       "\b\b\b\u00BB\u00BB\u00BB"},
  };
  if (have_euc_jp) {
    cases.push_back({{"TERM=xterm", "LC_ALL=ja_JP.EUC-JP",
                      "LOCPATH=" + locales.path().string()},
                     "\x1b[H\x1b[2J" + bytes(19, ' ') + "|",
                     "\r\n * Renumbering ...\b\b\bvvv\b\b\b>>>"});
  }
  for (const auto& c : cases) {
    set_data_file(sample_records(2, 9));
    const program_result result =
        testing::run_on_terminal({kRenumber}, dir_.path(), c.environment);
    const std::string label = c.environment[0] + " " + c.environment[1];
    EXPECT_EQ(result.exit_code, 0) << label;
    EXPECT_TRUE(result.out.starts_with(c.expected_start)) << label;
    // The terminal driver turns each line end into CR LF.
    EXPECT_NE(result.out.find(c.expected_progress), std::string::npos) << label;
    EXPECT_TRUE(
        testing::same_bytes(data_file(), renumbered(sample_records(2, 9))));
  }
}

// The lines a terminal shows after receiving `stream` (code points): text
// written at the cursor, backspace one column left, carriage return to the
// first column, line feed down one line; escape sequences change nothing
// here.
std::vector<std::u32string> screen_after(const std::u32string& stream) {
  std::vector<std::u32string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const char32_t c = stream[i];
    if (c == U'\x1b') {  // CSI: ESC [ parameters final-letter
      while (i + 1 < stream.size() &&
             !std::isalpha(
                 static_cast<int>(stream[i + 1] < 128 ? stream[i + 1] : 0))) {
        ++i;
      }
      ++i;
    } else if (c == U'\b') {
      if (column > 0) --column;
    } else if (c == U'\r') {
      column = 0;
    } else if (c == U'\n') {
      lines.emplace_back();
    } else {
      std::u32string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, U' ');
      line[column++] = c;
    }
  }
  return lines;
}

std::u32string from_utf8(const bytes& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    auto c = static_cast<char32_t>(length == 1 ? lead
                                               : lead & (0x3F >> (length - 1)));
    for (int k = 1; k < length && i + static_cast<std::size_t>(k) < text.size();
         ++k) {
      c = (c << 6) |
          (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) &
           0x3F);
    }
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// `text` as a terminal receives it: glyphs as code points, each line end
// turned into CR LF by the terminal driver.
std::u32string from_cp437(const bytes& text) {
  std::u32string out;
  for (const char c : text) {
    if (c == '\n') out.push_back(U'\r');
    out.push_back(cp437_to_unicode(static_cast<std::uint8_t>(c)));
  }
  return out;
}

TEST_F(DataFileFolder, TerminalShowsTheSameScreenWithFewerFrames) {
  constexpr int kRecords = 3000;
  set_data_file(sample_records(kRecords, 1));
  const program_result result = testing::run_on_terminal(
      {kRenumber}, dir_.path(), {"TERM=xterm", "LC_ALL=C.UTF-8"});
  ASSERT_EQ(result.exit_code, 0);
  bytes every_frame = banner() + bytes(kProgress);
  for (long n = 1; n <= kRecords; ++n) every_frame += progress_glyphs(n);
  every_frame += kCompleted;
  EXPECT_EQ(screen_after(from_utf8(result.out)),
            screen_after(from_cp437(every_frame)));
  // A frame at most every 16 ms: far fewer than one a record.
  std::size_t frames = 0;
  for (std::size_t at = result.out.find("\b\b\b"); at != bytes::npos;
       at = result.out.find("\b\b\b", at + 3)) {
    ++frames;
  }
  EXPECT_LT(frames, static_cast<std::size_t>(kRecords / 2));
}

// A pass in the background, or on a terminal that is not its controlling
// one, shows its banner and every message; only the clear and the turning
// indicator are for the foreground job of its own terminal.
TEST_F(DataFileFolder, PassOffTheForegroundStillShowsItsMessages) {
  const bytes clear = "\x1b[H\x1b[2J";  // xterm's clear sequence
  const struct {
    const char* name;
    std::string script;  // "$0" is renumber
    bool data;
    bool clears;
    bool draws_indicator;
    std::string message;    // the console's message, on the terminal
    std::string ends_with;  // what the terminal shows last
  } cases[] = {
      {"background job", "set -m; \"$0\" & wait $!; echo \"status $?\"", true,
       false, false, "Converation Completed.. \r\n",
       "Converation Completed.. \r\nstatus 0\r\n"},
      {"background job, no data file",
       "set -m; \"$0\" & wait $!; echo \"status $?\"", false, false, false,
       "KALVENOR.KVR missing .. \r\n", "add -C DIR\r\nstatus 1\r\n"},
      {"no controlling terminal (setsid)",
       "setsid -w \"$0\"; echo \"status $?\"", true, false, true,
       "Converation Completed.. \r\n",
       "Converation Completed.. \r\nstatus 0\r\n"},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove(data_path(), ignored);
    fs::remove(temp_path(), ignored);
    if (c.data) set_data_file(sample_records(3000, 1));
    const program_result result =
        testing::run_on_terminal({"sh", "-c", c.script, kRenumber}, dir_.path(),
                                 {"TERM=xterm", "LC_ALL=C.UTF-8"});
    EXPECT_TRUE(result.out.ends_with(c.ends_with)) << c.name << result.out;
    EXPECT_NE(result.out.find(c.message), bytes::npos) << c.name;
    EXPECT_NE(result.out.find("Renumber V1.10"), bytes::npos) << c.name;
    EXPECT_EQ(result.out.find(clear) != bytes::npos, c.clears) << c.name;
    EXPECT_EQ(result.out.find("\b\b\b") != bytes::npos, c.draws_indicator)
        << c.name;
    if (c.data) {
      EXPECT_TRUE(
          testing::same_bytes(data_file(), renumbered(sample_records(3000, 1))))
          << c.name;
    }
  }
}

// With the terminal's tostop set, a background pass stops as it writes its
// banner, as any program does, before it holds anything: a second pass
// meanwhile never waits for it.
TEST_F(DataFileFolder, StoppedBackgroundPassKeepsNoSecondPassWaiting) {
  set_data_file(sample_records(300, 1));
  const program_result result = testing::run_on_terminal(
      {"sh", "-c",
       "set -m; stty tostop; \"$0\" & first=$!; sleep 0.3; "
       "timeout 10 \"$0\" > /dev/null; echo \"second $?\"; "
       "kill -KILL $first",
       kRenumber},
      dir_.path(), {"TERM=xterm", "LC_ALL=C.UTF-8"});
  EXPECT_TRUE(result.out.ends_with("second 0\r\n")) << result.out;
  EXPECT_TRUE(
      testing::same_bytes(data_file(), renumbered(sample_records(300, 1))));
  EXPECT_FALSE(fs::exists(temp_path()));
}

// --- Failures and crashes injected with strace ------------------------------

class RenumberUnderStrace : public DataFileFolder {
 protected:
  void SetUp() override {
    if (const std::string why = testing::why_strace_cannot_trace();
        !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  // Runs renumber under strace with `filters`; "@TMP" and "@KVR" stand for
  // the absolute paths of the two files (strace matches descriptors by
  // them), and each call named has every name an architecture gives it.
  program_result run_traced(const std::vector<std::string>& filters) const {
    // -f: the temporary file is written on a thread of its own (pwrite64).
    std::vector<std::string> command = {"strace", "-f", "-o", "/dev/null"};
    for (const std::string& filter : filters) {
      if (filter == "@TMP") {
        command.push_back(temp_path().string());
      } else if (filter == "@KVR") {
        command.push_back(data_path().string());
      } else {
        command.push_back(testing::with_every_name(filter));
      }
    }
    return run(command);
  }
};

TEST_F(RenumberUnderStrace, EveryFailingStepKeepsTheDataFileExactly) {
  using testing::call_action;
  using testing::call_subject;
  const struct {
    std::vector<std::string> filters;
    testing::failing_call step;
    int error;
  } cases[] = {
      {{"-P", "@KVR", "-e", "inject=read:error=EIO:when=2"},
       {call_subject::data, call_action::read},
       EIO},
      {{"-P", "@TMP", "-e", "inject=pwrite64:error=ENOSPC:when=2"},
       {call_subject::temp, call_action::write},
       ENOSPC},
      {{"-P", "@TMP", "-e", "inject=pwrite64:error=EDQUOT:when=1"},
       {call_subject::temp, call_action::write},
       EDQUOT},
      {{"-P", "@TMP", "-e", "inject=pwrite64:error=EIO:when=3"},
       {call_subject::temp, call_action::write},
       EIO},
      {{"-P", "@TMP", "-e", "inject=fchmod:error=EPERM"},
       {call_subject::temp, call_action::set_mode},
       EPERM},
      {{"-P", "@TMP", "-e", "inject=fsync:error=EIO"},
       {call_subject::temp, call_action::sync},
       EIO},
      {{"-e", "inject=rename:error=EXDEV"},
       {call_subject::data, call_action::rename},
       EXDEV},
      {{"-e", "inject=rename:error=EACCES"},
       {call_subject::data, call_action::rename},
       EACCES},
  };
  const bytes old_file = sample_records(3000, 1);  // several I/O blocks
  for (const auto& c : cases) {
    set_data_file(old_file);
    const program_result result = run_traced(c.filters);
    const std::string label = c.filters.back();
    const std::string message = testing::expected_message(
        testing::expected_failure(c.step), std::strerror(c.error));
    ASSERT_FALSE(message.empty()) << label;
    EXPECT_EQ(result.exit_code, 2) << label;
    EXPECT_TRUE(result.out.ends_with(message))
        << label << ": "
        << result.out.substr(result.out.size() > 80 ? result.out.size() - 80
                                                    : 0);
    EXPECT_EQ(result.out.find("Completed"), std::string::npos) << label;
    EXPECT_TRUE(testing::same_bytes(data_file(), old_file)) << label;
    EXPECT_FALSE(fs::exists(temp_path())) << label;
  }
}

// The new file's blocks are written on a thread of their own; a failed
// write still ends the pass at once, as when the pass wrote them itself:
// no later block is written and no further record read.
TEST_F(RenumberUnderStrace, FailedWriteStopsTheWritesAtOnce) {
  const bytes old_file = sample_records(6000, 1);  // six blocks
  set_data_file(old_file);
  const fs::path trace = dir_ / ".trace";
  const program_result result =
      run({"strace", "-f", "-o", trace.string(), "-e", "trace=pwrite64,read",
           "-P", temp_path().string(), "-P", data_path().string(), "-e",
           "inject=pwrite64:error=ENOSPC:when=1"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(testing::same_bytes(data_file(), old_file));
  const bytes calls = testing::read_file(trace);
  std::size_t writes = 0;
  std::size_t reads_after = 0;
  bool failed = false;
  std::istringstream lines(calls);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("pwrite64(") != std::string::npos) {
      ++writes;
      failed = true;
    } else if (failed && line.find("read(") != std::string::npos) {
      ++reads_after;
    }
  }
  EXPECT_EQ(writes, 1u) << calls;
  // The block being filled as the failure came in may still be read (a
  // block of the ring, its records read kRecordInputBlock at a time), and
  // the read in flight.
  constexpr std::size_t kBlockBeingFilled =
      2 * platform::kIoBlockSize / record_writer::kBlocks;
  EXPECT_LE(reads_after, kBlockBeingFilled / io_buffers::kRecordInputBlock + 1)
      << calls;
}

TEST_F(RenumberUnderStrace, KillAtAnyStepLeavesTheOldOrTheNewFile) {
  const bytes old_file = sample_records(3000, 1);
  const bytes new_file = renumbered(old_file);
  const std::vector<std::string> kill_points[] = {
      {"-P", "@TMP", "-e", "inject=pwrite64:signal=SIGKILL:when=1"},
      {"-P", "@TMP", "-e", "inject=pwrite64:signal=SIGKILL:when=3"},
      {"-P", "@KVR", "-e", "inject=read:signal=SIGKILL:when=2"},
      {"-P", "@TMP", "-e", "inject=fsync:signal=SIGKILL"},
      {"-P", "@TMP", "-e", "inject=fchmod:signal=SIGKILL"},
      {"-e", "inject=rename:signal=SIGKILL"},
      {"-e", "inject=fsync:signal=SIGKILL:when=2"},  // the folder, after
      {"-e", "inject=exit_group:signal=SIGKILL"},
  };
  for (const auto& filters : kill_points) {
    set_data_file(old_file);
    const program_result killed = run_traced(filters);
    EXPECT_NE(killed.exit_code, 0) << filters.back();
    const bytes left = data_file();
    EXPECT_TRUE(left == old_file || left == new_file) << filters.back();
    // The next run completes normally from whatever was left.
    const program_result next = run();
    EXPECT_EQ(next.exit_code, 0) << filters.back();
    EXPECT_TRUE(testing::same_bytes(data_file(), new_file)) << filters.back();
    EXPECT_FALSE(fs::exists(temp_path())) << filters.back();
  }
}

TEST_F(RenumberUnderStrace, InterruptBeforeTheRenameKeepsTheDataFile) {
  const bytes old_file = sample_records(3000, 1);
  const struct {
    std::vector<std::string> filters;
    int signal_number;
  } cases[] = {
      // strace sends the signal to the thread that makes the call. The
      // writer thread blocks these signals, as every helper thread does
      // (the pass's own thread handles them), so they come at calls of
      // the pass's thread.
      {{"-P", "@KVR", "-e", "inject=read:signal=SIGINT:when=3"}, SIGINT},
      {{"-P", "@KVR", "-e", "inject=read:signal=SIGTERM:when=2"}, SIGTERM},
      {{"-P", "@TMP", "-e", "inject=fsync:signal=SIGHUP"}, SIGHUP},
      {{"-P", "@TMP", "-e", "inject=fchmod:signal=SIGINT"}, SIGINT},
      {{"-P", "@KVR", "-e", "inject=read:signal=SIGQUIT:when=4"}, SIGQUIT},
  };
  for (const auto& c : cases) {
    set_data_file(old_file);
    const program_result result = run_traced(c.filters);
    const std::string label = c.filters.back();
    // strace ends itself by the signal that ended the program.
    EXPECT_EQ(result.term_signal, c.signal_number) << label;
    EXPECT_TRUE(testing::same_bytes(data_file(), old_file)) << label;
    EXPECT_FALSE(fs::exists(temp_path())) << label;
    EXPECT_EQ(result.out.find("Completed"), std::string::npos) << label;
  }
}

TEST_F(RenumberUnderStrace, HangUpIgnoredByNohupLetsThePassComplete) {
  const bytes old_file = sample_records(3000, 1);
  set_data_file(old_file);
  const program_result result = run_traced(
      {"-P", "@TMP", "-e", "inject=pwrite64:signal=SIGHUP:when=2", "nohup"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(testing::same_bytes(data_file(), renumbered(old_file)));
  EXPECT_FALSE(fs::exists(temp_path()));
}

TEST_F(RenumberUnderStrace, InterruptAfterTheRenameKeepsTheNewFile) {
  const bytes old_file = sample_records(300, 1);
  set_data_file(old_file);
  const program_result result =
      run_traced({"-e", "inject=rename:signal=SIGTERM"});
  EXPECT_EQ(result.term_signal, SIGTERM);
  EXPECT_TRUE(testing::same_bytes(data_file(), renumbered(old_file)));
  EXPECT_FALSE(fs::exists(temp_path()));
}

// A small file system of its own, mounted for the test; needs root.
class RenumberOnFullDisk : public DataFileFolder {
 protected:
  void SetUp() override {
    remove_stale_mounts();
    const std::string mount = "mount -t tmpfs -o size=1m kvr-test " +
                              dir_.path().string() + " 2>/dev/null";
    if (::geteuid() != 0 || std::system(mount.c_str()) != 0) {
      GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      const std::string umount = "umount " + dir_.path().string();
      EXPECT_EQ(std::system(umount.c_str()), 0);
    }
  }
  // A run killed midway leaves its tmpfs mounted: the next run detaches it
  // (lazily, in case something still has it open).
  static void remove_stale_mounts() {
    std::ifstream mounts("/proc/mounts");
    for (std::string line; std::getline(mounts, line);) {
      if (!line.starts_with("kvr-test ")) continue;
      const std::size_t end = line.find(' ', 9);
      const std::string point = line.substr(9, end - 9);
      if (!fs::exists(point)) continue;
      // One that cannot be unmounted stays for the next run to try.
      const int unmounted = std::system(("umount -l '" + point + "'").c_str());
      static_cast<void>(unmounted);
    }
  }
  bool mounted_ = false;
};

TEST_F(RenumberOnFullDisk, FullDiskIsReportedAndKeepsTheDataFile) {
  const bytes old_file = sample_records(1500, 1);  // 678,000 bytes of 1 MiB
  set_data_file(old_file);
  const program_result result = run();
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(
      result.out.ends_with("\n \xFE KALVENOR.TMP cannot be written (No space "
                           "left on device) .. \n"));
  EXPECT_TRUE(testing::same_bytes(data_file(), old_file));
  EXPECT_FALSE(fs::exists(temp_path()));
  // With room again, the same file goes through.
  fs::remove(dir_ / "KALVENOR.KVR");
  set_data_file(sample_records(1000, 1));
  EXPECT_EQ(run().exit_code, 0);
  EXPECT_TRUE(
      testing::same_bytes(data_file(), renumbered(sample_records(1000, 1))));
}

}  // namespace
}  // namespace kvr::renumber_testing
