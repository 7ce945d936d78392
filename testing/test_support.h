// Helpers for the tests: scratch folders, whole-file reads and writes,
// records built field by field, a console that captures what it is shown,
// and running a built program the way a user does.

#ifndef KVR_TESTING_TEST_SUPPORT_H_
#define KVR_TESTING_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.h"
#include "format/data_record.h"
#include "pass/load.h"
#include "pass/rewrite.h"
#include "platform/console_device.h"
#include "platform/env.h"
#include "platform/status.h"

namespace kvr::testing {

using bytes = std::string;  // file and console contents, byte for byte

// A fresh, empty folder that only its owner may use, removed with
// everything in it when destroyed.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  // For a test that runs a second user here: every user may create files in
  // the folder (mode 0777).
  void open_to_everyone() const;
  // For a test whose second user works in a folder below: every user may
  // pass through, but not list or change it (mode 0711).
  void let_everyone_through() const;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// The platform's text-mode line end, as the programs write it.
#ifdef _WIN32
inline constexpr std::string_view kPlatformLineEnd = "\r\n";
#else
inline constexpr std::string_view kPlatformLineEnd = "\n";
#endif
// `text` with each "\n" turned into the platform's line end.
bytes with_platform_line_ends(std::string_view text);

bytes read_file(const std::filesystem::path& path);

// Whether two file contents are the same; on a difference, says where,
// rather than printing megabytes.
::testing::AssertionResult same_bytes(const bytes& actual,
                                      const bytes& expected);
void write_file(const std::filesystem::path& path, std::string_view content);

// Puts `text` and a NUL at the start of field `f` of a record image.
void put_string(std::string& record, const field& f, std::string_view text);
// Puts `content` at the start of field `f` as it is, with no NUL added.
void put_bytes(std::string& record, const field& f, std::string_view content);
// The two bytes of a 16-bit little-endian record number.
bytes number_bytes(std::int16_t number);
bytes data_record_image(std::int16_t number);  // all string fields empty
// The folder's entries and their bytes ("(folder)" for a folder), for
// comparing a folder before and after a run.
std::map<std::string, bytes> folder_listing(
    const std::filesystem::path& folder);

// Records of a layout (`fields`, `size` bytes each) that CSV and JSON must
// take care with (quotes, commas, line ends, control bytes, the high half,
// full fields), then 200 records of random bytes.
bytes tricky_records(std::span<const field> fields, std::size_t size);
// A current-layout record numbered `number` whose text fields hold every
// byte from 0x01 to 0xFF, 64 each: every code page 437 character.
bytes every_character_record(std::int16_t number);
// A current-layout record of cells a spreadsheet would take for numbers,
// dates, formulas and truth values ("0042", "1/2", "=1+1", "TRUE", ...).
bytes lookalike_record(std::int16_t number);
// The data file a dump of `content` loaded back gives: each string
// field's bytes up to its first NUL, then zeros (a dump does not show what
// lies behind a NUL).
bytes with_zeros_behind_nuls(bytes content);
// A record of the earlier layout, all string fields empty.
bytes old_data_record_image(std::int16_t number);

// The header row kvr-dump writes and kvr-load reads, as literal bytes:
// written out here, not made by the code under test.
inline constexpr std::string_view kCsvHeader =
    "number,lead1,lead2,lead3,lead4,lead5,text1,text2,text3,text4,tail1,"
    "tail2,tail3,tail4\r\n";

// The four banner lines with `title` ("Renumber V1.10"), as the literal
// bytes a user's screen receives: written out here, not made by the code
// under test.
bytes golden_banner(std::string_view title);

// A console that keeps what it is shown.
class captured_console final : public platform::console_device {
 public:
  void clear_screen() override { ++clears; }
  void write(std::string_view text) override { shown += text; }
  void flush() override {}
  void note(std::string_view line) override { notes += line; }

  int clears = 0;
  bytes shown;
  bytes notes;  // what went to standard error
};

// Runs the rewrite pass in this process on the system's files of a fresh
// folder, with a console that keeps what it is shown.
class pass_fixture : public ::testing::Test {
 protected:
  pass_fixture()
      : files_(
            platform::make_system_env(stop_request(), dir_.path().string())) {}

