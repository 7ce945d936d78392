// Running programs on Windows: CreateProcess with standard handles
// redirected to files.

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/io_win32.h"
#include "testing/test_support.h"

namespace kvr::testing {
namespace fs = std::filesystem;
namespace {

// One argument (UTF-8) quoted the way the C runtime splits a command line.
std::wstring quoted(const std::string& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : platform::win32::wide_name(arg)) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

HANDLE inheritable_file(const fs::path& path, DWORD access, DWORD creation) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  const HANDLE handle = ::CreateFileW(
      path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
      &inherit, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + path.string());
  }
  return handle;
}

// How many times a start that Wine lost is made.
constexpr int kStartAttempts = 3;

}  // namespace

running_program::running_program(const std::vector<std::string>& argv,
                                 const fs::path& dir) {
  std::wstring command_line;
  for (const std::string& arg : argv) {
    if (!command_line.empty()) command_line.push_back(L' ');
    command_line += quoted(arg);
  }
  const HANDLE in = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE out =
      inheritable_file(capture_ / "stdout", GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err =
      inheritable_file(capture_ / "stderr", GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION started{};
  // No console of its own, as in CI. Wine now and then loses a new process
  // while it starts, before any of the program runs, and answers
  // ERROR_INTERNAL_ERROR: such a start is made again.
  BOOL ok = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    ok = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                          DETACHED_PROCESS, nullptr, dir.wstring().c_str(),
                          &startup, &started);
    start_error = ok ? 0 : ::GetLastError();
    if (start_error != ERROR_INTERNAL_ERROR) break;
  }
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (!ok) {
    throw std::runtime_error("cannot start " + argv[0] + " (error " +
                             std::to_string(start_error) + ")");
  }
  ::CloseHandle(started.hThread);
  process_ = reinterpret_cast<std::intptr_t>(started.hProcess);
}

running_program::~running_program() {
  if (process_ != -1) static_cast<void>(wait());
}

program_result running_program::wait() {
  const auto process = reinterpret_cast<HANDLE>(process_);
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  process_ = -1;
  program_result result;
  result.exit_code = static_cast<int>(code);
  result.out = read_file(capture_ / "stdout");
  result.err = read_file(capture_ / "stderr");
  return result;
}

bool have_tool(const std::string&) { return false; }

bool strace_works() { return false; }

std::string why_strace_cannot_trace() { return "there is no strace here"; }

bool under_emulator() { return false; }

}  // namespace kvr::testing
