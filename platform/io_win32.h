// What the Windows files of the platform layer share: errors, UTF-8 names
// and whole reads and writes. Internal to the platform layer.

#ifndef KVR_PLATFORM_IO_WIN32_H_
#define KVR_PLATFORM_IO_WIN32_H_

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sys_error.h"

namespace kvr::platform::win32 {

constexpr UINT kCodePage437 = 437;
constexpr DWORD kMaxChunk = 1u << 30;  // bytes one ReadFile or WriteFile moves

inline sys_error last_error() {
  return sys_error{static_cast<int>(::GetLastError())};
}

// Paths are UTF-8 inside the pass; the file names of our own are ASCII.
inline std::wstring wide_name(std::string_view name) {
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, name.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, name.data(), size, wide.data(), length);
  return wide;
}

inline std::string utf8_name(std::wstring_view name) {
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, name.data(), size,
                                           nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(length, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, name.data(), size, narrow.data(), length,
                        nullptr, nullptr);
  return narrow;
}

// Where a read or a write at `position` of a synchronous handle goes.
inline OVERLAPPED at_position(std::uint64_t position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

// Writes all of `size` bytes; `offset`, when given, writes from there on.
inline sys_error write_fully(HANDLE handle, const std::uint8_t* data,
                             std::size_t size,
                             const std::uint64_t* offset = nullptr) {
  std::size_t done = 0;
  while (done < size) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size - done, kMaxChunk));
    OVERLAPPED at = at_position(offset != nullptr ? *offset + done : 0);
    DWORD written = 0;
    if (!::WriteFile(handle, data + done, chunk, &written,
                     offset != nullptr ? &at : nullptr)) {
      return last_error();
    }
    if (written == 0) return sys_error{ERROR_WRITE_FAULT};
    done += written;
  }
  return {};
}

// Reads until `size` bytes arrived or the file ended; `overlapped`, when
// given, reads from its offset on.
inline sys_error read_fully(HANDLE handle, std::uint8_t* data, std::size_t size,
                            std::uint64_t* offset, std::size_t* bytes_read) {
  std::size_t done = 0;
  while (done < size) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size - done, kMaxChunk));
    OVERLAPPED at = at_position(offset != nullptr ? *offset + done : 0);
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

// The thread that makes a file's writes, as a handle through which another
// thread may end its synchronous I/O (a write stalled on a network share)
// when a stop is requested. The writer registers itself before its first
// write: std::thread's own handle is no Windows handle under every
// compiler.
class io_thread {
 public:
  io_thread() = default;
  ~io_thread() {
    if (const HANDLE handle = handle_.load(); handle != nullptr) {
      ::CloseHandle(handle);
    }
  }
  io_thread(const io_thread&) = delete;
  io_thread& operator=(const io_thread&) = delete;

  // Called on the thread itself; once is enough.
  void register_current() {
    if (handle_.load() != nullptr) return;
    HANDLE mine = nullptr;
    // CancelSynchronousIo asks for THREAD_TERMINATE access.
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(),
                          ::GetCurrentProcess(), &mine, THREAD_TERMINATE, FALSE,
                          0)) {
      handle_.store(mine);
    }
  }
  // Ends the registered thread's synchronous I/O in progress, if any.
  void cancel_io() const {
    if (const HANDLE handle = handle_.load(); handle != nullptr) {
      ::CancelSynchronousIo(handle);
    }
  }

 private:
  std::atomic<HANDLE> handle_{nullptr};
};

}  // namespace kvr::platform::win32

#endif  // KVR_PLATFORM_IO_WIN32_H_
