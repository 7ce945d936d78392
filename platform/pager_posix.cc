// The pager a table is shown through on a terminal: $PAGER's command, run
// by /bin/sh with the text on its standard input, as git runs its pager.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/console_device.h"
#include "platform/io_posix.h"

namespace kvr::platform {
namespace {

using posix::terminal_size;
using posix::write_fully;

class pager final : public text_output {
 public:
  pager(pid_t pid, int input, stop_request stop)
      : pid_(pid), input_(input), stop_(stop) {}
  pager(const pager&) = delete;
  pager& operator=(const pager&) = delete;

  // The text is all written once the pager has it; the program goes on
  // only once the pager has ended, so that the shell's prompt comes after
  // it.
  ~pager() override {
    ::close(input_);
    int wait_status = 0;
    while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }

  sys_error write(std::string_view utf8_text) override {
    return write_fully(input_,
                       reinterpret_cast<const std::uint8_t*>(utf8_text.data()),
                       utf8_text.size(), stop_);
  }
  // The pager shows on the terminal standard output is.
  bool is_screen() const override { return true; }
  bool screen_size(unsigned* columns, unsigned* rows) const override {
    return terminal_size(STDOUT_FILENO, columns, rows);
  }

 private:
  pid_t pid_;
  int input_;
  stop_request stop_;
};

// In the child: the pager's standard input is the pipe, and the signals
// this process ignores or holds are the pager's own again.
[[noreturn]] void become_pager(const std::string& command, int pipe_out,
                               int pipe_in) {
  ::dup2(pipe_out, STDIN_FILENO);
  ::close(pipe_out);
  ::close(pipe_in);
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGXFSZ, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // less quits at once where the text fits one screen, shows colours and
  // leaves the screen as it is, as under git.
  ::setenv("LESS", "FRX", 0);
  ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

}  // namespace

std::unique_ptr<text_output> open_pager(stop_request stop) {
  const char* command = std::getenv("PAGER");
  if (command == nullptr || *command == '\0' ||
      std::string_view(command) == "cat" || ::isatty(STDOUT_FILENO) != 1) {
    return nullptr;
  }
  int ends[2];
  if (!posix::make_pipe_closed_on_exec(ends)) return nullptr;
  const std::string shell_command = command;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return nullptr;
  }
  if (pid == 0) become_pager(shell_command, ends[0], ends[1]);
  ::close(ends[0]);
  std::signal(SIGPIPE, SIG_IGN);
  return std::make_unique<pager>(pid, ends[1], stop);
}

}  // namespace kvr::platform
