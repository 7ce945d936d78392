// The platform layer on Windows.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "common/platform.h"

namespace kvr::platform {
namespace {

constexpr UINT kCodePage437 = 437;
constexpr DWORD kMaxChunk = 1u << 30;  // bytes one ReadFile or WriteFile moves
// How long an open or a replace is retried while another program (a virus
// scanner, an indexer, a pass putting its file in place) holds a file for a
// moment.
constexpr DWORD kSharingRetryMilliseconds = 2000;
constexpr DWORD kSharingRetryStep = 50;

sys_error last_error() { return sys_error{static_cast<int>(::GetLastError())}; }

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Paths are UTF-8 inside the pass; the file names of our own are ASCII.
std::wstring wide_name(std::string_view name) {
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, name.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, name.data(), size, wide.data(), length);
  return wide;
}

std::string utf8_name(std::wstring_view name) {
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, name.data(), size,
                                           nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(length, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, name.data(), size, narrow.data(), length,
                        nullptr, nullptr);
  return narrow;
}

std::wstring from_cp437(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  const int length = ::MultiByteToWideChar(kCodePage437, 0, text.data(), size,
                                           wide.data(), size);
  wide.resize(static_cast<std::size_t>(std::max(length, 0)));
  return wide;
}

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

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n')
      out += "\r\n";
    else
      out.push_back(c);
  }
  return out;
}

sys_error write_fully(HANDLE handle, const std::uint8_t* data,
                      std::size_t size) {
  while (size > 0) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size, kMaxChunk));
    DWORD written = 0;
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) {
      return last_error();
    }
    if (written == 0) return sys_error{ERROR_WRITE_FAULT};
    data += written;
    size -= written;
  }
  return {};
}

// Reads until `size` bytes arrived or the file ended; `overlapped`, when
// given, reads from its offset on.
sys_error read_fully(HANDLE handle, std::uint8_t* data, std::size_t size,
                     std::uint64_t* offset, std::size_t* bytes_read) {
  std::size_t done = 0;
  while (done < size) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size - done, kMaxChunk));
    OVERLAPPED at{};
    if (offset != nullptr) {
      const std::uint64_t position = *offset + done;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
    }
    DWORD got = 0;
    if (!::ReadFile(handle, data + done, chunk, &got,
                    offset != nullptr ? &at : nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      *bytes_read = done;
      return last_error();
    }
    if (got == 0) break;
    done += got;
  }
  *bytes_read = done;
  return {};
}

// The process's standard output: a console, or a file or pipe.
class windows_console final : public console_device {
 public:
  windows_console() : out_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    DWORD mode = 0;
    on_console_ = usable() && ::GetConsoleMode(out_, &mode);
  }
  ~windows_console() override { flush(); }

  bool is_screen() const override { return on_console_; }

  // Clears the console itself, which stays reachable as CONOUT$ when
  // standard output is redirected; does nothing without a console.
  void clear_screen() override {
    const HANDLE console = ::CreateFileW(
        L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(console, &info)) {
      const DWORD cells =
          static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
      const COORD home{0, 0};
      DWORD written = 0;
      ::FillConsoleOutputCharacterW(console, L' ', cells, home, &written);
      ::FillConsoleOutputAttribute(console, info.wAttributes, cells, home,
                                   &written);
      ::SetConsoleCursorPosition(console, home);
    }
    ::CloseHandle(console);
  }

  // On a console the code page 437 glyphs are shown as themselves, whatever
  // code page the console uses, and at once; redirected output receives the
  // code page 437 bytes with CR LF line ends, in large blocks.
  void write(std::string_view cp437_text) override {
    if (!usable()) return;
    if (on_console_) {
      const std::wstring wide = from_cp437(with_crlf(cp437_text));
      DWORD written = 0;
      ::WriteConsoleW(out_, wide.data(), static_cast<DWORD>(wide.size()),
                      &written, nullptr);
      return;
    }
    pending_ += with_crlf(cp437_text);
    if (pending_.size() >= kBlockSize) flush();
  }

  void flush() override {
    if (!usable() || pending_.empty()) return;
    write_fully(out_, reinterpret_cast<const std::uint8_t*>(pending_.data()),
                pending_.size());
    pending_.clear();
  }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
  bool usable() const {
    return out_ != nullptr && out_ != INVALID_HANDLE_VALUE;
  }

  HANDLE out_;
  bool on_console_ = false;
  std::string pending_;
};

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

