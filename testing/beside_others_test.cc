// End-to-end tests of a pass beside other actors: a second run or another
// user, another program changing the data file, a stop request while the
// pass is blocked, data files that are no plain files, closed standard
// descriptors and scarce memory. POSIX only (users, links, FIFOs, strace).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "format/old_data_record.h"
#include "testing/renumber_fixture.h"

namespace kvr::renumber_testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kConvert = KVR_CONVERT_PATH;
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534",
                                            "--regid=65534", "--clear-groups"};

bytes in_use_message() { return "\n \xFE KALVENOR.KVR is in use .. \n"; }
bytes missing_message() { return "\n \xFE KALVENOR.KVR missing .. \n"; }

// Waits until `path` holds `size` bytes: a pass has written its whole
// temporary file and goes on to sync it.
void wait_for_size(const fs::path& path, std::uintmax_t size) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::error_code ignored;
  while (fs::file_size(path, ignored) != size || ignored) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << path << " never reached " << size << " bytes";
    std::this_thread::sleep_for(2ms);
  }
}

class PassBesideOthers : public DataFileFolder {
 protected:
  // Starts `program` under strace, held for 1.5 s as it syncs the temporary
  // file, and waits until it has written that file in full; `as_user` goes
  // in front (setpriv) to start it as another user.
  std::unique_ptr<testing::running_program> start_held_at_sync(
      const std::string& program, std::size_t temp_size,
      const std::vector<std::string>& as_user = {}) {
    std::vector<std::string> command = as_user;
    for (const char* part : {"strace", "-o", "/dev/null", "-P"}) {
      command.emplace_back(part);
    }
    command.push_back(temp_path().string());
    command.emplace_back("-e");
    command.emplace_back("inject=fsync:delay_enter=1500000");
    command.push_back(program);
    auto started =
        std::make_unique<testing::running_program>(command, dir_.path());
    wait_for_size(temp_path(), temp_size);
    return started;
  }

