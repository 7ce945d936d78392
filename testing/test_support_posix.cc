// Running programs on POSIX systems: fork and exec.

#include <dlfcn.h>
#include <fcntl.h>
#if __has_include(<pty.h>)
#include <pty.h>  // openpty on Linux
#elif __has_include(<util.h>)
#include <util.h>  // openpty on macOS and the BSDs
#else
// The Mac system library has openpty; not every toolchain's headers
// declare it.
#include <termios.h>
extern "C" int openpty(int* terminal, int* device, char* name,
                       struct termios* settings, struct winsize* size);
#endif
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "testing/test_support.h"

namespace kvr::testing {
namespace fs = std::filesystem;

namespace {

// Replaces the child with `argv`.
[[noreturn]] void exec_program(const std::vector<std::string>& argv) {
  // LeakSanitizer cannot work in a process that strace traces, also one
  // started as another user (setpriv ... strace ...).
  if (std::find(argv.begin(), argv.end(), "strace") != argv.end()) {
    // Options already set stay in front and the new one follows after a colon, the separator the
    // sanitizers use: "a=1" becomes "a=1:detect_leaks=0". An unset variable gives
    // ":detect_leaks=0".
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string merged =
        std::string(options != nullptr ? options : "") + ":detect_leaks=0";
    ::setenv("ASAN_OPTIONS", merged.c_str(), 1);
  }
  // The pointers borrow the strings in `argv`, which must stay alive and unchanged until execvp
  // has replaced the process.
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  // execvp finds the end of the list by this null pointer.
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Opens `path` onto descriptor `target`, or ends the child.
void redirect(const char* path, int flags, int target) {
  const int fd = ::open(path, flags, 0600);
  if (fd < 0 || ::dup2(fd, target) < 0) ::_exit(126);
  // open returns the lowest free descriptor, which is `target` itself if that was closed before;
  // closing it then would undo the redirection.
  if (fd != target) ::close(fd);
}

// Runs only in the forked child, so failures leave through _exit, which skips the parent's exit
// handlers and buffered output. The parent sees them as exit codes: 126 when the preparation
// fails, 127 when the program cannot be started.
[[noreturn]] void exec_child(const std::vector<std::string>& argv,
                             const fs::path& dir, const fs::path& out_path,
                             const fs::path& err_path) {
  ::setsid();  // no controlling terminal, as in CI
  // This comes before the redirections, so a relative output path would be resolved against `dir`.
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  redirect("/dev/null", O_RDONLY, STDIN_FILENO);
  redirect(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
  redirect(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
  exec_program(argv);
}

// Whether every user may pass through each folder above `path` and run
// it: a checkout in a private folder (mode 0700, as /root or mktemp -d
// makes them) keeps its build's programs from a second user.
bool reachable_by_every_user(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
    return false;
  }
  for (fs::path folder = path.parent_path(); !folder.empty();
       folder = folder.parent_path()) {
    if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
      return false;
    }
    if (folder == folder.root_path()) break;
  }
  return true;
}

// Copies of the build's programs that every user may run, one folder for
// this test process, made as they are first needed and removed at its end.
class programs_for_every_user {
 public:
  ~programs_for_every_user() {
    if (!folder_.empty()) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
  }

  // `path` itself where every user may run it, else a copy of the same
  // name (the programs name themselves by it) in a folder every user may
  // pass through.
  std::string runnable(const std::string& path) {
    struct stat info {};
    const bool program = path.starts_with('/') &&
                         ::stat(path.c_str(), &info) == 0 &&
                         S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
    if (!program || reachable_by_every_user(path)) return path;
    if (const auto made = copies_.find(path); made != copies_.end()) {
      return made->second;
    }
    if (folder_.empty()) {
      folder_ = fs::temp_directory_path() /
                ("kvr-test-programs-" + std::to_string(::getpid()));
      fs::create_directories(folder_);
      fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_exec |
                                   fs::perms::others_exec);
    }
    const fs::path copy =
        folder_ / std::to_string(copies_.size()) / fs::path(path).filename();
    fs::create_directories(copy.parent_path());
    fs::permissions(copy.parent_path(), fs::perms::owner_all |
                                            fs::perms::group_exec |
                                            fs::perms::others_exec);
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    copies_[path] = copy.string();
    return copy.string();
  }

 private:
  fs::path folder_;
  std::map<std::string, std::string> copies_;  // of each program copied
};

// `argv` with each of the build's programs that a second user runs
// (started through setpriv) replaced by a copy that user can reach.
std::vector<std::string> runnable_by_its_user(std::vector<std::string> argv) {
  if (argv.empty() || argv[0] != "setpriv") return argv;
  static programs_for_every_user programs;
  for (std::string& arg : argv) arg = programs.runnable(arg);
  return argv;
}

}  // namespace

running_program::running_program(const std::vector<std::string>& argv,
                                 const fs::path& dir) {
  const fs::path out_path = capture_ / "stdout";
  const fs::path err_path = capture_ / "stderr";
  const std::vector<std::string> command = runnable_by_its_user(argv);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(command, dir, out_path, err_path);
  process_ = pid;
}

running_program::~running_program() {
  // Without an earlier wait() this blocks until the program ends, so no zombie is left behind; the
  // result is dropped.
  if (process_ > 0) static_cast<void>(wait());
}

program_result running_program::wait() {
  int wait_status = 0;
  // A signal handled by this process can interrupt the wait, which is then made again.
  while (::waitpid(static_cast<pid_t>(process_), &wait_status, 0) < 0 &&
         errno == EINTR) {
  }
  // Marks the child as reaped, so that the destructor does not wait for it a second time.
  process_ = -1;
  program_result result;
  if (WIFEXITED(wait_status)) result.exit_code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.term_signal = WTERMSIG(wait_status);
  result.out = read_file(capture_ / "stdout");
  result.err = read_file(capture_ / "stderr");
  return result;
}

program_result run_on_terminal(const std::vector<std::string>& argv,
                               const fs::path& dir,
                               const std::vector<std::string>& environment,
                               terminal_size size) {
  int terminal = -1;
  int device = -1;
  winsize window{};
  window.ws_col = size.columns;
  window.ws_row = size.rows;
  if (::openpty(&terminal, &device, nullptr, nullptr, &window) != 0) {
    throw std::runtime_error("openpty failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(terminal);
    ::setsid();
    ::ioctl(device, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(device, fd);
    if (device > 2) ::close(device);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    for (const std::string& setting : environment) {
      ::putenv(const_cast<char*>(setting.c_str()));
    }
    exec_program(argv);
  }
  ::close(device);
  program_result result;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(terminal, buffer, sizeof(buffer));
    if (got > 0) {
      result.out.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed its side
    }
  }
  ::close(terminal);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) result.exit_code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.term_signal = WTERMSIG(wait_status);
  return result;
}

bool terminal_database_here() {
  for (const char* name :
       {"libtinfo.so.6", "libncursesw.so.6", "libncurses.so.6"}) {
    if (void* library = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {
      ::dlclose(library);
      return true;
    }
  }
  return false;
}

bool have_tool(const std::string& tool) {
  const std::string command = "command -v " + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Widens the system call names in a strace filter to their variants: "inject=rename:error=EIO"
// becomes "inject=?rename,?renameat,?renameat2:error=EIO". The question mark keeps strace from
// rejecting a name the architecture lacks. A filter without "=" comes back unchanged.
std::string with_every_name(const std::string& filter) {
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"rename", "?rename,?renameat,?renameat2"},
      {"fcntl", "?fcntl,?fcntl64"},
      {"fchown", "?fchown,?fchown32"},
  };
  const std::size_t equals = filter.find('=');
  if (equals == std::string::npos) return filter;
  const std::size_t colon = filter.find(':', equals);
  // In "inject=rename:error=EIO" the equals sign is at 6 and the colon at 13, which leaves 13 - 6
  // - 1 = 6 characters, "rename".
  const std::string calls = filter.substr(
      equals + 1, colon == std::string::npos ? colon : colon - equals - 1);
  std::string named;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = calls.find(',', from);
    // For the last name `comma` is npos; the count is then huge and substr stops at the end of the
    // string.
    const std::string call = calls.substr(from, comma - from);
    std::string each = call;
    for (const auto& [kind, names] : kNames) {
      // Only a whole name matches, so "renameat" or "?rename" passes through as written.
      if (call == kind) each = names;
    }
    if (!named.empty()) named += ',';
    named += each;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return filter.substr(0, equals + 1) + named +
         (colon == std::string::npos ? "" : filter.substr(colon));
}

bool under_emulator() {
#ifdef KVR_TESTS_UNDER_EMULATOR
  return true;
#else
  return false;
#endif
}

bool strace_works() { return why_strace_cannot_trace().empty(); }

std::string why_strace_cannot_trace() {
  if (under_emulator()) {
    return "strace cannot follow programs under qemu-user, which does not "
           "emulate ptrace";
  }
  scratch_dir dir;
  // A trial run decides, because strace may be installed yet forbidden to trace. A missing strace
  // also ends up here, with exit code 127. Nothing is cached: each call makes the trial again.
  if (run_program({"strace", "-o", "/dev/null", "true"}, dir.path())
          .exit_code != 0) {
    return "strace cannot trace here";
  }
  return {};
}

namespace {

// Runs `command` in a shell, quietly; whether it succeeded.
bool quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Reads the first line `command` prints.
std::string first_line_of(const std::string& command) {
  std::string line;
  if (FILE* out = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, out) != nullptr) line = buffer;
    ::pclose(out);
  }
  // fgets keeps the newline, which would otherwise end up inside the quoted device name in later
  // commands.
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

}  // namespace

