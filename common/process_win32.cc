// The process on Windows: control events held until the pass may stop, the
// system's error texts.

#include <string>

#include "common/platform.h"
#include "common/win32_io.h"
// After <windows.h>, which it needs.
// clang-format off
#include <shellapi.h>  // CommandLineToArgvW
// clang-format on

namespace kvr {
namespace platform {
namespace {

using win32::kCodePage437;

std::string to_cp437(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::WideCharToMultiByte(kCodePage437, 0, text.data(), size,
                                           nullptr, 0, "?", nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(length, 0)), '\0');
  ::WideCharToMultiByte(kCodePage437, 0, text.data(), size, narrow.data(),
                        length, "?", nullptr);
  return narrow;
}

// The control event (Ctrl-C, Ctrl-Break, closing the window) that asked
// the process to end, plus one; 0 while there is none.
volatile LONG g_pending_event = 0;

// The thread that runs the pass, so that a control event can wake it from
// a read or write that blocks.
HANDLE g_pass_thread = nullptr;

constexpr DWORD kWakeMilliseconds = 100;

// Holds the request and, while the process lives (at most about four
// seconds), cancels whatever read or write the pass thread is blocked in
// ten times a second: a pipe nobody reads or a stalled share must not keep
// the pass from stopping. For a closed window the system ends the process
// as soon as this returns; the wait gives the pass the time it has to reach
// a safe point and end the process there.
BOOL WINAPI hold_control_event(DWORD event) {
  ::InterlockedExchange(&g_pending_event, static_cast<LONG>(event + 1));
  for (DWORD waited = 0; waited < 4000; waited += kWakeMilliseconds) {
    if (g_pass_thread != nullptr) ::CancelSynchronousIo(g_pass_thread);
    ::Sleep(kWakeMilliseconds);
  }
  return TRUE;
}

}  // namespace

namespace win32 {
bool stop_pending() { return g_pending_event != 0; }
}  // namespace win32

void prepare_process() {
  // A failing drive reports an error rather than asking the user in a box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(),
                    ::GetCurrentProcess(), &g_pass_thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  ::SetConsoleCtrlHandler(hold_control_event, TRUE);
}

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

void end_if_interrupted() {
  if (g_pending_event == 0) return;
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace platform

std::string describe(sys_error error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error.code), 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) {
    return "error " + std::to_string(error.code);
  }
  std::wstring message(text, length);
  ::LocalFree(text);
  // The system's texts end in a full stop and a line end; a message of ours
  // goes on after the reason.
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' ||
          message.back() == L'.' || message.back() == L' ')) {
    message.pop_back();
  }
  return platform::to_cp437(message);
}

sys_error error_of(error_kind kind) {
  switch (kind) {
    case error_kind::not_found:
      return {ERROR_FILE_NOT_FOUND};
    case error_kind::disk_full:
      return {ERROR_DISK_FULL};
    case error_kind::quota_exceeded:
      return {ERROR_NOT_ENOUGH_QUOTA};
    case error_kind::file_too_large:
      return {ERROR_FILE_TOO_LARGE};
    case error_kind::io_error:
      return {ERROR_IO_DEVICE};
    case error_kind::permission_denied:
      return {ERROR_ACCESS_DENIED};
    case error_kind::interrupted:
      return {ERROR_OPERATION_ABORTED};
    case error_kind::sharing_violation:
      return {ERROR_SHARING_VIOLATION};
    case error_kind::lock_violation:
      return {ERROR_LOCK_VIOLATION};
    case error_kind::out_of_memory:
      return {ERROR_NOT_ENOUGH_MEMORY};
    case error_kind::already_exists:
      return {ERROR_FILE_EXISTS};
  }
  return {};
}

}  // namespace kvr