  void SetUp() override {
    if (const std::string why = testing::why_strace_cannot_trace();
        !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
};

TEST_F(PassBesideOthers, RefusedRunLeavesARunningPassAlone) {
  if (::geteuid() != 0 || !testing::have_tool("setpriv"))
    GTEST_SKIP() << "needs root and setpriv to act as a second user";
  dir_.open_to_everyone();  // a folder any user may write, as in the field
  const bytes changed_message =
      "\n \xFE KALVENOR.KVR was changed during the pass .. \n";
  const struct {
    const char* name;
    std::string program;
    std::size_t input_record_size;
    bytes before;
    bool pass_as_nobody;  // the running pass is nobody's, who then makes
                          // the data file read-only
    bytes after;          // the data file the running pass leaves
    bytes pass_ends_with;
  } cases[] = {
      {"renumber, another user refused", kRenumber, kDataRecordSize,
       sample_records(3000, 9), false, renumbered(sample_records(3000, 9)),
       bytes(kCompleted)},
      // Making the file read-only changes it too (its change time), and the
      // running pass says so, leaving the records as they were.
      {"convert, the same user after making the file read-only", kConvert,
       kOldDataRecordSize, earlier_records(3000), true, earlier_records(3000),
       changed_message},
  };
  for (const auto& c : cases) {
    set_data_file(c.before);
    if (c.pass_as_nobody) {
      ASSERT_EQ(::chown(data_path().c_str(), 65534, 65534), 0);
    }
    const std::size_t temp_size =
        c.before.size() / c.input_record_size * kDataRecordSize;
    auto pass = start_held_at_sync(
        c.program, temp_size,
        c.pass_as_nobody ? kAsNobody : std::vector<std::string>{});
    if (c.pass_as_nobody) fs::permissions(data_path(), fs::perms::owner_read);
    std::vector<std::string> second = kAsNobody;
    second.push_back(c.program);
    const program_result refused = testing::run_program(second, dir_.path());
    const program_result running = pass->wait();

    EXPECT_EQ(refused.exit_code, 2) << c.name;
    EXPECT_TRUE(refused.out.ends_with(in_use_message())) << c.name;
    EXPECT_TRUE(running.out.ends_with(c.pass_ends_with)) << c.name;
    EXPECT_TRUE(testing::same_bytes(data_file(), c.after)) << c.name;
    EXPECT_FALSE(fs::exists(temp_path())) << c.name;
    fs::remove(data_path());
  }
}

TEST_F(PassBesideOthers, ChangeByAnotherProgramIsKeptAndReported) {
  const bytes theirs = renumbered(sample_records(4, 70));
  const struct {
    const char* name;
    void (*change)(const fs::path& data, const bytes& theirs);
    bool keeps_theirs;  // else the data file is the truncated one
  } cases[] = {
      {"a new file renamed over it",
       [](const fs::path& data, const bytes& content) {
         testing::write_file(data.parent_path() / "theirs", content);
         fs::rename(data.parent_path() / "theirs", data);
       },
       true},
      {"truncated",
       [](const fs::path& data, const bytes&) { fs::resize_file(data, 0); },
       false},
      {"rewritten in place",
       [](const fs::path& data, const bytes& content) {
         const int fd = ::open(data.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0),
                   static_cast<ssize_t>(content.size()));
         ::close(fd);
       },
       true},
  };
  const bytes old_file = sample_records(3000, 5);
  for (const auto& c : cases) {
    set_data_file(old_file);
    auto pass = start_held_at_sync(kRenumber, old_file.size());
    bytes expected = c.keeps_theirs ? theirs : "";
    if (c.keeps_theirs && c.name == std::string("rewritten in place")) {
      expected = theirs + old_file.substr(theirs.size());
    }
    c.change(data_path(), theirs);
    const program_result result = pass->wait();
    EXPECT_EQ(result.exit_code, 2) << c.name;
    EXPECT_TRUE(result.out.ends_with(
        "\n \xFE KALVENOR.KVR was changed during the pass .. \n"))
        << c.name;
    EXPECT_TRUE(testing::same_bytes(data_file(), expected)) << c.name;
    EXPECT_FALSE(fs::exists(temp_path())) << c.name;
  }
}

// --- A stop request while the pass is blocked --------------------------------

// A pass whose standard output is a pipe that nobody reads.
class blocked_on_pipe {
 public:
  blocked_on_pipe(const char* program, const fs::path& dir) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(ends[1], STDOUT_FILENO);
      ::close(ends[0]);
      ::close(ends[1]);
      ::execl(program, program, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[1]);
    reader_ = ends[0];
  }
  ~blocked_on_pipe() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(reader_);
  }

  void signal(int signal_number) const { ::kill(pid_, signal_number); }

  // The signal that ended the program, or 0 if it has not ended within
  // `limit` (it is then killed).
  int ended_by(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wait_status = 0;
    while (::waitpid(pid_, &wait_status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return 0;
      std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
    return WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int reader_ = -1;
};

TEST_F(DataFileFolder, StopRequestEndsAPassBlockedOnItsOutput) {
  // 30000 records show 180 KB of glyphs: the pass blocks on its second
  // 64 KB block of output, long before its end, when a pipe holds 64 KB.
  const bytes old_file = sample_records(30000, 1);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    set_data_file(old_file);
    blocked_on_pipe pass(kRenumber, dir_.path());
    std::this_thread::sleep_for(300ms);  // until the pipe is full
    pass.signal(signal_number);
    EXPECT_EQ(pass.ended_by(10s), signal_number) << strsignal(signal_number);
    EXPECT_TRUE(testing::same_bytes(data_file(), old_file));
    EXPECT_FALSE(fs::exists(temp_path()));
  }
}

TEST_F(DataFileFolder, TerminalPaddingIsNeverSlept) {
  if (!testing::have_tool("tic") || !testing::strace_works())
    GTEST_SKIP() << "needs tic and strace";
  if (!testing::terminal_database_here())
    GTEST_SKIP() << "no terminal database library for this build's programs";
  testing::scratch_dir terminfo;
  testing::write_file(terminfo / "slow.src",
                      "kvr-slow|a terminal that asks for padding,\n"
                      "\tclear=\\E[H\\E[2J$<30000>, cols#80, lines#24,\n");
  const std::string compile = "tic -o " + terminfo.path().string() + " " +
                              (terminfo / "slow.src").string();
  ASSERT_EQ(std::system(compile.c_str()), 0);
  set_data_file(sample_records(2, 9));
  const fs::path trace = dir_ / ".trace";
  const program_result result = testing::run_on_terminal(
      {"strace", "-o", trace.string(), "-e",
       "trace=nanosleep,clock_nanosleep,select,pselect6,poll,ppoll", kRenumber},
      dir_.path(),
      {"TERM=kvr-slow", "TERMINFO=" + terminfo.path().string(),
       "LC_ALL=C.UTF-8"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("\x1b[H\x1b[2J" + bytes(19, ' ')),
            std::string::npos);
  const bytes calls = testing::read_file(trace);
  EXPECT_EQ(calls.find("sleep"), std::string::npos) << calls;
  fs::remove(trace);
  EXPECT_TRUE(
      testing::same_bytes(data_file(), renumbered(sample_records(2, 9))));
}

// --- Data files that are no plain files --------------------------------------

TEST_F(DataFileFolder, DataFileThatIsNoRegularFileCountsAsMissing) {
  const struct {
    const char* name;
    void (*make)(const fs::path& data);
    fs::file_type type_after;  // of the entry itself, not followed
  } cases[] = {
      {"a FIFO",
       [](const fs::path& data) { ASSERT_EQ(::mkfifo(data.c_str(), 0644), 0); },
       fs::file_type::fifo},
      {"a link to /dev/null",
       [](const fs::path& data) { fs::create_symlink("/dev/null", data); },
       fs::file_type::symlink},
      {"a folder", [](const fs::path& data) { fs::create_directory(data); },
       fs::file_type::directory},
      {"a socket",
       [](const fs::path& data) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, data.c_str(),
                      sizeof(address.sun_path) - 1);
         ASSERT_EQ(
             ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
             0);
         ::close(fd);
       },
       fs::file_type::socket},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "a socket" &&
        data_path().string().size() >= sizeof(sockaddr_un{}.sun_path)) {
      continue;  // a folder path too long for a socket address
    }
    c.make(data_path());
    // A pass that waited on the FIFO would hang: give it ten seconds.
    const program_result result = run({"timeout", "-k", "1", "10"});
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(result.out, banner() + missing_message()) << c.name;
    EXPECT_EQ(fs::symlink_status(data_path()).type(), c.type_after) << c.name;
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character)
        << c.name;
    fs::remove(data_path());
    fs::remove(temp_path());
  }
}