  status run_pass(const pass_profile& profile) {
    console screen(device_);
    return rewrite_pass(profile, *files_, screen);
  }
  bytes data_file() const { return read_file(dir_ / kDataFileName); }
  void set_data_file(const bytes& content) const {
    write_file(dir_ / kDataFileName, content);
  }
  bool temp_file_exists() const {
    return std::filesystem::exists(dir_ / kTempFileName);
  }

  scratch_dir dir_;
  std::unique_ptr<platform::env> files_;
  captured_console device_;
};

struct program_result {
  int exit_code = -1;   // -1 when ended by a signal
  int term_signal = 0;  // the signal that ended it, 0 otherwise
  bytes out;            // everything written to standard output
  bytes err;
};

// A program started by start_program; wait() for its result.
class running_program {
 public:
  running_program(const std::vector<std::string>& argv,
                  const std::filesystem::path& dir);
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;
  ~running_program();

  program_result wait();

 private:
  scratch_dir capture_;
  std::intptr_t process_ = -1;  // a pid, or a process handle
};

// Runs `argv` in folder `dir` with no terminal: its own session, standard
// input from /dev/null, standard output and error captured.
program_result run_program(const std::vector<std::string>& argv,
                           const std::filesystem::path& dir);

#ifndef _WIN32
// A terminal's size in character cells.
struct terminal_size {
  unsigned short columns = 80;
  unsigned short rows = 24;
};

// Runs `argv` in folder `dir` on a terminal of its own (a pseudo-terminal
// of `size` that is its controlling terminal and its standard input and
// output), with `environment` ("NAME=value") added; answers everything the
// terminal received in `out`.
program_result run_on_terminal(const std::vector<std::string>& argv,
                               const std::filesystem::path& dir,
                               const std::vector<std::string>& environment,
                               terminal_size size = {});
#endif

#ifndef _WIN32
// A small FAT or exFAT file system in an image, mounted through FUSE as a
// stick from an old machine is: fusefat for FAT, exfat-fuse (on a loop
// device) for exFAT; every user may reach it. Needs root and the tools;
// mounted() says whether it could be had. Unmounted, image and all, when
// destroyed.
class fuse_stick {
 public:
  enum class format { fat, exfat };
  explicit fuse_stick(format kind);
  ~fuse_stick();
  fuse_stick(const fuse_stick&) = delete;
  fuse_stick& operator=(const fuse_stick&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return point_; }

 private:
  scratch_dir work_;
  std::filesystem::path point_;
  std::string loop_;  // the loop device, for exFAT
  bool mounted_ = false;
};
#endif

// Whether the POSIX tool `tool` can be found on PATH (never on Windows).
bool have_tool(const std::string& tool);
// The path named by the UTF-8 bytes `name`, on every system.
inline std::filesystem::path utf8_path(std::string_view name) {
  return std::filesystem::path(std::u8string(
      reinterpret_cast<const char8_t*>(name.data()), name.size()));
}
// Whether the system's terminal database library can be loaded by the
// programs of this build (a cross build's target may have none, and its
// programs then clear only the screens of terminals whose name says ANSI).
bool terminal_database_here();

// Whether strace can trace a program here (it is installed, and the
// system lets it: a container may not). Never on Windows, nor under an
// emulator.
bool strace_works();
// Why strace cannot trace here, for a test's skip; empty where it can.
std::string why_strace_cannot_trace();

// `filter` (an strace option such as "inject=rename:error=EXDEV") with each
// call it names given every name an architecture has for it, each
// optional: rename is renameat or renameat2 on arm64, fcntl and fchown are
// fcntl64 and fchown32 on i386.
std::string with_every_name(const std::string& filter);

// Whether these tests run under an emulator of their processor (qemu-user
// for a build of another architecture): there strace follows the
// emulator, not the programs, and the emulator itself needs more
// processes and memory than some tests allow.
bool under_emulator();

}  // namespace kvr::testing

#endif  // KVR_TESTING_TEST_SUPPORT_H_