bool same_file(const BY_HANDLE_FILE_INFORMATION& a,
               const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Makes `attempt` (answering a sys_error) until it succeeds, fails for a
// reason `passing` does not accept, or about two seconds have gone by: a
// virus scanner, an indexer or a pass putting its new file in place holds a
// file for a moment only.
template <typename Attempt, typename Passing>
sys_error retry_while_held(Attempt attempt, Passing passing) {
  sys_error error = attempt();
  for (DWORD waited = 0;
       error && passing(error) && waited < kSharingRetryMilliseconds;
       waited += kSharingRetryStep) {
    ::Sleep(kSharingRetryStep);
    error = attempt();
  }
  return error;
}

// Renames the open file `handle` to `name` in its own folder, replacing the
// file of that name. Renaming through the handle, which no other program
// may use to remove or rename the file, means none can put a file of its
// own under the temporary name meanwhile. With `flags` 0 this is the rename
// every Windows has, which cannot replace a file that is open; with
// FILE_RENAME_FLAG_POSIX_SEMANTICS it can (Windows 10 and later, on NTFS).
sys_error rename_open_file(HANDLE handle, std::string_view name, DWORD flags) {
  const std::wstring wide = wide_name(name);
  const std::size_t bytes =
      sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t);
  std::string buffer(bytes, '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
  std::copy(wide.begin(), wide.end(), info->FileName);
  FILE_INFO_BY_HANDLE_CLASS kind = FileRenameInfo;
  if (flags != 0) {
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | flags;
    kind = FileRenameInfoEx;
  } else {
    info->ReplaceIfExists = TRUE;
  }
  if (!::SetFileInformationByHandle(handle, kind, info,
                                    static_cast<DWORD>(bytes))) {
    return last_error();
  }
  return {};
}

// The rename that cannot replace an open file: the data file is closed
// first, and a replace that another program blocks for a moment is tried
// again.
sys_error rename_over_closed_file(HANDLE handle, file& data,
                                  std::string_view name) {
  static_cast<void>(data.close());
  // A scanner holding the data file answers ERROR_ACCESS_DENIED too.
  return retry_while_held([&] { return rename_open_file(handle, name, 0); },
                          [](sys_error error) {
                            return held_by_another_program(error) ||
                                   error.code == ERROR_ACCESS_DENIED;
                          });
}

// Opens the data file for reading and writing, sharing it with readers and
// with a second pass of ours, which the lock keeps out instead. Another
// program that lets no one else write the file keeps it from being opened;
// a sharing violation that passes (a virus scanner, or a pass that is just
// putting its new file in place) is waited out for a moment. Only a sharing
// violation: a read-only file answers ERROR_ACCESS_DENIED, which does not
// pass.
sys_error open_shared_for_update(const std::wstring& name, HANDLE* handle) {
  return retry_while_held(
      [&] {
        *handle = ::CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
            nullptr);
        return *handle == INVALID_HANDLE_VALUE ? last_error() : sys_error{};
      },
      [](sys_error error) { return error.code == ERROR_SHARING_VIOLATION; });
}

}  // namespace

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
  return to_cp437(message);
}

void prepare_process() {
  // A failing drive reports an error rather than asking the user in a box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(),
                    ::GetCurrentProcess(), &g_pass_thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  ::SetConsoleCtrlHandler(hold_control_event, TRUE);
}

bool interrupt_requested() { return g_pending_event != 0; }

void end_if_interrupted() {
  if (g_pending_event == 0) return;
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

namespace {

// Standard output for UTF-8 text: on a console shown as the characters
// themselves, whatever code page the console uses; to a file or a pipe, the
// bytes as they are (no CR added).
class standard_output final : public text_output {
 public:
  standard_output() : out_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    DWORD mode = 0;
    on_console_ = out_ != nullptr && out_ != INVALID_HANDLE_VALUE &&
                  ::GetConsoleMode(out_, &mode);
  }

  sys_error write(std::string_view utf8_text) override {
    if (out_ == nullptr || out_ == INVALID_HANDLE_VALUE) return {};
    if (!on_console_) {
      return write_fully(out_,
                         reinterpret_cast<const std::uint8_t*>(utf8_text.data()),
                         utf8_text.size());
    }
    const std::wstring wide = wide_name(utf8_text);
    DWORD written = 0;
    if (!::WriteConsoleW(out_, wide.data(), static_cast<DWORD>(wide.size()),
                         &written, nullptr)) {
      return last_error();
    }
    return {};
  }

 private:
  HANDLE out_;
  bool on_console_ = false;
};

}  // namespace

std::unique_ptr<text_output> open_standard_output() {
  return std::make_unique<standard_output>();
}

bool is_broken_pipe(sys_error error) {
  return error.code == ERROR_BROKEN_PIPE || error.code == ERROR_NO_DATA;
}

std::unique_ptr<console_device> open_standard_console() {
  return std::make_unique<windows_console>();
}

file::~file() {
  if (is_open()) ::CloseHandle(handle_of(handle_));
}