TEST_F(DataFileFolder, LinkedDataFileIsRewrittenWhereItPoints) {
  testing::scratch_dir share;  // records kept elsewhere, linked in
  const fs::path target = share / "ledger.kvr";
  const bytes old_file = sample_records(300, 4);
  testing::write_file(target, old_file);
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  }
  fs::create_symlink(target, data_path());

  const program_result result = run();

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.out.ends_with(bytes(kCompleted)));
  EXPECT_TRUE(fs::is_symlink(data_path()));
  EXPECT_EQ(fs::read_symlink(data_path()), target);
  EXPECT_TRUE(
      testing::same_bytes(testing::read_file(target), renumbered(old_file)));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534u);
  }
  EXPECT_FALSE(fs::exists(temp_path()));
  EXPECT_FALSE(fs::exists(share / "KALVENOR.TMP"));
}

// --- The process's own surroundings ------------------------------------------

TEST_F(DataFileFolder, ClosedStandardDescriptorsWithoutDevNullKeepTheRecords) {
  if (::geteuid() != 0 || !testing::have_tool("unshare"))
    GTEST_SKIP() << "a private /dev needs root and unshare";
  // Enough records that console output is written during the pass, not
  // only once the files are closed.
  const bytes old_file = sample_records(12000, 7);
  set_data_file(old_file);
  // A private, empty /dev: nothing can be opened in place of the closed
  // descriptors.
  const program_result result = testing::run_program(
      {"unshare", "--mount", "--propagation", "private", "sh", "-c",
       "mount -t tmpfs kvr-test /dev || exit 99; "
       "exec \"$0\" <&- >&- 2>&-",
       kRenumber},
      dir_.path());
  if (result.exit_code == 99) GTEST_SKIP() << "mounting a private /dev failed";
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(testing::same_bytes(data_file(), renumbered(old_file)));
  EXPECT_FALSE(fs::exists(temp_path()));
}

