// The process on Windows: control events held until the pass may stop.

#include <atomic>
#include <string>

#include "platform/io_win32.h"
#include "platform/process.h"
// After <windows.h>, which it needs.
// clang-format off
#include <shellapi.h>  // CommandLineToArgvW
// clang-format on

namespace kvr::platform {
namespace {

// The control event (Ctrl-C, Ctrl-Break, closing the window) that asked
// the process to end, plus one; 0 while there is none: the process's one
// stop flag, a static because the handler can reach nothing else.
std::atomic<int> g_pending_event{0};

// The thread that runs the pass, so that a control event can wake it from
// a read or write that blocks.
HANDLE g_pass_thread = nullptr;

// Whether the process was started with no standard input or output handle.
bool g_input_was_closed = false;
bool g_output_was_closed = false;

constexpr DWORD kWakeMilliseconds = 100;

// Holds the request and, while the process lives (at most about four
// seconds), cancels whatever read or write the pass thread is blocked in
// ten times a second: a pipe nobody reads or a stalled share must not keep
// the pass from stopping. For a closed window the system ends the process
// as soon as this returns; the wait gives the pass the time it has to reach
// a safe point and end the process there.
BOOL WINAPI hold_control_event(DWORD event) {
  g_pending_event.store(static_cast<int>(event + 1));
  for (DWORD waited = 0; waited < 4000; waited += kWakeMilliseconds) {
    if (g_pass_thread != nullptr) ::CancelSynchronousIo(g_pass_thread);
    ::Sleep(kWakeMilliseconds);
  }
  return TRUE;
}

}  // namespace

process::process() {
  // A failing drive reports an error rather than asking the user in a box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  g_input_was_closed = input == nullptr || input == INVALID_HANDLE_VALUE;
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  g_output_was_closed = output == nullptr || output == INVALID_HANDLE_VALUE;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(),
                    ::GetCurrentProcess(), &g_pass_thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  ::SetConsoleCtrlHandler(hold_control_event, TRUE);
}

stop_request process::stop() const { return stop_request(&g_pending_event); }

std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i)
    arguments.push_back(win32::utf8_name(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

bool standard_input_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool standard_input_is_pipe() {
  return ::GetFileType(::GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_PIPE;
}

bool standard_input_was_closed() { return g_input_was_closed; }

bool standard_output_was_closed() { return g_output_was_closed; }

sys_error change_directory(const std::string& folder) {
  if (!::SetCurrentDirectoryW(win32::wide_name(folder).c_str())) {
    return win32::last_error();
  }
  return {};
}

void write_without_memory(std::string_view bytes, standard_stream stream) {
  const HANDLE out = ::GetStdHandle(
      stream == standard_stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  win32::write_fully(out, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     bytes.size());
}

unsigned processors_to_run_on() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask,
                               &system_mask) != 0 &&
      process_mask != 0) {
    unsigned count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count;
  }
  return 1;
}

helper_thread_signals::helper_thread_signals() : saved_{} {}

helper_thread_signals::~helper_thread_signals() = default;

void process::end_if_interrupted() const {
  if (g_pending_event.load() == 0) return;
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace kvr::platform