file::file(file&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)) {}

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    if (is_open()) ::CloseHandle(handle_of(handle_));
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

bool file::is_open() const { return handle_ != kClosed; }

sys_error file::read(std::span<std::uint8_t> buffer, std::size_t* bytes_read) {
  return read_fully(handle_of(handle_), buffer.data(), buffer.size(), nullptr,
                    bytes_read);
}

sys_error file::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer,
                        std::size_t* bytes_read) {
  // A read at an offset moves the file pointer of a synchronous handle:
  // put it back where it was.
  const HANDLE handle = handle_of(handle_);
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    return last_error();
  }
  const sys_error error =
      read_fully(handle, buffer.data(), buffer.size(), &offset, bytes_read);
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && !error) {
    return last_error();
  }
  return error;
}

sys_error file::write_all(std::span<const std::uint8_t> bytes) {
  return write_fully(handle_of(handle_), bytes.data(), bytes.size());
}

sys_error file::size(std::uint64_t* bytes) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(handle_), &size)) return last_error();
  *bytes = static_cast<std::uint64_t>(size.QuadPart);
  return {};
}

sys_error file::stamp(file_stamp* out) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle_of(handle_), FileBasicInfo,
                                      &basic, sizeof(basic))) {
    return last_error();
  }
  if (const sys_error error = size(&out->size)) return error;
  out->modified = basic.LastWriteTime.QuadPart;  // 100-nanosecond units
  out->changed = basic.ChangeTime.QuadPart;
  return {};
}

sys_error file::sync() {
  if (!::FlushFileBuffers(handle_of(handle_))) return last_error();
  return {};
}

// Windows writes back on its own; FlushFileBuffers is the sync.
void file::start_write_back(std::uint64_t, std::uint64_t) {}

sys_error file::close() {
  const HANDLE handle = handle_of(std::exchange(handle_, kClosed));
  if (!::CloseHandle(handle)) return last_error();
  return {};
}

sys_error file::try_lock(bool* acquired) {
  *acquired = false;
  OVERLAPPED whole_file{};
  if (!::LockFileEx(handle_of(handle_),
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    MAXDWORD, MAXDWORD, &whole_file)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return {};
    return sys_error{static_cast<int>(error)};
  }
  *acquired = true;
  return {};
}

sys_error file::is_named(std::string_view name, bool* same) {
  *same = false;
  BY_HANDLE_FILE_INFORMATION mine{};
  if (!::GetFileInformationByHandle(handle_of(handle_), &mine)) {
    return last_error();
  }
  const HANDLE named = ::CreateFileW(
      wide_name(name).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {};
    return sys_error{static_cast<int>(error)};
  }
  BY_HANDLE_FILE_INFORMATION theirs{};
  const BOOL ok = ::GetFileInformationByHandle(named, &theirs);
  const sys_error error = ok ? sys_error{} : last_error();
  ::CloseHandle(named);
  *same = ok && same_file(mine, theirs);
  return error;
}

// The rights of a Windows file are its owner and access control list. A
// file system without them (FAT) has nothing to carry over.
sys_error file::rights(access_rights* out) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle_of(handle_), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    out->security.clear();
    return {};
  }
  const auto* bytes = static_cast<const std::uint8_t*>(descriptor);
  out->security.assign(bytes,
                       bytes + ::GetSecurityDescriptorLength(descriptor));
  ::LocalFree(descriptor);
  return {};
}

namespace {

// Gives the file the owner of `descriptor` where the process may (it holds
// the privilege to restore files, or is that owner). The file is opened
// again for that, since the pass's own handle does not ask for the right,
// which a user who is no administrator may not have.
void keep_owner(HANDLE handle, PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      owner == nullptr) {
    return;
  }
  const HANDLE writer =
      ::ReOpenFile(handle, WRITE_OWNER,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (writer == INVALID_HANDLE_VALUE) return;
  ::SetSecurityInfo(writer, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner,
                    nullptr, nullptr, nullptr);
  ::CloseHandle(writer);
}

}  // namespace

sys_error file::set_rights(const access_rights& rights) {
  if (rights.security.empty()) return {};
  auto descriptor = const_cast<std::uint8_t*>(rights.security.data());
  keep_owner(handle_of(handle_), descriptor);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) ||
      !::GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !present) {
    return {};
  }
  // Entries inherited from the folder are inherited again; the file's own
  // entries, and whether it blocks inheritance, are copied.
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD error = ::SetSecurityInfo(handle_of(handle_), SE_FILE_OBJECT,
                                        what, nullptr, nullptr, list, nullptr);
  return sys_error{static_cast<int>(error)};
}

