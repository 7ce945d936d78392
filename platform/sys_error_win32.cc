// The system's error texts and codes on Windows.

#include <algorithm>
#include <string>

#include "platform/io_win32.h"
#include "platform/sys_error.h"

namespace kvr {

// The system's texts are wide; every message of ours is UTF-8 (the DOS
// messages take them into code page 437 themselves).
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
  // They end in a full stop and a line end; a message of ours
  // goes on after the reason.
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' ||
          message.back() == L'.' || message.back() == L' ')) {
    message.pop_back();
  }
  return platform::win32::utf8_name(message);
}

// Each nonzero code answered here is one that kind_of maps back to the same kind.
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
    case error_kind::not_supported:
      return {ERROR_NOT_SUPPORTED};
    // Code 0 counts as success, so is() never matches it; kind_of has no case for would_block
    // either.
    case error_kind::would_block:
    case error_kind::other:
      return {};
  }
  // Reached only by a value outside the enumeration. Without a default label, compilers can warn
  // of a kind left out above.
  return {};
}

error_kind kind_of(sys_error error) {
  switch (static_cast<DWORD>(error.code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return error_kind::not_found;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return error_kind::disk_full;
    case ERROR_NOT_ENOUGH_QUOTA:
      return error_kind::quota_exceeded;
    case ERROR_FILE_TOO_LARGE:
      return error_kind::file_too_large;
    case ERROR_IO_DEVICE:
      return error_kind::io_error;
    case ERROR_ACCESS_DENIED:
      return error_kind::permission_denied;
    // The answer a blocked read or write gets when hold_control_event cancels it through
    // CancelSynchronousIo.
    case ERROR_OPERATION_ABORTED:
      return error_kind::interrupted;
    case ERROR_SHARING_VIOLATION:
      return error_kind::sharing_violation;
    case ERROR_LOCK_VIOLATION:
      return error_kind::lock_violation;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return error_kind::out_of_memory;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return error_kind::already_exists;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return error_kind::not_supported;
    default:
      // Success, code 0, ends here too.
      return error_kind::other;
  }
}

}  // namespace kvr
