// The process on POSIX systems: signals held until the pass may stop, the
// standard descriptors, the locale.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "platform/io_posix.h"
#include "platform/process.h"

namespace kvr::platform {
namespace {

// The signal of a held request to end the process, 0 while there is none:
// the process's one stop flag, a static because the handler can reach
// nothing else.
std::atomic<int> g_pending_signal{0};

// Whether descriptors 0 and 1 were closed when the process was made.
bool g_input_was_closed = false;
bool g_output_was_closed = false;

// How often a blocked call is woken once the process has been asked to end.
constexpr suseconds_t kWakeMicroseconds = 100'000;

extern "C" void wake_blocked_call(int) {}

// Holds the request, and from now on wakes the process ten times a second:
// a call that blocked, or was about to block, just as the request came
// (writing to a pipe nobody reads, to a terminal stopped with Ctrl-S,
// reading a stalled file system) returns EINTR and the pass can stop. The
// handlers are installed without SA_RESTART for that reason.
extern "C" void hold_signal(int signal_number) {
  g_pending_signal.store(signal_number, std::memory_order_relaxed);
  struct itimerval wake {};
  wake.it_interval.tv_usec = kWakeMicroseconds;
  wake.it_value.tv_usec = kWakeMicroseconds;
  ::setitimer(ITIMER_REAL, &wake, nullptr);
}

// A signal the process was started with ignored (nohup, a background job)
// stays ignored: the user asked for the pass to run on.
void hold_termination_signals() {
  struct sigaction wake {};
  wake.sa_handler = wake_blocked_call;
  sigemptyset(&wake.sa_mask);
  ::sigaction(SIGALRM, &wake, nullptr);

  struct sigaction action {};
  action.sa_handler = hold_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: see hold_signal
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal_number, &action, nullptr);
  }
}

// Makes sure descriptors 0, 1 and 2 are open, so that a file the pass opens
// never lands on one of them and receives console output.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      if (fd == STDIN_FILENO) g_input_was_closed = true;
      if (fd == STDOUT_FILENO) g_output_was_closed = true;
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
    }
  }
}

// A parent may hand a blocked signal mask on (a thread that blocks
// signals, a service manager). The lease's SIGIO and the wake's SIGALRM are
// the pass's own: blocked, a program opening a leased file waits for the
// whole lease-break time, and a write held on the writer thread is never
// woken. The rest of the mask is the parent's business.
void unblock_own_signals() {
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, SIGIO);
  sigaddset(&own, SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
}

}  // namespace

process::process() {
  open_standard_descriptors();
  unblock_own_signals();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  hold_termination_signals();
}

stop_request process::stop() const { return stop_request(&g_pending_signal); }

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool standard_input_is_pipe() {
  struct stat info {};
  return ::fstat(STDIN_FILENO, &info) == 0 &&
         (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

bool standard_input_was_closed() { return g_input_was_closed; }

bool standard_output_was_closed() { return g_output_was_closed; }

sys_error change_directory(const std::string& folder) {
  if (::chdir(folder.c_str()) != 0) return posix::last_error();
  return {};
}

void write_without_memory(std::string_view bytes, standard_stream stream) {
  posix::write_fully(
      stream == standard_stream::output ? STDOUT_FILENO : STDERR_FILENO,
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
      stop_request(&g_pending_signal));
}

void process::end_if_interrupted() const {
  const int signal_number = g_pending_signal.load(std::memory_order_relaxed);
  if (signal_number == 0) return;
  std::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

unsigned processors_to_run_on() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

helper_thread_signals::helper_thread_signals() : saved_{} {
  static_assert(sizeof(sigset_t) <= sizeof(saved_));
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGIO}) {
    sigaddset(&held, signal_number);
  }
  ::pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved_));
}

helper_thread_signals::~helper_thread_signals() {
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_),
                    nullptr);
}

}  // namespace kvr::platform