// A failed step throws nothing from the shell commands but leaves `mounted_` false; without root
// no step is tried.
fuse_stick::fuse_stick(format kind) : point_(work_ / "stick") {
  if (::geteuid() != 0) return;
  work_.let_everyone_through();  // other users work on the stick too
  fs::create_directory(point_);
  const std::string image = (work_ / "stick.img").string();
  if (!quietly("truncate -s 8M '" + image + "'")) return;
  if (kind == format::fat) {
    mounted_ =
        quietly("mkfs.fat '" + image + "'") &&
        quietly("fusefat -o rw+ '" + image + "' '" + point_.string() + "'");
  } else {
    if (!quietly("mkfs.exfat '" + image + "'")) return;
    // losetup picks a free loop device and prints its name. It is kept even if the mount then
    // fails, so that the destructor still detaches it.
    loop_ = first_line_of("losetup -f --show '" + image + "'");
    mounted_ = !loop_.empty() && quietly("mount.exfat-fuse '" + loop_ + "' '" +
                                         point_.string() + "'");
  }
}

fuse_stick::~fuse_stick() {
  // Unmounting goes first, as the loop device is in use while the file system is mounted.
  if (mounted_) quietly("umount '" + point_.string() + "'");
  if (!loop_.empty()) quietly("losetup -d '" + loop_ + "'");
}

}  // namespace kvr::testing
