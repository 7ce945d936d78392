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
// A Windows name may hold a half of a surrogate pair alone, which no UTF-8
// has: it is carried as the three bytes its value would take (ED A0 80 for
// U+D800, the way WTF-8 carries it), so that such a name still reaches its
// file and a message can show it for what it is.
inline std::wstring wide_name(std::string_view name) {
  std::wstring wide;
  wide.reserve(name.size());
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(name[i]);
  };
  const auto continues = [&](std::size_t i) {
    return i < name.size() && (byte(i) & 0xC0) == 0x80;
  };
  for (std::size_t at = 0; at < name.size();) {
    const unsigned char lead = byte(at);
    char32_t c = 0xFFFD;  // what the system makes of a byte that is no UTF-8
    std::size_t length = 1;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF && continues(at + 1)) {
      c = (char32_t{lead} & 0x1F) << 6 | (byte(at + 1) & 0x3F);
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF && continues(at + 1) &&
               continues(at + 2)) {
      const char32_t value = (char32_t{lead} & 0x0F) << 12 |
                             char32_t{byte(at + 1) & 0x3Fu} << 6 |
                             (byte(at + 2) & 0x3F);
      if (value >= 0x800) c = value, length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4 && continues(at + 1) &&
               continues(at + 2) && continues(at + 3)) {
      const char32_t value =
          (char32_t{lead} & 0x07) << 18 | char32_t{byte(at + 1) & 0x3Fu} << 12 |
          char32_t{byte(at + 2) & 0x3Fu} << 6 | (byte(at + 3) & 0x3F);
      if (value >= 0x10000 && value <= 0x10FFFF) c = value, length = 4;
    }
    if (c >= 0x10000) {
      wide.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(c));
    }
    at += length;
  }
  return wide;
}

inline std::string utf8_name(std::wstring_view name) {
  std::string narrow;
  narrow.reserve(name.size());
  for (std::size_t at = 0; at < name.size(); ++at) {
    char32_t c = static_cast<char16_t>(name[at]);
    if (c >= 0xD800 && c <= 0xDBFF && at + 1 < name.size() &&
        name[at + 1] >= 0xDC00 && name[at + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) +
          (static_cast<char16_t>(name[at + 1]) - 0xDC00u);
      ++at;
    }
    if (c < 0x80) {
      narrow.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      narrow.push_back(static_cast<char>(0xC0 | (c >> 6)));
      narrow.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {  // a half of a pair alone too
      narrow.push_back(static_cast<char>(0xE0 | (c >> 12)));
      narrow.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      narrow.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      narrow.push_back(static_cast<char>(0xF0 | (c >> 18)));
      narrow.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      narrow.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      narrow.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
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