namespace {

// The final path of the file a link names, without the "\\?\" that
// marks a long path (kept for a share, "\\?\UNC\", which needs it).
sys_error final_path(const std::wstring& name, std::wstring* out) {
  const HANDLE handle = ::CreateFileW(
      name.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = ::GetFinalPathNameByHandleW(
        handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length < path.size()) break;
    path.resize(length + 1);
  }
  const sys_error error = length == 0 ? last_error() : sys_error{};
  ::CloseHandle(handle);
  if (error) return error;
  path.resize(length);
  if (path.starts_with(L"\\\\?\\") && !path.starts_with(L"\\\\?\\UNC\\")) {
    path.erase(0, 4);
  }
  *out = path;
  return {};
}

}  // namespace

sys_error locate(std::string_view name, file_location* out) {
  *out = {std::string(name), "."};
  const std::wstring wide = wide_name(name);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return {};
  }
  std::wstring real;
  // A link that names nothing: the data file is missing.
  if (final_path(wide, &real)) return {};
  const std::size_t slash = real.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  out->path = utf8_name(real);
  out->folder = utf8_name(real.substr(0, slash == 2 ? 3 : slash));
  return {};
}

namespace {

// Whether the open `handle` is a file on a disk: a pipe, a console or a
// device holds no records.
bool is_disk_file(HANDLE handle) {
  return ::GetFileType(handle) == FILE_TYPE_DISK;
}

}  // namespace

sys_error open_for_reading(std::string_view name, file* out) {
  const HANDLE handle = ::CreateFileW(
      wide_name(name).c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  *out = file(reinterpret_cast<std::intptr_t>(handle));
  return {};
}

sys_error open_for_update(std::string_view name, file* out) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (const sys_error error =
          open_shared_for_update(wide_name(name), &handle)) {
    return error;
  }
  if (!is_disk_file(handle)) {
    ::CloseHandle(handle);
    return sys_error{ERROR_INVALID_FUNCTION};
  }
  // Windows refuses to write a read-only file; say so here too where the
  // file system would let the process write it anyway (Wine run as root).
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::CloseHandle(handle);
    return sys_error{ERROR_ACCESS_DENIED};
  }
  *out = file(reinterpret_cast<std::intptr_t>(handle));
  return {};
}

sys_error lock_folder(std::string_view /*name*/, file* /*out*/,
                      bool* acquired) {
  // The temporary file is held open without delete sharing from its
  // creation to its rename, so no other run can remove or replace it.
  *acquired = true;
  return {};
}

sys_error create_fresh(std::string_view name, bool remove_existing,
                       file* out) {
  const std::wstring wide = wide_name(name);
  // DeleteFile removes the name only: a symbolic link's target and the
  // other names of a hard-linked file keep their contents.
  if (remove_existing && !::DeleteFileW(wide.c_str()) &&
      ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return last_error();
  }
  // No other program may remove or rename it while the pass writes it and
  // puts it in place, and its lock keeps out every other writer, also once
  // it bears the data file's name. A second pass may open it under that
  // name, and is kept out by the lock.
  const HANDLE handle = ::CreateFileW(
      wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (!remove_existing && ::GetLastError() == ERROR_FILE_EXISTS) return {};
    return last_error();
  }
  OVERLAPPED whole_file{};
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                    0, MAXDWORD, MAXDWORD, &whole_file)) {
    const sys_error error = last_error();
    ::CloseHandle(handle);
    ::DeleteFileW(wide.c_str());
    return error;
  }
  *out = file(reinterpret_cast<std::intptr_t>(handle));
  return {};
}

sys_error remove_file(std::string_view name) {
  if (!::DeleteFileW(wide_name(name).c_str())) return last_error();
  return {};
}

sys_error replace_file(file& temp, std::string_view /*temp_name*/, file& data,
                       std::string_view data_name, file& /*folder*/) {
  const HANDLE handle = handle_of(temp.handle_);
  // Where the system can replace the data file while it is open, it stays
  // open and locked until its name is the new file's, so no second pass can
  // get in between.
  sys_error error =
      rename_open_file(handle, data_name, FILE_RENAME_FLAG_POSIX_SEMANTICS);
  if (error) error = rename_over_closed_file(handle, data, data_name);
  if (error) return error;
  // Writes the renamed file's entry through to the disk. The file is in
  // place whatever this answers.
  ::FlushFileBuffers(handle);
  static_cast<void>(temp.close());
  static_cast<void>(data.close());
  return {};
}

bool held_by_another_program(sys_error error) {
  return error.code == ERROR_SHARING_VIOLATION ||
         error.code == ERROR_LOCK_VIOLATION;
}

sys_error out_of_memory() { return sys_error{ERROR_NOT_ENOUGH_MEMORY}; }

}  // namespace kvr::platform