// Why a limit on a run's address space tells nothing here, for a skip;
// empty where it does.
std::string why_no_address_limit() {
#if defined(KVR_SANITIZED_BUILD)
  return "the sanitizers' own memory does not fit an address limit";
#else
  if (testing::under_emulator()) {
    return "qemu-user's own memory does not fit an address limit";
  }
  if (!testing::have_tool("prlimit")) return "prlimit is not installed";
  return {};
#endif
}

// Every tool, under address-space limits from below what loading it takes
// to above what it needs: each run completes, or says it ran out of memory
// and leaves the data file as it was, and none ever aborts.
TEST_F(DataFileFolder, EveryToolReportsRunningOutOfMemory) {
  if (const std::string why = why_no_address_limit(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const struct {
    std::vector<std::string> program;
    bytes before;
    bytes after;         // the data file a completed run leaves
    bytes refusal_tail;  // the end of what a run out of memory says
    bool on_stdout;      // that is on standard output (else error)
  } tools[] = {
      {{kRenumber},
       sample_records(300, 3),
       renumbered(sample_records(300, 3)),
       "\n \xFE KALVENOR.TMP cannot be written (Cannot allocate memory) .. \n",
       true},
      {{kConvert},
       earlier_records(300),
       "",
       "\n \xFE KALVENOR.TMP cannot be written (Cannot allocate memory) .. \n",
       true},
      {{KVR_DUMP_PATH},
       sample_records(300, 3),
       sample_records(300, 3),
       "out of memory\n",
       false},
      {{KVR_LOAD_PATH, "--replace", "records.csv"},
       sample_records(3, 9),
       sample_records(3, 3),
       "kvr-load: KALVENOR.TMP cannot be written (Cannot allocate memory)\n",
       false},
  };
  // kvr-load's records: sample_records(3, 3) as CSV.
  std::string csv(testing::kCsvHeader);
  for (int i = 0; i < 3; ++i) {
    csv += std::to_string(3 - i) + ",name " + std::to_string(i) +
           ",,,,,,text of record " + std::to_string(i) + ",,,,,,\r\n";
  }
  testing::write_file(dir_ / "records.csv", csv);
  for (const auto& tool : tools) {
    int refused = 0;
    int completed = 0;
    for (long limit = 2'400'000; limit <= 12'000'000; limit += 200'000) {
      set_data_file(tool.before);
      std::vector<std::string> command = {"prlimit",
                                          "--as=" + std::to_string(limit)};
      command.insert(command.end(), tool.program.begin(), tool.program.end());
      const program_result result = testing::run_program(command, dir_.path());
      const std::string label =
          tool.program[0] + " at " + std::to_string(limit);
      EXPECT_EQ(result.term_signal, 0) << label;
      if (result.exit_code == 127 &&
          (result.err.find("error while loading shared libraries") !=
               std::string::npos ||
           result.err.find("cannot allocate TLS") != std::string::npos)) {
        continue;  // the system's loader, before any of the tool's code
      }
      if (result.exit_code == 2) {
        ++refused;
        EXPECT_TRUE((tool.on_stdout ? result.out : result.err)
                        .ends_with(tool.refusal_tail))
            << label;
        EXPECT_TRUE(testing::same_bytes(data_file(), tool.before)) << label;
      } else {
        ++completed;
        EXPECT_EQ(result.exit_code, 0) << label;
        if (!tool.after.empty()) {
          EXPECT_TRUE(testing::same_bytes(data_file(), tool.after)) << label;
        }
      }
      EXPECT_FALSE(fs::exists(temp_path())) << label;
    }
    EXPECT_GT(refused, 0) << tool.program[0] << ": no limit was tight enough";
    EXPECT_GT(completed, 0) << tool.program[0] << ": no limit was enough";
  }
}

// A text long enough to be read in parts, on threads of their own, loads
// as its records, in CSV and in JSON Lines; and so it does where no thread
// can be started (as the only process its user may have), each part read
// in turn.
TEST_F(DataFileFolder, LongTextReadInPartsLoadsItsRecords) {
  bytes records;
  for (int i = 0; i < 12000; ++i) {  // over 4 MB of CSV
    bytes record = testing::data_record_image(static_cast<std::int16_t>(i));
    for (const data_field text : {data_field::text1, data_field::text2,
                                  data_field::text3, data_field::text4}) {
      testing::put_string(record, data_record_field(text),
                          std::string(static_cast<std::size_t>(60 + i % 14),
                                      static_cast<char>('a' + i % 26)) +
                              (i % 7 == 0 ? "\",\r\n\"" : ""));
    }
    records += record;
  }
  const bool without_threads_too =
      ::geteuid() == 0 && testing::have_tool("setpriv") &&
      testing::have_tool("prlimit") && !testing::under_emulator();
#if defined(KVR_SANITIZED_BUILD)
  const bool sanitized = true;  // its runtime needs threads of its own
#else
  const bool sanitized = false;
#endif
  dir_.open_to_everyone();
  for (const bool json : {false, true}) {
    set_data_file(records);
    const program_result dumped = testing::run_program(
        json ? std::vector<std::string>{KVR_DUMP_PATH, "--json"}
             : std::vector<std::string>{KVR_DUMP_PATH},
        dir_.path());
    ASSERT_EQ(dumped.exit_code, 0);
    testing::write_file(dir_ / "records.txt", dumped.out);
    std::vector<std::vector<std::string>> runs = {{}};
    if (without_threads_too && !sanitized) {
      runs.push_back(kAsNobody);
      runs.back().insert(runs.back().end(), {"prlimit", "--nproc=1"});
    }
    for (std::vector<std::string> command : runs) {
      std::error_code ignored;
      fs::remove(data_path(), ignored);
      command.push_back(KVR_LOAD_PATH);
      if (json) command.push_back("--json");
      command.push_back("records.txt");
      const program_result result = testing::run_program(command, dir_.path());
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_TRUE(testing::same_bytes(data_file(), records))
          << command[0] << (json ? ", JSON Lines" : ", CSV");
    }
  }
}

// A folder whose data file holds 9000 records, and their text as kvr-dump
// writes it (over 1 MB of CSV: read in several parts) to put in
// records.csv; the load is run under strace, which holds up or fails its
// reads of the text.
class LongTextUnderStrace : public DataFileFolder {
 protected:
  void SetUp() override {
    if (const std::string why = testing::why_strace_cannot_trace();
        !why.empty()) {
      GTEST_SKIP() << why;
    }
    for (int i = 0; i < 9000; ++i) {
      bytes record = testing::data_record_image(static_cast<std::int16_t>(i));
      for (const data_field field : {data_field::text1, data_field::text2}) {
        testing::put_string(record, data_record_field(field),
                            std::string(60, static_cast<char>('a' + i % 26)));
      }
      records_ += record;
    }
    set_data_file(records_);
    const program_result dumped =
        testing::run_program({KVR_DUMP_PATH}, dir_.path());
    ASSERT_EQ(dumped.exit_code, 0);
    csv_ = dumped.out;
    text_ = fs::canonical(dir_.path()) / "records.csv";
  }

  bytes records_;
  std::string csv_;
  fs::path text_;
};

// A text another program changes while the load reads it in parts
// (every read of it held a second, the text changed meanwhile) is read
// again as it comes: the load takes the rows the file holds by then, not
// those of the size it had when the reading began, whether rows were
// written onto it or it was cut short (a part read short leaves bytes
// never read, which must not be taken for text).
TEST_F(LongTextUnderStrace, TextChangedWhileReadInPartsIsReadAsItIsThen) {
  // The text of the first 8000 records, and the rows of the rest.
  std::size_t cut = 0;
  for (int line = 0; line <= 8000; ++line) cut = csv_.find('\n', cut) + 1;
  for (const bool grows : {true, false}) {
    SCOPED_TRACE(grows ? "rows written onto it" : "cut short");
    testing::write_file(text_, grows ? csv_.substr(0, cut) : csv_);
    std::error_code ignored;
    fs::remove(data_path(), ignored);
    testing::running_program load(
        {"strace", "-f", "-o", "/dev/null", "-P", text_.string(), "-e",
         "inject=pread64:delay_enter=1000000", KVR_LOAD_PATH, "records.csv"},
        dir_.path());
    std::this_thread::sleep_for(300ms);
    if (grows) {
      std::ofstream more(text_, std::ios::binary | std::ios::app);
      more << csv_.substr(cut);
    } else {
      fs::resize_file(text_, cut);
    }
    const program_result result = load.wait();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::size_t kept = grows ? 9000 : 8000;
    EXPECT_TRUE(testing::same_bytes(
        data_file(), bytes(records_.begin(),
                           records_.begin() + static_cast<std::ptrdiff_t>(
                                                  kept * kDataRecordSize))));
  }
}

// A text a part of which cannot be read is not loaded, nor read some
// other way: the load says why, and the data file is as it was.
TEST_F(LongTextUnderStrace, TextAPartOfWhichCannotBeReadIsNotLoaded) {
  testing::write_file(text_, csv_);
  const bytes before = testing::data_record_image(1);
  set_data_file(before);
  const program_result result = testing::run_program(
      {"strace", "-f", "-o", "/dev/null", "-P", text_.string(), "-e",
       "inject=pread64:error=EIO:when=1", KVR_LOAD_PATH, "--replace",
       "records.csv"},
      dir_.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "kvr-load: cannot read records.csv (Input/output error)\n");
  EXPECT_TRUE(testing::same_bytes(data_file(), before));
}

// A row of many more fields than a record has, or a header of them, is
// refused for that, without a cell kept for each: its memory stays a
// small multiple of the text's size.
TEST_F(DataFileFolder, RowOfMillionsOfFieldsIsRefusedWithinAFewTimesItsSize) {
  if (const std::string why = why_no_address_limit(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  constexpr std::size_t kCommas = std::size_t{32} * 1024 * 1024;
  const struct {
    const char* name;
    std::string text;
    std::string err;
  } cases[] = {
      {"a row",
       std::string(testing::kCsvHeader) + "1" + std::string(kCommas, ',') +
           "\r\n",
       "kvr-load: records.csv:2: the row has " + std::to_string(kCommas + 1) +
           " fields; the header has 14\n"},
      {"the header", std::string(kCommas, ',') + "\r\n",
       "kvr-load: records.csv:1: the header has " +
           std::to_string(kCommas + 1) + " fields; kvr-dump writes 14\n"},
      {"a row of quoted fields",
       std::string(testing::kCsvHeader) + "1" +
           [] {
             std::string row;
             for (int i = 0; i < 4 * 1024 * 1024; ++i) {
               row += ",\"a\"\"b\"";
             }
             return row;
           }() +
           "\r\n",
       "kvr-load: records.csv:2: the row has " +
           std::to_string(4 * 1024 * 1024 + 1) +
           " fields; the header has 14\n"},
  };
  for (const auto& c : cases) {
    testing::write_file(dir_ / "records.csv", c.text);
    // Four times the text, and the program's own.
    const program_result result = testing::run_program(
        {"prlimit", "--as=" + std::to_string(4 * c.text.size() + (64 << 20)),
         KVR_LOAD_PATH, "records.csv"},
        dir_.path());
    EXPECT_EQ(result.exit_code, 2) << c.name << result.out;
    EXPECT_EQ(result.err,
              c.err +
                  "kvr-load: nothing was loaded; KALVENOR.KVR is as it "
                  "was\n")
        << c.name;
    EXPECT_FALSE(fs::exists(data_path())) << c.name;
  }
}

}  // namespace
}  // namespace kvr::renumber_testing
