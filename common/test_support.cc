/*
 * Gives tests throwaway folders, whole-file reads and writes, record images built byte by byte,
 * and child programs whose output is captured. The record helpers build on each other:
 * data_record_image sets the number through number_bytes, and put_string adds a NUL and hands over
 * to put_bytes, which checks the bounds. run_program starts a running_program, whose child goes
 * through exec_child while the parent collects the status and both output files in wait. A child
 * that cannot be set up ends with 126, or with 127 if the program does not start.
 */
#include "common/test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "common/coding.h"

namespace kvr::testing {
namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
  std::string pattern =
      (fs::temp_directory_path() / "kvr-test-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so pattern holds the real folder name only
  // after this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
  // A test may drop to an unprivileged user; let it work here.
  fs::permissions(path_, fs::perms::all);
}

scratch_dir::~scratch_dir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

scoped_current_dir::scoped_current_dir(const fs::path& dir)
    : previous_(fs::current_path()) {
  fs::current_path(dir);
}

scoped_current_dir::~scoped_current_dir() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes(std::istreambuf_iterator<char>(in), {});
}

::testing::AssertionResult same_bytes(const bytes& actual,
                                      const bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  // Stops at the end of the shorter side, so abc against abcd reports offset 3.
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size()
         << " were expected; first difference at offset " << at;
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void put_bytes(std::string& record, const field& f, std::string_view content) {
  // The whole field must lie inside the record, even for short content. The replacement is as long
  // as what it covers, so the record keeps its size and the rest of the field its old bytes.
  if (content.size() > f.width || f.offset + f.width > record.size()) {
    throw std::invalid_argument("content does not fit the field");
  }
  record.replace(f.offset, content.size(), content);
}

void put_string(std::string& record, const field& f, std::string_view text) {
  // The NUL counts towards the width: 39 characters need 40 bytes, and a text as long as its field
  // is refused.
  std::string terminated(text);
  terminated.push_back('\0');
  put_bytes(record, f, terminated);
}

bytes number_bytes(std::int16_t number) {
  std::uint8_t encoded[2];
  encode_signed16(encoded, number);
  return bytes{static_cast<char>(encoded[0]), static_cast<char>(encoded[1])};
}

bytes data_record_image(std::int16_t number) {
  bytes record(kDataRecordSize, '\0');
  record.replace(0, 2, number_bytes(number));
  return record;
}

namespace {

// Opens `path` onto descriptor `target`, or ends the child.
void redirect(const char* path, int flags, int target) {
  const int fd = ::open(path, flags, 0600);
  if (fd < 0 || ::dup2(fd, target) < 0) ::_exit(126);
  // The two are equal when target was closed beforehand; closing fd then would close the new
  // stream.
  if (fd != target) ::close(fd);
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv,
                             const fs::path& dir, const fs::path& out_path,
                             const fs::path& err_path) {
  ::setsid();  // no controlling terminal, as in CI
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  redirect("/dev/null", O_RDONLY, STDIN_FILENO);
  redirect(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
  redirect(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
  // LeakSanitizer cannot work in a process that strace traces.
  if (argv[0] == "strace") {
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string merged =
        std::string(options != nullptr ? options : "") + ":detect_leaks=0";
    ::setenv("ASAN_OPTIONS", merged.c_str(), 1);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

}  // namespace

running_program::running_program(const std::vector<std::string>& argv,
                                 const fs::path& dir) {
  const fs::path out_path = capture_ / "stdout";
  const fs::path err_path = capture_ / "stderr";
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // exec_child does not return, so only the parent leaves this constructor.
  if (pid_ == 0) exec_child(argv, dir, out_path, err_path);
}

running_program::~running_program() {
  // Collects a child that nobody waited for, and blocks until it ends.
  if (pid_ > 0) static_cast<void>(wait());
}

program_result running_program::wait() {
  int wait_status = 0;
  while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
  }
  // Cleared before the files are read, so that the destructor does not wait again if read_file
  // throws. Call wait once per object.
  pid_ = -1;
  program_result result;
  if (WIFEXITED(wait_status)) result.exit_code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.term_signal = WTERMSIG(wait_status);
  result.out = read_file(capture_ / "stdout");
  result.err = read_file(capture_ / "stderr");
  return result;
}

program_result run_program(const std::vector<std::string>& argv,
                           const fs::path& dir) {
  return running_program(argv, dir).wait();
}

bool have_tool(const std::string& tool) {
  const std::string command = "command -v " + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace kvr::testing
